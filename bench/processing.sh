#!/usr/bin/env bash
# Live processing figures on a private headless PipeWire (see the README's Performance table),
# beside PipeWire's own filter-chain module (libpipewire-module-filter-chain with built-in biquads,
# the same ten-band layout; bench/processing/filter_chain.py) on the same graph in the same run:
#  1. added latency: one application plays a click train on its left channel; its stream goes
#     into its node (mono: the click comes out at half height) and, linked by hand, straight to
#     the same sink; the recorded distance from each click to its half-height copy is the node's
#     delay, set against the graph's period (pw-top's QUANT). The same with a filter-chain sink
#     (flat equaliser, output gain 0.5) in place of the node;
#  2. eight applications with the full chain (equaliser, system equaliser, the correction of the
#     output, automatic level, spike guard, a boost) for SECONDS (default 60): under-runs (pw-top's
#     ERR summed over every node) and the mixer's CPU time (utime + stime) as a share of one core;
#     then eight filter-chain sinks with both equalisers and the boost (no correction, automatic
#     level or limiter: the module has none) for as long, and its process's CPU time;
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

# link_direct APP_ID: links the application's stream by hand to test_sink's inputs as well.
link_direct() {
  pw-dump | python3 -c '
import json, sys
o = json.load(sys.stdin)
props = lambda x: (x.get("info") or {}).get("props") or {}
stream = next(x["id"] for x in o if props(x).get("application.id") == sys.argv[1] and props(x).get("media.class") == "Stream/Output/Audio")
sink = next(x["id"] for x in o if props(x).get("node.name") == "test_sink")
ports = lambda node, d: {props(x).get("audio.channel"): x["id"] for x in o if x["type"].endswith("Port") and props(x).get("node.id") == node and (x.get("info") or {}).get("direction") == d}
out, inp = ports(stream, "output"), ports(sink, "input")
for ch in ("FL", "FR"):
    print(out[ch], inp[ch])' "$1" | while read -r from to; do pw-link "$from" "$to"; done
}
# quantum FILE: the graph period pw-top showed for test_sink.
quantum() { sed 's/\x1b\[[0-9;?]*[A-Za-z]/\n/g; s/\r//g' "$1" | awk '/test_sink *$/ && $2 ~ /^[0-9]+$/ { q = $3 } END { print q }'; }
# ms FRAMES: frames at 48 kHz in milliseconds.
ms() { python3 -c "print(round($1 / 48, 2))"; }
# (grep reads the whole dump: with pipefail, an early exit would fail pw-dump on a full pipe)
fc_running() { pw-dump 2>/dev/null | grep "\"node.name\": \"fc.$1\"" >/dev/null; }

echo "== 1. added latency of a node, and of a filter-chain sink"
python3 - "$PW_ROOT/clicks.wav" <<'PY'
import struct, sys, wave
rate = 48000
frames = [0] * (rate * 20)
for i in range(rate // 2, len(frames), rate // 4):
    frames[i] = 16384  # 0.5, left channel only
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<hh", v, 0) for v in frames))
PY
set_config 'c.setdefault("apps", {})["org.example.Click"] = {"mono": True}'
pw-play -P '{ application.id = "org.example.Click" }' "$PW_ROOT/clicks.wav" &
clicker=$!
PW_PIDS+=($clicker)
pw_wait_for 100 pw_linked org.example.Click quorel.app.org.example.Click || echo "the click player did not reach its node"
link_direct org.example.Click
sleep 1
pw_record "$PW_ROOT/click.wav" 4
pw_top "$PW_ROOT/top1.txt" 2
read -r median low high <<< "$(analyse delay "$PW_ROOT/click.wav")"
echo "node delay: median $median frames (min $low, max $high) = $(ms "$median") ms at 48 kHz; graph period (quantum) $(quantum "$PW_ROOT/top1.txt") frames"
pw_end "$clicker"
set_config 'c["apps"].pop("org.example.Click", None)'

python3 bench/processing/filter_chain.py --eq 0,0,0,0,0,0,0,0,0,0 --gain 0.5 click > "$PW_ROOT/fc-click.conf"
pw_spawn pipewire -c "$PW_ROOT/fc-click.conf"
fc_click=$PW_LAST_PID
pw_wait_for 100 fc_running click || echo "the filter-chain sink did not come up"
pw-play --target fc.click -P '{ application.id = "org.example.FcClick" }' "$PW_ROOT/clicks.wav" &
clicker=$!
PW_PIDS+=($clicker)
pw_wait_for 100 pw_linked org.example.FcClick fc.click || echo "the click player did not reach the filter-chain sink"
link_direct org.example.FcClick
sleep 1
pw_record "$PW_ROOT/fc-click.wav" 4
pw_top "$PW_ROOT/top1fc.txt" 2
read -r median low high <<< "$(analyse delay "$PW_ROOT/fc-click.wav")"
echo "filter-chain delay: median $median frames (min $low, max $high) = $(ms "$median") ms at 48 kHz; graph period (quantum) $(quantum "$PW_ROOT/top1fc.txt") frames"
pw_end "$clicker"
pw_end "$fc_click"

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
set_config 'c["apps"] = {}; c["systemEQ"] = [0] * 10; c["rules"] = []'

# The filter-chain module with the same equalisers and boost, eight sinks in one process.
python3 bench/processing/filter_chain.py --eq 3,-2,1,4,-3,2,-1,3,-2,1 --system-eq 2,-1,1.5,-2,1,-1.5,2,-1,1,-2 \
  --gain 2.25 load0 load1 load2 load3 load4 load5 load6 load7 > "$PW_ROOT/fc-load.conf"
pw_spawn pipewire -c "$PW_ROOT/fc-load.conf"
fc_load=$PW_LAST_PID
pw_wait_for 300 fc_running load7 || echo "the filter-chain sinks did not come up"
for i in $(seq 0 7); do
  sox -q -n -r 48000 -c 2 -b 16 -t wav - synth 3600 sine $((200 + 100 * i)) vol 0.25 2>/dev/null |
    pw-play --target "fc.load$i" -P "{ application.id = \"org.example.FcLoad$i\" }" - 2>/dev/null &
  PW_PIDS+=($!)
done
for i in $(seq 0 7); do
  pw_wait_for 100 pw_linked "org.example.FcLoad$i" "fc.load$i" || echo "player $i did not reach its filter-chain sink"
done
sleep 2
fc_ticks() { awk '{ print $14 + $15 }' "/proc/$fc_load/stat"; }
before=$(fc_ticks)
pw_top "$PW_ROOT/top2fc.txt" "$seconds"
after=$(fc_ticks)
echo "filter-chain: under-runs (pw-top ERR, all nodes) $(analyse top "$PW_ROOT/top2fc.txt"); CPU $((after - before)) ticks in $seconds s = $(python3 -c "print(round(100 * ($after - $before) / $hz / $seconds, 2))") % of one core"
for pid in "${PW_PIDS[@]}"; do [ "$pid" = "$MIXER_PID" ] || kill "$pid" 2>/dev/null; done
set_config '
c["systemEQ"] = [2, -1, 1.5, -2, 1, -1.5, 2, -1, 1, -2]
c["rules"] = [{"deviceUID": "test_sink", "deviceName": "Test sink", "headphone": "Sony WH-1000XM5"}]'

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
