#!/usr/bin/env bash
# Browser tests of the widget pages: Debian's Chromium driven by playwright-core (never a browser
# that a tool downloads). Installs the locked npm packages when they are missing.
# Usage: tests/browser/run.sh QUOREL_BINARY ARTEFACT_DIR   (screenshots are written to ARTEFACT_DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quorel=$(realpath "$1")
mkdir -p "$2"
artefacts=$(realpath "$2")
if [ ! -x /usr/bin/chromium ]; then
  echo "browser tests: /usr/bin/chromium is missing (scripts/setup.sh --browser installs it)" >&2
  exit 1
fi
cd "$here"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
QUOREL="$quorel" QUOREL_ARTEFACTS="$artefacts" node --test widget.test.mjs
