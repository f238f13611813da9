#!/usr/bin/env bash
# Routing on a private headless PipeWire, with other tools beside the mixer: a device's ceiling
# (maxVolume 30) holds every stream that plays on that device, however it got there (pw-play
# --target, PULSE_SINK with paplay, pactl move-sink-input), measured in the recorded levels;
# "default output" brings a stream that named a device itself back to the default; a stream put
# into another application's processing node is sent back; the default output set onto a
# processing node a hundred times goes back each time, once, without rebuilding the node; and a
# volume or mute another tool sets on a node (or its output stream) becomes the application's own
# while the node returns to unity; and the mixer's own moves never make an application "front".
# The PulseAudio-protocol ways need pipewire-pulse and pactl/paplay (pulseaudio-utils); without
# them those checks are skipped with a note.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_add_sink capped_sink "Capped sink"
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
cat > "$config" <<'EOF'
{"rules":[{"deviceUID":"capped_sink","deviceName":"Capped sink","maxVolume":30}],
 "apps":{"org.example.A":{"eq":[0,0,0,0,0,-3,0,0,0,0]}}}
EOF
mixer_start || exit 1

have_pulse=
if command -v pipewire-pulse >/dev/null && command -v pactl >/dev/null && command -v paplay >/dev/null; then
  pw_spawn pipewire-pulse
  pw_wait_for 100 pactl info && have_pulse=1
fi
[ -n "$have_pulse" ] || echo "note: pipewire-pulse, pactl or paplay missing: the PulseAudio-protocol ways are skipped"

level_between() {  # FILE FREQUENCY LOW HIGH
  local v
  v=$(pw_level "$1" "$2")
  echo "  $(basename "$1") $2 Hz: $v dB (want $3 … $4)"
  pw_between "$v" "$3" "$4"
}
node_field() {  # NODE_NAME FIELD: "id" or "object.serial" of the node with that node.name
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = (o.get("info") or {}).get("props") or {}
    if p.get("node.name") == sys.argv[1]:
        print(o["id"] if sys.argv[2] == "id" else p.get(sys.argv[2])); break' "$1" "$2"
}
# node_props NODE_NAME: "<first channel volume> <mute>" of a node
node_props() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    info = o.get("info") or {}
    if (info.get("props") or {}).get("node.name") == sys.argv[1]:
        for p in (info.get("params") or {}).get("Props", []):
            if "channelVolumes" in p:
                print("%g %s" % (round(p["channelVolumes"][0], 4), str(p["mute"]).lower())); sys.exit(0)' "$1"
}
node_props_are() { [ "$(node_props "$1")" = "$2" ]; }
default_sink_is() { pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q "\"name\":\"$1\""; }
app_is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
# tone FILE FREQUENCY: a minute of a -12 dBFS stereo tone.
tone() { sox -q -n -r 48000 -c 2 -b 16 "$1" synth 60 sine "$2" vol 0.25; }

# ---- A device's ceiling holds every way of landing on it ----
# -12 dBFS tones; the ceiling of 30 % is a gain of 0.09 (-20.9 dB): -32.9 dBFS on the capped sink.
tone "$PW_ROOT/t500.wav" 500
tone "$PW_ROOT/t1000.wav" 1000
tone "$PW_ROOT/t2000.wav" 2000
pw_spawn pw-play --target capped_sink -P '{ application.id = "org.example.T1" }' "$PW_ROOT/t500.wav"
players=("$PW_LAST_PID")
if [ -n "$have_pulse" ]; then
  pw_spawn env PULSE_SINK=capped_sink paplay --property=application.id=org.example.T2 "$PW_ROOT/t1000.wav"
  players+=("$PW_LAST_PID")
  pw_spawn paplay --property=application.id=org.example.T3 "$PW_ROOT/t2000.wav"
  players+=("$PW_LAST_PID")
  t3_input() {
    pactl list sink-inputs 2>/dev/null | python3 -c '
import re, sys
for block in sys.stdin.read().split("Sink Input #")[1:]:
    if "org.example.T3" in block:
        print(block.split()[0]); break'
  }
  t3_input_known() { [ -n "$(t3_input)" ]; }
  pw_eventually "T3 listed by pactl" t3_input_known
  pw_check "pactl move-sink-input" pactl move-sink-input "$(t3_input)" capped_sink
fi
pw_eventually "T1 on the capped sink" pw_linked org.example.T1 capped_sink
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
pw_eventually "T1 held at 30 %" props_are org.example.T1 "0.09 false"
sleep 1
pw_record "$PW_ROOT/capped.wav" 1.5 capped_sink
pw_check "pw-play --target: held at 30 %" level_between "$PW_ROOT/capped.wav" 500 -35 -31
if [ -n "$have_pulse" ]; then
  pw_check "PULSE_SINK: held at 30 %" level_between "$PW_ROOT/capped.wav" 1000 -35 -31
  pw_check "pactl move-sink-input: held at 30 %" level_between "$PW_ROOT/capped.wav" 2000 -35 -31
fi

# ---- "default output" brings a stream that named a device itself to the default ----
pw_check "output link: default" "$QUOREL" open 'quorel://output?app=org.example.T1'
pw_eventually "T1 on the default" pw_linked org.example.T1 test_sink
sleep 1
pw_record "$PW_ROOT/default.wav" 1.5
pw_check "T1 at full level on the default" level_between "$PW_ROOT/default.wav" 500 -14 -10
pw_check "output link: capped sink" "$QUOREL" open 'quorel://output?app=org.example.T1&device=capped_sink'
pw_eventually "T1 back on the capped sink" pw_linked org.example.T1 capped_sink
for p in "${players[@]}"; do pw_end "$p"; done  # spare the machine

# ---- A stream in another application's node is sent back ----
pw_play org.example.A 3000
pw_eventually "A plays through its node" pw_linked org.example.A quorel.app.org.example.A
pw_play org.example.B 4000
pw_eventually "B, unprocessed, plays on the default" pw_linked org.example.B test_sink
b_id=$(pw_stream_id org.example.B)
node_serial=$(node_field quorel.app.org.example.A object.serial)
pw-metadata -n default "$b_id" target.object "$node_serial" Spa:Id >/dev/null
pw_eventually "B put into A's node goes back to the default" pw_linked org.example.B test_sink
pw_check "A mute" "$QUOREL" open 'quorel://mute?app=org.example.A'
sleep 1
pw_record "$PW_ROOT/b.wav" 1.5
pw_check "B still plays while A is muted" level_between "$PW_ROOT/b.wav" 4000 -14 -10
pw_check "A silent" level_between "$PW_ROOT/b.wav" 3000 -200 -60
pw_check "A unmute" "$QUOREL" open 'quorel://unmute?app=org.example.A'

# ---- The default output set onto a processing node goes back, once per change ----
node_id=$(node_field quorel.app.org.example.A id)
before=$(grep -c "one of the mixer's own sinks" "$PW_ROOT/mixer.log")
for ((i = 0; i < 100; i++)); do
  wpctl set-default "$node_id"
  sleep 0.05
done
pw_eventually "the default is the real sink again" default_sink_is test_sink
sleep 2
moves=$(($(grep -c "one of the mixer's own sinks" "$PW_ROOT/mixer.log") - before))
echo "  100 wpctl set-default onto the node: $moves moves back"
pw_check "at most one move back per change" pw_between "$moves" 1 100
pw_check "the node was never rebuilt" [ "$(node_field quorel.app.org.example.A object.serial)" = "$node_serial" ]
pw_check "A still plays through its node" pw_linked org.example.A quorel.app.org.example.A
pw_check "no default moves after the changes stopped" \
  [ "$(($(grep -c "one of the mixer's own sinks" "$PW_ROOT/mixer.log") - before))" = "$moves" ]

# ---- Volumes set by other tools on a node become the application's own ----
wpctl set-volume "$node_id" 0.5  # cubic 0.5: linear 0.125, 35 % on the square law
pw_eventually "a node volume is adopted" app_is org.example.A volume 35
pw_eventually "the node is back at unity" node_props_are quorel.app.org.example.A "1 false"
out_id=$(node_field quorel.app.org.example.A.output id)
wpctl set-mute "$out_id" 1
pw_eventually "a mute of the node's output is adopted" app_is org.example.A muted true
pw_eventually "the output stream is unmuted again" node_props_are quorel.app.org.example.A.output "1 false"

# ---- front: the latest application to start, not the one the mixer just moved ----
front_is() { [ "$("$QUOREL" mixer status --json | python3 -c 'import json, sys; print(json.load(sys.stdin).get("front"))')" = "$1" ]; }
set_eq() {  # APP GAIN: the application's 1 kHz band, edited by hand
  python3 - "$config" "$1" "$2" <<'PY'
import json, os, sys
path, app, gain = sys.argv[1], sys.argv[2], float(sys.argv[3])
c = json.load(open(path))
c.setdefault("apps", {}).setdefault(app, {})["eq"] = [0, 0, 0, 0, 0, gain, 0, 0, 0, 0]
json.dump(c, open(path + ".new", "w"))
os.replace(path + ".new", path)
PY
}
pw_check "front: B started last" front_is org.example.B
set_eq org.example.A 0
pw_eventually "A moved out of its node" pw_linked org.example.A test_sink
pw_check "front: still B after A moved out" front_is org.example.B
set_eq org.example.A -3
pw_eventually "A moved into its node again" pw_linked org.example.A quorel.app.org.example.A
sleep 0.5
pw_check "front: still B after A moved in" front_is org.example.B

pw_finish
