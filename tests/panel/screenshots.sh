#!/usr/bin/env bash
# Draws the panel offscreen against the fake mixer and saves its pictures, light and dark:
# the demo state (three applications) with each tab and an application's sound settings, eight
# applications with long and right-to-left names, no mixer, and the tray's flyout. Fails when a picture is missing or empty.
# Usage: screenshots.sh QUOREL_PANEL OUT_DIR
set -euo pipefail
panel=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
fake=""
cleanup() {
  if [ -n "$fake" ]; then kill "$fake" 2>/dev/null || true; wait "$fake" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export HOME=$work/home DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

start_fake() {
  python3 "$here/fake_mixer.py" "$1" &
  fake=$!
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/quorel/control" ] && return 0
    sleep 0.05
  done
  echo "screenshots: the fake mixer did not start" >&2
  return 1
}
stop_fake() {
  kill "$fake"
  wait "$fake" 2>/dev/null || true
  fake=""
}
shoot() {  # NAME ARGS…
  local name=$1
  shift
  rm -f "$out/$name.png"
  timeout 60 "$panel" --screenshot "$out/$name.png" "$@"
  [ -s "$out/$name.png" ] || { echo "screenshots: $name.png was not written" >&2; return 1; }
  echo "screenshots: $out/$name.png"
}

for scheme in light dark; do
  start_fake demo
  # 1280×720: the window as it fits a 1366×768 screen with a desktop panel.
  shoot "panel-demo-$scheme" --$scheme --size 1280x720
  shoot "panel-flyout-$scheme" --$scheme --flyout
  shoot "panel-settings-$scheme" --$scheme --size 1280x720 --settings org.example.Radio
  shoot "panel-outputs-$scheme" --$scheme --size 1280x720 --tab 1
  shoot "panel-timers-$scheme" --$scheme --size 1280x720 --tab 2
  shoot "panel-more-$scheme" --$scheme --size 1280x720 --tab 3
  stop_fake
  start_fake eight
  shoot "panel-eight-$scheme" --$scheme --size 1280x720
  stop_fake
  shoot "panel-no-mixer-$scheme" --$scheme --size 1280x720
done
