#!/usr/bin/env bash
# Sets up the machine, builds the quorel tool and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/quorel --help
echo '$ quorel link quorel://volume?value=250'
build/quorel link 'quorel://volume?value=250'
