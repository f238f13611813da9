#!/usr/bin/env bash
# The panel beside pavucontrol, same machine, same run, on a private PipeWire with the real mixer
# and three players (tests/pipewire/lib.sh), both on one Xvfb display:
#   - launch to the first frame, median of RUNS (default 9) launches of each, taken in turns: the
#     panel's first frame that shows the mixer's applications (its test hook prints when it was
#     drawn), and for both programs the moment their window was mapped (a MapNotify on the root
#     window, as `xev -root -event substructure` reports it), the best that can be told of
#     pavucontrol from outside (it runs against pipewire-pulse, so it shows the same streams);
#     also the panel with QT_QUICK_BACKEND=rhi (Qt Quick on the GPU: here OpenGL through Mesa's
#     llvmpipe), and with PANEL_BASELINE=path/to/quorel-panel another build of the panel;
#   - the resident memory of each, 3 s after launch;
#   - the panel's CPU over 10 s with its window shown and the levels pushed 20 times a second;
#   - the hidden panel's wake-ups over 10 s (context switches of all its threads);
#   - a slider: 200 settled values, each from the moment the panel sends it until the stream's
#     Props hold it, and from the moment the slider moved (quorel_panel_latency).
# Installs pavucontrol, xvfb and x11-utils with apt-get when missing (benchmark only).
# Usage: [RUNS=9] [PANEL_BASELINE=…/quorel-panel] bench/panel.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-9}
QUOREL=$PWD/$build/quorel
PANEL=$PWD/$build/quorel-panel
LATENCY=$PWD/$build/mixer/quorel_panel_latency
BASELINE=${PANEL_BASELINE:-}
[ -x "$PANEL" ] || { echo "bench/panel.sh: $PANEL is not built (QUOREL_TARGET=quorel-panel scripts/build.sh)" >&2; exit 1; }
[ -x "$LATENCY" ] || { echo "bench/panel.sh: $LATENCY is not built (QUOREL_TARGET=quorel_panel_latency scripts/build.sh)" >&2; exit 1; }
if ! command -v pavucontrol >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xev >/dev/null; then
  echo "bench/panel.sh: installing pavucontrol, xvfb and x11-utils for the comparison (apt-get)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends pavucontrol xvfb xauth x11-utils >/dev/null || exit 1
fi
source tests/pipewire/lib.sh
XVFB= MAPS=
cleanup() {
  local p
  for p in $MAPS $XVFB; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  pw_stop
}
trap cleanup EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
pw_start || exit 1
mixer_start || exit 1
pw_play org.example.Radio 220 3600 Radio
pw_play org.example.Podcast 330 3600 Podcast
pw_play org.example.Game 550 3600 Game
pw_wait_for 100 sh -c "'$QUOREL' mixer status --json | grep -q org.example.Game"
# PipeWire's PulseAudio server, for pavucontrol: it connects, lists the three streams and meters them.
pw_spawn pipewire-pulse
pw_wait_for 50 test -S "$XDG_RUNTIME_DIR/pulse/native" || { echo "bench/panel.sh: pipewire-pulse did not start" >&2; exit 1; }
Xvfb :97 -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=:97
pw_wait_for 50 xwininfo -root
# Every window mapped on the display, as "<ms since the epoch> <window id>" lines, stamped as xev
# reports them. Being a client that stays, it also keeps the X server from resetting whenever the
# program measured ends, as on a desktop; GTK then finds the visual it chose before on the root
# window (GDK_VISUALS) instead of probing OpenGL at every start (about 50 MiB and tens of ms).
python3 -u -c '
import re, signal, subprocess, sys, time
xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE, text=True, bufsize=1)
signal.signal(signal.SIGTERM, lambda *_: (xev.kill(), xev.wait(), sys.exit(0)))
mapped = None
for line in xev.stdout:
    if line.startswith("MapNotify"):
        mapped = int(time.time() * 1000)
    elif mapped is not None:
        m = re.search(r"window (0x[0-9a-f]+)", line)
        if m:
            print(mapped, m.group(1), flush=True)
            mapped = None
' >"$PW_ROOT/maps.log" &
MAPS=$!
sleep 0.5
now_ms() { date +%s%3N; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# mapped_ms START TITLE: ms from START to the first window titled TITLE mapped after it (waits up to 10 s).
mapped_ms() {
  local at window
  for _ in $(seq 1000); do
    while read -r at window; do
      [ "$at" -ge "$1" ] || continue
      xprop -id "$window" WM_NAME 2>/dev/null | grep -qF "\"$2\"" && { echo $((at - $1)); return 0; }
    done <"$PW_ROOT/maps.log"
    sleep 0.01
  done
  echo -1
}

# panel_once BINARY [ENV=VALUE…]: one launch of a panel; sets PANEL_RESULT to "<ms to the first
# live frame> <ms to its window mapped> <RSS KiB after 3 s>" and PANEL_PID; it runs until panel_end.
panel_once() {
  local binary=$1 out=$PW_ROOT/panel.out start pid first
  shift
  rm -f "$PW_ROOT/panel.in"; mkfifo "$PW_ROOT/panel.in"; : >"$out"
  start=$(now_ms)
  (
    [ $# -eq 0 ] || export "$@"
    QT_QPA_PLATFORM=xcb QUOREL_PANEL_TEST_DRIVER=1 exec "$binary" --size 1280x720
  ) <"$PW_ROOT/panel.in" >"$out" 2>/dev/null &
  pid=$!
  exec 8>"$PW_ROOT/panel.in"
  pw_wait_for 100 grep -q firstFrame "$out"
  first=$(sed -n 's/^{"firstFrame":\([0-9]*\)}$/\1/p' "$out" | head -1)
  local mapped
  mapped=$(mapped_ms "$start" Quorel)
  sleep 3
  PANEL_RESULT="$((first - start)) $mapped $(rss_kib "$pid")"
  PANEL_PID=$pid
}
panel_end() { exec 8>&-; kill "$PANEL_PID" 2>/dev/null; wait "$PANEL_PID" 2>/dev/null; }

# pavu_once: "<ms to its window mapped> <RSS KiB after 3 s>"
pavu_once() {
  local start pid mapped
  start=$(now_ms)
  pavucontrol >/dev/null 2>&1 &
  pid=$!
  mapped=$(mapped_ms "$start" "Volume Control")
  echo "$mapped $(sleep 3; rss_kib "$pid")"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

panel_runs=() rhi_runs=() base_runs=() pavu_runs=()
for _ in $(seq "$runs"); do
  panel_once "$PANEL"; panel_runs+=("$PANEL_RESULT"); panel_end
  pavu_runs+=("$(pavu_once)")
  panel_once "$PANEL" QT_QUICK_BACKEND=rhi; rhi_runs+=("$PANEL_RESULT"); panel_end
  if [ -n "$BASELINE" ]; then panel_once "$BASELINE"; base_runs+=("$PANEL_RESULT"); panel_end; fi
done
column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }

# CPU with the window shown and meters at 20/s, then wake-ups while hidden.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s}'; }
panel_once "$PANEL"
hz=$(getconf CLK_TCK)
t0=$(ticks "$PANEL_PID"); sleep 10; t1=$(ticks "$PANEL_PID")
cpu=$(python3 -c "print(f'{100 * ($t1 - $t0) / $hz / 10:.2f}')")
echo '{"show":false}' >&8
sleep 2
s0=$(switches "$PANEL_PID"); sleep 10; s1=$(switches "$PANEL_PID")
hidden=$(python3 -c "print(f'{($s1 - $s0) / 10:.1f}')")
panel_end

# A slider dragged to 200 values, the window shown.
QT_QPA_PLATFORM=xcb "$LATENCY" org.example.Radio 200 "$PANEL" --size 1280x720 >"$PW_ROOT/latency.out" 2>/dev/null
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

kib_mib() { python3 -c "print(f'{$1 / 1024:.0f}')"; }
echo "Panel against pavucontrol: one Xvfb display, private PipeWire, three players; medians of $runs launches each"
echo "(machine: $(nproc) cores; load average $load_before before, $load_after after)"
echo "  launch to the first frame with the live state:  panel $(column 1 "${panel_runs[@]}") ms"
echo "  launch to the window mapped:                    panel $(column 2 "${panel_runs[@]}") ms, pavucontrol $(column 1 "${pavu_runs[@]}") ms"
echo "  resident memory 3 s after launch:               panel $(kib_mib "$(column 3 "${panel_runs[@]}")") MiB, pavucontrol $(kib_mib "$(column 2 "${pavu_runs[@]}")") MiB"
echo "  panel with QT_QUICK_BACKEND=rhi:                first live frame $(column 1 "${rhi_runs[@]}") ms, mapped $(column 2 "${rhi_runs[@]}") ms, $(kib_mib "$(column 3 "${rhi_runs[@]}")") MiB"
if [ -n "$BASELINE" ]; then
  echo "  baseline panel ($BASELINE): first live frame $(column 1 "${base_runs[@]}") ms, mapped $(column 2 "${base_runs[@]}") ms, $(kib_mib "$(column 3 "${base_runs[@]}")") MiB"
fi
echo "  panel CPU, window shown, levels at 20/s:        ${cpu} % of one core (10 s)"
echo "  hidden panel, idle:                             ${hidden} wake-ups per second (context switches, 10 s)"
sed 's/^/  /' "$PW_ROOT/latency.out"
