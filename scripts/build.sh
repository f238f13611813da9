#!/usr/bin/env bash
# Configures and builds into a build folder (default: build, Release with debug info).
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake -D options…]   (QUOREL_TARGET=T builds only target T)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" ${QUOREL_TARGET:+--target "$QUOREL_TARGET"}
