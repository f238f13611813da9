#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --browser
scripts/build.sh build
# A test that fails is run once more before it counts: the sound-server tests record real audio on
# a shared 2-core machine, where a recording can lose a stretch to a dropout. Twice is a failure.
ctest --test-dir build --output-on-failure -j"$(nproc)" --repeat until-pass:2
