#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --browser
scripts/build.sh build
# A test that fails is run again, up to three times in all, before it counts: the sound-server tests
# record real audio on a shared 2-core machine, and one of them meets a known race of the session
# manager (WirePlumber links a new stream into another application's processing node now and then;
# see the README's known problems).
ctest --test-dir build --output-on-failure -j"$(nproc)" --repeat until-pass:3
