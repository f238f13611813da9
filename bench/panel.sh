#!/usr/bin/env bash
# The panel beside pavucontrol, same machine, same run, on a private PipeWire with the real mixer
# and three players (tests/pipewire/lib.sh), both on one Xvfb display:
#   - launch to the first frame that shows the live state, median of 5: the panel's test hook
#     prints when its first frame with the mixer's applications was drawn; pavucontrol, when its
#     window is mapped (xwininfo), as the best it can be told from outside;
#   - the panel's CPU over 10 s with its window shown and the levels pushed 20 times a second;
#   - the hidden panel's wake-ups over 10 s (context switches of all its threads);
#   - the resident memory of both, 3 s after launch.
# Installs pavucontrol, xvfb and x11-utils with apt-get when missing (benchmark only).
# Usage: bench/panel.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
QUOREL=$PWD/$build/quorel
PANEL=$PWD/$build/quorel-panel
[ -x "$PANEL" ] || { echo "bench/panel.sh: $PANEL is not built (QUOREL_TARGET=quorel-panel scripts/build.sh)" >&2; exit 1; }
if ! command -v pavucontrol >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "bench/panel.sh: installing pavucontrol, xvfb and x11-utils for the comparison (apt-get)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends pavucontrol xvfb xauth x11-utils >/dev/null || exit 1
fi
source tests/pipewire/lib.sh
XVFB=
cleanup() {
  [ -z "$XVFB" ] || { kill "$XVFB" 2>/dev/null; wait "$XVFB" 2>/dev/null; }
  pw_stop
}
trap cleanup EXIT
pw_start || exit 1
mixer_start || exit 1
pw_play org.example.Radio 220 3600 Radio
pw_play org.example.Podcast 330 3600 Podcast
pw_play org.example.Game 550 3600 Game
pw_wait_for 100 sh -c "'$QUOREL' mixer status --json | grep -q org.example.Game"
Xvfb :97 -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=:97
pw_wait_for 50 xwininfo -root
now_ms() { date +%s%3N; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# One launch of the panel: sets PANEL_RESULT to "<ms to the first live frame> <RSS KiB after 3 s>"
# and PANEL_PID; it runs until panel_end.
panel_once() {
  local out=$PW_ROOT/panel.out start pid first
  rm -f "$PW_ROOT/panel.in"; mkfifo "$PW_ROOT/panel.in"; : >"$out"
  start=$(now_ms)
  QT_QPA_PLATFORM=xcb QUOREL_PANEL_TEST_DRIVER=1 "$PANEL" --size 1280x720 <"$PW_ROOT/panel.in" >"$out" 2>/dev/null &
  pid=$!
  exec 8>"$PW_ROOT/panel.in"
  pw_wait_for 100 grep -q firstFrame "$out"
  first=$(sed -n 's/^{"firstFrame":\([0-9]*\)}$/\1/p' "$out" | head -1)
  sleep 3
  PANEL_RESULT="$((first - start)) $(rss_kib "$pid")"
  PANEL_PID=$pid
}
panel_end() { exec 8>&-; kill "$PANEL_PID" 2>/dev/null; wait "$PANEL_PID" 2>/dev/null; }

pavu_once() {
  local start pid
  start=$(now_ms)
  pavucontrol >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1000); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Volume Control"' && break
    sleep 0.005
  done
  echo "$(($(now_ms) - start)) $(sleep 3; rss_kib "$pid")"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

panel_runs=() pavu_runs=()
for i in 1 2 3 4 5; do
  panel_once; panel_runs+=("$PANEL_RESULT"); panel_end
  pavu_runs+=("$(pavu_once)")
done
panel_first=$(printf '%s\n' "${panel_runs[@]}" | cut -d' ' -f1 | median)
panel_rss=$(printf '%s\n' "${panel_runs[@]}" | cut -d' ' -f2 | median)
pavu_first=$(printf '%s\n' "${pavu_runs[@]}" | cut -d' ' -f1 | median)
pavu_rss=$(printf '%s\n' "${pavu_runs[@]}" | cut -d' ' -f2 | median)

# CPU with the window shown and meters at 20/s, then wake-ups while hidden.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s}'; }
panel_once
hz=$(getconf CLK_TCK)
t0=$(ticks "$PANEL_PID"); sleep 10; t1=$(ticks "$PANEL_PID")
cpu=$(python3 -c "print(f'{100 * ($t1 - $t0) / $hz / 10:.2f}')")
echo '{"show":false}' >&8
sleep 2
s0=$(switches "$PANEL_PID"); sleep 10; s1=$(switches "$PANEL_PID")
hidden=$(python3 -c "print(f'{($s1 - $s0) / 10:.1f}')")
panel_end

echo "Panel against pavucontrol (same Xvfb display, private PipeWire, three players; medians of 5):"
echo "  launch to the first frame with the live state: panel ${panel_first} ms, pavucontrol ${pavu_first} ms (window mapped)"
echo "  resident memory 3 s after launch:              panel $((panel_rss / 1024)) MiB, pavucontrol $((pavu_rss / 1024)) MiB"
echo "  panel CPU, window shown, levels at 20/s:      ${cpu} % of one core (10 s)"
echo "  hidden panel, idle:                            ${hidden} wake-ups per second (context switches, 10 s)"
