#!/usr/bin/env bash
# Sets up the machine, builds the quorel tool and starts the widget host: open the URL it prints
# (the gallery at /gallery). Ctrl-C stops it.
# Usage: scripts/main.sh [quorel widget serve options…]   (default: 127.0.0.1, port 8470, medium)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
QUOREL_TARGET=quorel scripts/build.sh build
exec build/quorel widget serve "$@"
