#!/usr/bin/env bash
# Live processing on a private headless PipeWire: an application's equaliser and balance in the
# recorded levels, a boost held under the limiter's ceiling, a mute, no node for
# a neutral application, the headphone correction following the default output (equal to
# `quorel process` of the same tone), odd stream formats, the mixer killed mid-stream, and the
# hearing log growing while audio plays.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_add_sink hd600 "Sennheiser HD 600"
pw_add_sink xm5 "Sony WH-1000XM5"
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
echo '{"apps":{"org.example.A":{"eq":[0,0,0,0,0,-12,0,0,0,0]}}}' > "$config"
mixer_start || exit 1

# set_config PYTHON: edits the configuration by hand (c is the document), as a user would.
set_config() {
  python3 - "$config" "$1" <<'PY'
import json, os, sys
path, change = sys.argv[1], sys.argv[2]
c = json.load(open(path))
exec(change)
json.dump(c, open(path + ".new", "w"))
os.replace(path + ".new", path)
PY
}
level_between() {  # FILE FREQUENCY LOW HIGH [levels.py options]
  local v
  v=$(pw_level "$1" "$2" "${@:5}")
  pw_between "$v" "$3" "$4" || { echo "  level of $2 Hz in $(basename "$1") ${*:5}: $v dB, want $3 … $4" >&2; return 1; }
}
has_node() { pw-dump 2>/dev/null | grep -q "\"node.name\": \"quorel.app.$1\""; }
no_node() { ! has_node "$1"; }
in_node() { pw_linked "$1" "quorel.app.$1"; }
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
# peak_at_most FILE LIMIT: no sample after the first 300 ms above LIMIT (full scale 1).
peak_at_most() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    skip = int(0.3 * w.getframerate()) * w.getnchannels()
    data = struct.unpack("<%dh" % (w.getnframes() * w.getnchannels()), w.readframes(w.getnframes()))[skip:]
peak = max(abs(x) for x in data) / 32768
print("  peak %.4f" % peak, file=sys.stderr)
sys.exit(0 if peak <= float(sys.argv[2]) else 1)
PY
}
# longest_gap FILE: the longest run of 10 ms windows quieter than -50 dBFS, in seconds.
longest_gap() {
  python3 - "$1" <<'PY'
import math, struct, wave, sys
with wave.open(sys.argv[1], "rb") as w:
    rate, ch = w.getframerate(), w.getnchannels()
    x = struct.unpack("<%dh" % (w.getnframes() * ch), w.readframes(w.getnframes()))[::ch]
n = rate // 100
run = longest = 0
for i in range(0, len(x) - n, n):
    rms = math.sqrt(sum(v * v for v in x[i:i + n]) / n) / 32768
    run = run + 1 if rms < 10 ** (-50 / 20) else 0
    longest = max(longest, run)
print("%.2f" % (longest / 100))
PY
}
status_json() { "$QUOREL" mixer status --json; }
# default_model MODEL: the status shows MODEL as the default output's headphone correction.
default_model() {
  status_json | python3 -c '
import json, sys
s = json.load(sys.stdin)
d = [o for o in s["outputs"] if o["default"]]
sys.exit(0 if d and d[0].get("headphone", {}).get("model") == sys.argv[1] else 1)' "$1"
}

pw_play org.example.A 1000 3600 Alpha
pw_play org.example.B 250 3600 Beta

# An equaliser cut of 12 dB at 1 kHz: A is 12 dB lower; B, neutral, has no node.
pw_eventually "A plays through its node" in_node org.example.A
pw_check "a neutral application has no node" no_node org.example.B
pw_record "$PW_ROOT/eq.wav" 1.5
pw_check "A's equaliser cuts 12 dB" level_between "$PW_ROOT/eq.wav" 1000 -25.5 -22.5
pw_check "B is untouched" level_between "$PW_ROOT/eq.wav" 250 -13.5 -10.5
pw_check "A's stream plays at unity" props_are org.example.A "1 false"

# Balance 0.5: the left channel 3 dB (cos 45°) under the right.
set_config 'c["apps"]["org.example.A"]["balance"] = 0.5'
sleep 0.5
pw_record "$PW_ROOT/balance.wav" 1.5
pw_check "balance: right channel as before" level_between "$PW_ROOT/balance.wav" 1000 -25.5 -22.5 --channel 1
pw_check "balance: left channel 3 dB lower" level_between "$PW_ROOT/balance.wav" 1000 -28.5 -25.5 --channel 0

# A boost to 200 (a gain of 4 on a -12 dBFS tone): the limiter holds it under its ceiling 0.98.
set_config 'c["apps"]["org.example.A"].update(balance=0, eq=[0] * 10)'
sleep 0.5  # the edit is read before the link below changes the configuration again
pw_check "boost link" "$QUOREL" open 'quorel://volume?app=org.example.A&value=200'
# B alone on the stream's mute, so that the sink carries A's samples only.
pw_check "B muted" "$QUOREL" open 'quorel://mute?app=org.example.B'
sleep 1
pw_record "$PW_ROOT/boost.wav" 1.5
pw_check "B unmuted" "$QUOREL" open 'quorel://unmute?app=org.example.B'
pw_check "the boost is loud" level_between "$PW_ROOT/boost.wav" 1000 -1.5 0
pw_check "no sample above the ceiling" peak_at_most "$PW_ROOT/boost.wav" 0.981
pw_check "the boost is not in the stream's volume" props_are org.example.A "1 false"

# A mute fades in the processor and is on the stream too, so that it holds without the node.
pw_check "mute link" "$QUOREL" open 'quorel://mute?app=org.example.A'
sleep 0.5
pw_record "$PW_ROOT/mute.wav" 1.5
pw_check "A is silent" level_between "$PW_ROOT/mute.wav" 1000 -200 -70
pw_check "B still plays" level_between "$PW_ROOT/mute.wav" 250 -13.5 -10.5
pw_check "the mute is on the stream too" props_are org.example.A "1 true"
pw_check "unmute" "$QUOREL" open 'quorel://unmute?app=org.example.A'
pw_check "volume back" "$QUOREL" open 'quorel://volume?app=org.example.A&value=100'
set_config 'c["apps"].pop("org.example.A", None)'
pw_eventually "back to neutral: the node goes" no_node org.example.A
pw_eventually "and A plays on the device again" pw_linked org.example.A test_sink

# Ducking: while an application records from the microphone (a call), the others play at the
# configured 30 % (a gain of 0.3, -10.5 dB); a recorder of a sink is no call.
pw-record --target test_source -P '{ application.id = "org.example.Call" }' "$PW_ROOT/call.wav" &
caller=$!
PW_PIDS+=($caller)
pw_eventually "B ducks during the call" props_are org.example.B "0.3 false"
pw_record "$PW_ROOT/ducked.wav" 1.5
pw_check "B is 10.5 dB lower" level_between "$PW_ROOT/ducked.wav" 250 -24 -21
pw_check "the status lists the caller" sh -c "'$QUOREL' mixer status | grep -q 'In a call: org.example.Call'"
pw_end "$caller"
pw_eventually "B back after the call" props_are org.example.B "1 false"

# The headphone correction follows the default output: every application is processed there,
# as `quorel process --headphone MODEL` processes the same tone. Odd formats (mono at 8 kHz,
# six channels at 192 kHz) are processed too, never silenced.
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/tone100.wav" synth 3 sine 100 vol 0.25
pw_play org.example.C 100 3600 Low
sox -q -n -r 8000 -c 1 -b 16 -t wav - synth 3600 sine 500 vol 0.25 2>/dev/null |
  pw-play --rate 8000 --channels 1 -P '{ application.id = "org.example.Mono" }' - 2>/dev/null &
PW_PIDS+=($!)
sox -q -n -r 192000 -c 6 -b 16 -t wav - synth 3600 sine 3000 vol 0.25 2>/dev/null |
  pw-play --rate 192000 --channels 6 -P '{ application.id = "org.example.Six" }' - 2>/dev/null &
PW_PIDS+=($!)
for model in "Sennheiser HD 600|hd600" "Sony WH-1000XM5|xm5"; do
  name=${model%%|*} sink=${model#*|}
  pw_check "default output $sink" "$QUOREL" open "quorel://mac-output?device=$sink"
  # Within a second of the default changing (a generous check of a liveness bound).
  pw_check "the status shows $name within 1 s" pw_wait_for 10 default_model "$name"
  pw_eventually "C plays through its node to $sink" in_node org.example.C
  pw_eventually "the mono and six-channel streams too" sh -c "$(declare -f pw_linked in_node); in_node org.example.Mono && in_node org.example.Six"
  sleep 0.5
  pw_record "$PW_ROOT/$sink.wav" 1.5 "$sink"
  "$QUOREL" process --headphone "$name" "$PW_ROOT/tone100.wav" "$PW_ROOT/want-$sink.wav"
  want=$(pw_level "$PW_ROOT/want-$sink.wav" 100)
  pw_check "C on $sink as quorel process --headphone '$name' ($want dB)" \
    level_between "$PW_ROOT/$sink.wav" 100 "$(python3 -c "print($want - 0.5)")" "$(python3 -c "print($want + 0.5)")"
  pw_check "the mono 8 kHz stream plays" level_between "$PW_ROOT/$sink.wav" 500 -40 0
  pw_check "the six-channel 192 kHz stream plays" level_between "$PW_ROOT/$sink.wav" 3000 -40 0
done
# A node that stops working (destroyed by another tool): its application plays unprocessed on the
# output, and the status says why.
node_id=$(pw-dump | python3 -c 'import json, sys; print(next(o["id"] for o in json.load(sys.stdin) if ((o.get("info") or {}).get("props") or {}).get("node.name") == "quorel.app.org.example.C"))')
pw-cli destroy "$node_id" >/dev/null 2>&1
pw_eventually "C plays on the output without its node" pw_linked org.example.C xm5
pw_check "the status says why" sh -c "'$QUOREL' mixer status | grep -q 'not working (the sound server removed it), plays unprocessed'"
pw_check "the status names the model and where it came from" sh -c "'$QUOREL' mixer status | grep -q 'headphone correction: Sony WH-1000XM5 (guessed from \"Sony WH-1000XM5\"; '"

# The mixer killed mid-stream: its nodes vanish, the streams fall back to the output at once.
pw-record --target xm5 -P '{ stream.capture.sink = true }' --rate 48000 --channels 2 --format s16 "$PW_ROOT/kill.wav" &
recorder=$!
sleep 1
mixer_stop KILL
sleep 2
kill -INT "$recorder"
wait "$recorder" 2>/dev/null
gap=$(longest_gap "$PW_ROOT/kill.wav")
echo "longest silence around the kill: $gap s"
pw_check "no silence of 1 s or more when the mixer dies ($gap s)" pw_between "$gap" 0 0.99
pw_check "C plays on after the kill" level_between "$PW_ROOT/kill.wav" 100 -40 0 --from 2

# The hearing log grows while audio plays: written within a second or two, and again at exit.
set_config 'c["hearing"] = True'
mixer_start || exit 1
log=$XDG_STATE_HOME/quorel/hearing.json
listening() { python3 -c 'import json, sys; print(sum(d["listening"] for d in json.load(open(sys.argv[1]))["days"].values()))' "$log"; }
pw_eventually "the hearing log is written" test -s "$log"
first=$(listening)
sleep 2
pw_check "mixer stops cleanly" mixer_stop TERM
last=$(listening)
echo "hearing log: listening $first s, then $last s"
pw_check "listening time grew ($first s, then $last s)" python3 -c "import sys; sys.exit(0 if $last > $first > 0 else 1)"
pw_check "quorel hearing report reads it by default" sh -c "'$QUOREL' hearing report --json | grep -q listening"

[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; cat "$PW_ROOT/mixer.log"; }
pw_finish
