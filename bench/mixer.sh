#!/usr/bin/env bash
# The mixer's figures on a private headless PipeWire (see the README's Performance table):
#  1. link command -> applied Props, and -> state.json, through the control socket (200 commands);
#  2. wake-ups of the idle mixer: context switches of all its threads over IDLE_SECONDS (default
#     120) with three streams playing and nothing changing, and strace's count of its system calls;
#  3. resident memory with 100 streams.
# Usage: bench/mixer.sh [BUILD_DIR]   (default: build; builds quorel and quorel_mixer_latency)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
QUOREL_TARGET="quorel quorel_mixer_latency" scripts/build.sh "$build" >/dev/null || exit 1
QUOREL=$PWD/$build/quorel
idle=${IDLE_SECONDS:-120}
source tests/pipewire/lib.sh
trap pw_stop EXIT
pw_start || exit 1
mixer_start || exit 1

echo "== latency"
pw_play org.example.Bench 440
sleep 1
"$build/mixer/quorel_mixer_latency" org.example.Bench 200

echo "== idle wake-ups over $idle s, three streams playing"
pw_play org.example.Two 550
pw_play org.example.Three 660
sleep 3
switches() {
  local total=0 t
  for t in /proc/$MIXER_PID/task/*; do
    total=$((total + $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")))
  done
  echo "$total"
}
per_thread() {
  local t
  for t in /proc/$MIXER_PID/task/*; do
    printf '%s:%s ' "$(cat "$t/comm")" "$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")"
  done
}
before=$(switches); threads_before=$(per_thread)
sleep "$idle"
after=$(switches)
echo "context switches: $((after - before)) in $idle s (per thread before: $threads_before; after: $(per_thread))"
if command -v strace >/dev/null; then
  timeout -s INT "$idle" strace -f -c -p "$MIXER_PID" -o "$PW_ROOT/strace.txt" 2>/dev/null
  echo "system calls in the next $idle s (strace -f -c):"
  cat "$PW_ROOT/strace.txt"
fi

echo "== memory with 100 streams"
for i in $(seq 97); do pw_play "org.example.Many$i" $((300 + i)) 2>/dev/null; done
for _ in $(seq 100); do
  n=$("$QUOREL" mixer status --json | python3 -c 'import json,sys; print(sum(len(a["streams"]) for a in json.load(sys.stdin)["applications"]))')
  [ "$n" -ge 100 ] && break
  sleep 0.2
done
sleep 2
echo "streams listed: $n"
grep -E "VmRSS|VmHWM|RssAnon|RssFile" "/proc/$MIXER_PID/status"
mixer_stop TERM
