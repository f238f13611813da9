#!/usr/bin/env bash
# Live processing figures on a private headless PipeWire (see the README's Performance table):
#  1. added latency of a processing node: one application plays a click train; its stream goes
#     into its node (volume 50: the clicks come out at a quarter) and, linked by hand, straight
#     to the same sink; the recorded distance from each loud click to its quiet copy is the
#     node's delay, set against the graph's period (pw-top's QUANT);
#  2. eight applications with the full chain (equaliser, system equaliser, the correction of the
#     output, automatic level, spike guard, a boost) for SECONDS (default 60): under-runs (pw-top's
#     ERR summed over every node) and the mixer's CPU time (utime + stime) as a share of one core;
#  3. the live output against `quorel process` of the same pink noise with the same settings:
#     RMS over 100 ms windows, and the live peak.
# Usage: bench/processing.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
QUOREL_TARGET=quorel scripts/build.sh "$build" >/dev/null || exit 1
QUOREL=$PWD/$build/quorel
seconds=${SECONDS_RUN:-60}
analyse() { python3 bench/processing/analyse.py "$@"; }
source tests/pipewire/lib.sh
trap pw_stop EXIT
pw_add_sink xm5 "Sony WH-1000XM5"
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
mixer_start || exit 1
set_config() {
  python3 - "$config" "$1" <<'PY'
import json, os, sys
c = json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}
exec(sys.argv[2])
json.dump(c, open(sys.argv[1] + ".new", "w"))
os.replace(sys.argv[1] + ".new", sys.argv[1])
PY
  sleep 0.5
}
# pw_top FILE SECONDS: pw-top's screens for SECONDS.
pw_top() { TERM=xterm COLUMNS=160 LINES=60 timeout -s INT "$2" script -qfc pw-top /dev/null > "$1" 2>&1 < /dev/null; }

echo "== 1. added latency of a node"
python3 - "$PW_ROOT/clicks.wav" <<'PY'
import struct, sys, wave
rate = 48000
frames = [0] * (rate * 20)
for i in range(rate // 2, len(frames), rate // 4):
    frames[i] = 16384  # 0.5
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in frames))
PY
set_config 'c.setdefault("apps", {})["org.example.Click"] = {"volume": 50, "mono": True}'
pw-play -P '{ application.id = "org.example.Click" }' "$PW_ROOT/clicks.wav" &
clicker=$!
PW_PIDS+=($clicker)
pw_wait_for 100 pw_linked org.example.Click quorel.app.org.example.Click || echo "the click player did not reach its node"
# The direct path: the stream's output ports linked by hand to test_sink's inputs as well.
pw-dump | python3 -c '
import json, sys
o = json.load(sys.stdin)
props = lambda x: (x.get("info") or {}).get("props") or {}
stream = next(x["id"] for x in o if props(x).get("application.id") == "org.example.Click" and props(x).get("media.class") == "Stream/Output/Audio")
sink = next(x["id"] for x in o if props(x).get("node.name") == "test_sink")
ports = lambda node, d: {props(x).get("audio.channel"): x["id"] for x in o if x["type"].endswith("Port") and props(x).get("node.id") == node and (x.get("info") or {}).get("direction") == d}
out, inp = ports(stream, "output"), ports(sink, "input")
for ch in ("FL", "FR"):
    print(out[ch], inp[ch])' | while read -r from to; do pw-link "$from" "$to"; done
sleep 1
pw_record "$PW_ROOT/click.wav" 4
pw_top "$PW_ROOT/top1.txt" 2
read -r median low high <<< "$(analyse delay "$PW_ROOT/click.wav")"
quantum=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]/\n/g; s/\r//g' "$PW_ROOT/top1.txt" | awk '/test_sink *$/ && $2 ~ /^[0-9]+$/ { q = $3 } END { print q }')
echo "node delay: median $median frames (min $low, max $high) = $(python3 -c "print(round($median / 48, 2))") ms at 48 kHz; graph period (quantum) $quantum frames"
pw_end "$clicker"
set_config 'c["apps"].pop("org.example.Click", None)'

echo "== 2. eight applications, full chain, $seconds s"
set_config '
c["systemEQ"] = [2, -1, 1.5, -2, 1, -1.5, 2, -1, 1, -2]
c["rules"] = [{"deviceUID": "test_sink", "deviceName": "Test sink", "headphone": "Sony WH-1000XM5"}]
for i in range(8):
    c.setdefault("apps", {})["org.example.Load%d" % i] = {"volume": 150, "eq": [3, -2, 1, 4, -3, 2, -1, 3, -2, 1],
                                                           "autoLevel": True, "spikeGuard": True}'
for i in $(seq 0 7); do pw_play "org.example.Load$i" $((200 + 100 * i)); done
pw_wait_for 100 sh -c "[ \$(pw-dump | grep -c '\"node.name\": \"quorel.app.org.example.Load') -ge 8 ]" || echo "not all eight nodes came up"
sleep 2
ticks() { awk '{ print $14 + $15 }' "/proc/$MIXER_PID/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
pw_top "$PW_ROOT/top2.txt" "$seconds"
after=$(ticks)
errors=$(analyse top "$PW_ROOT/top2.txt")
echo "nodes: $(sed 's/\x1b\[[0-9;?]*[A-Za-z]/\n/g; s/\r//g' "$PW_ROOT/top2.txt" | grep -c 'quorel.app.org.example.Load[0-9]$' | awk '{ print ($1 > 0) ? "seen" : "NOT seen" }') in pw-top"
echo "under-runs (pw-top ERR, all nodes, since they started): $errors"
echo "mixer CPU: $((after - before)) ticks of 1/$hz s in $seconds s = $(python3 -c "print(round(100 * ($after - $before) / $hz / $seconds, 2))") % of one core"
for pid in "${PW_PIDS[@]}"; do [ "$pid" = "$MIXER_PID" ] || kill "$pid" 2>/dev/null; done
set_config 'c["apps"] = {}'

echo "== 3. the same as quorel process"
# Half a second of silence (time for the stream to reach its node), then six seconds of pink noise.
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/silence.wav" trim 0 0.5
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/pink.wav" synth 6 pinknoise vol 0.8
sox -q "$PW_ROOT/silence.wav" "$PW_ROOT/pink.wav" "$PW_ROOT/noise.wav"
set_config 'c["apps"]["org.example.Same"] = {"volume": 150, "balance": 0.3, "eq": [3, -2, 1, 4, -3, 2, -1, 3, -2, 1]}'
pw-record --target test_sink -P '{ stream.capture.sink = true }' --rate 48000 --channels 2 --format s16 "$PW_ROOT/live.wav" &
recorder=$!
pw-play -P '{ application.id = "org.example.Same" }' "$PW_ROOT/noise.wav"
sleep 0.5
kill -INT "$recorder"; wait "$recorder" 2>/dev/null
"$QUOREL" process --volume 150 --balance 0.3 --eq 3,-2,1,4,-3,2,-1,3,-2,1 --system-eq 2,-1,1.5,-2,1,-1.5,2,-1,1,-2 \
  --headphone "Sony WH-1000XM5" "$PW_ROOT/noise.wav" "$PW_ROOT/want.wav"
read -r worst median peak windows <<< "$(analyse compare "$PW_ROOT/live.wav" "$PW_ROOT/want.wav")"
echo "windowed RMS (100 ms, $windows windows): largest difference $worst dB, median $median dB; live peak $peak (ceiling 0.98)"
mixer_stop TERM
