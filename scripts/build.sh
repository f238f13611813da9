#!/usr/bin/env bash
# Configures and builds into a build folder (default: build, Release with debug info).
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake -D options…]
#   QUOREL_TARGET="T1 T2" builds only those targets.
# With ccache present, compiles go through it with paths taken relative to the checkout, so a fresh
# clone anywhere reuses earlier results; precompiled headers are then left out, since their
# path-bound files would make every compile a miss (and they save only about a tenth).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cache=()
if command -v ccache >/dev/null 2>&1; then
  cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQUOREL_PCH=OFF)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cache[@]}" "$@" >/dev/null
# shellcheck disable=SC2086  # a list of target names
cmake --build "$dir" ${QUOREL_TARGET:+--target $QUOREL_TARGET}
