#!/usr/bin/env bash
# Configures and builds into a build folder (default: build, Release with debug info).
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake -D options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir"
