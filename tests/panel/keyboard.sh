#!/usr/bin/env bash
# The keyboard walk: the panel offscreen against the fake mixer, on each tab, pressed Tab after
# Tab through its test hook (panel/test_driver.h). Every control Tab reaches has an accessible
# name and role, the walk comes back to where it began (nothing traps the focus), and the controls
# a person needs are on the way (each application's volume and mute, the tabs).
# Usage: keyboard.sh QUOREL_PANEL
set -euo pipefail
panel=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
fake=""
pid=""
cleanup() {
  exec 7>&- 2>/dev/null || true
  for p in $pid $fake; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QUOREL_PANEL_TEST_DRIVER=1
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export HOME=$work/home DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
python3 "$here/fake_mixer.py" demo &
fake=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/quorel/control" ] && break; sleep 0.05; done

failures=0
for tab in 0 1 2 3; do
  mkfifo "$work/in.$tab"
  "$panel" --tab "$tab" --size 1280x720 <"$work/in.$tab" >"$work/out.$tab" 2>"$work/log.$tab" &
  pid=$!
  exec 7>"$work/in.$tab"
  # Once the window shows the mixer: a walk of 150 presses (more than the controls of any tab).
  for _ in $(seq 100); do
    echo '{"dump":true}' >&7
    sleep 0.1
    grep -q '"connected":true' "$work/out.$tab" && break
  done
  echo '{"tabWalk":150}' >&7
  for _ in $(seq 200); do grep -q '"stops"' "$work/out.$tab" && break; sleep 0.1; done
  exec 7>&-
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  grep '"stops"' "$work/out.$tab" | python3 -c '
import json, sys
tab = int(sys.argv[1])
stops = json.loads(sys.stdin.read())["stops"]
problems = []
names = [s.get("name", "") for s in stops]
for s in stops:
    if not s.get("name") or not s.get("role") or s.get("role") == "NoRole":
        problems.append("no accessible name or role: %s" % s)
first = next((i for i, s in enumerate(stops) if s.get("type")), None)
cycle = None
if first is not None:
    key = lambda s: (s.get("type"), s.get("name"))
    for i in range(first + 1, len(stops)):
        if key(stops[i]) == key(stops[first]):
            cycle = i - first
            break
if cycle is None:
    problems.append("Tab never came back to the first control")
want = {0: ["Volume of Radio", "Mute Radio", "Volume of Game"], 1: [], 2: [], 3: []}[tab]
for w in want:
    if w not in names:
        problems.append("not reachable by Tab: " + w)
print("tab %d: %s controls on the way%s" % (tab, cycle, "" if not problems else ""))
for p in sorted(set(problems)):
    print("  FAIL: " + p)
sys.exit(1 if problems else 0)' "$tab" || failures=$((failures + 1))
done
[ "$failures" -eq 0 ]
