#!/usr/bin/env bash
# The mixer's memory over a long churn of processed streams, on a private headless PipeWire: with
# the hearing log on (every application gets a processing node), short streams come and go,
# twenty a second, from a changing set of applications (some come back while their node is kept,
# most are new), for MINUTES (default 10). Prints the mixer's RSS every 30 s and the growth from
# the first reading to the last; a bounded mixer levels off. Not run by CI.
# Usage: bench/processing_soak.sh [BUILD_DIR] [MINUTES]   (default: build, 10)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-10}
QUOREL_TARGET=quorel scripts/build.sh "$build" >/dev/null || exit 1
QUOREL=$PWD/$build/quorel
source tests/pipewire/lib.sh
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
echo '{"hearing":true}' > "$XDG_CONFIG_HOME/quorel/config.json"
mixer_start || exit 1
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/blip.wav" synth 0.05 sine 880 vol 0.1
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$MIXER_PID/status"; }

end=$((SECONDS + 60 * minutes))
next_report=$SECONDS
first= streams=0
players=()
echo "minute  streams  RSS (KiB)"
while [ "$SECONDS" -lt "$end" ]; do
  if [ "$SECONDS" -ge "$next_report" ]; then
    rss=$(rss_kib)
    [ -n "$first" ] || first=$rss
    printf '%6.1f  %7d  %9d\n' "$(python3 -c "print($SECONDS / 60)")" "$streams" "$rss"
    next_report=$((next_report + 30))
  fi
  # One application in 500: a few come back within the node's grace, most are new.
  timeout -k 2 20 pw-play -P "{ application.id = \"org.example.Soak$((RANDOM % 500))\" }" "$PW_ROOT/blip.wav" \
    2>/dev/null &
  players+=($!)
  streams=$((streams + 1))
  sleep 0.05
  # Reap the finished players now and then, so their list stays short.
  if [ "${#players[@]}" -ge 200 ]; then
    for p in "${players[@]}"; do wait "$p" 2>/dev/null; done
    players=()
  fi
done
for p in "${players[@]}"; do wait "$p" 2>/dev/null; done
sleep 5  # the last nodes' grace
last=$(rss_kib)
echo "RSS: $first KiB at the start, $last KiB after $minutes min and $streams streams: $(((last - first) / 1024)) MiB growth"
mixer_stop TERM
