#!/usr/bin/env bash
# Configuration fields on a private headless PipeWire: a preset name alone heard at start, an
# equaliser list of the wrong length refused with its path while the gains play on, the fields
# that mean nothing on Linux named once at start, quiet-hours times as HH:MM, the volume keys by
# keyMode and keyStep, an output's software level measured, an application heard on a further
# output in step with its own, and "remember": false forgetting an application that ended.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_add_sink second "Second sink"
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
# Only a preset name for A; B neutral; two fields with no meaning here.
echo '{"apps":{"org.example.A":{"eqPreset":"Bass cut"}},"swipe":false,"pinMic":true,"keyMode":"always","keyStep":10}' > "$config"
mixer_start || exit 1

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
in_node() { pw_linked "$1" "quorel.app.$1"; }
status_field() { "$QUOREL" mixer status --json | python3 -c "import json, sys; s = json.load(sys.stdin); print($1)"; }
saved_field() { python3 -c "import json, sys; c = json.load(open(sys.argv[1])); print($1)" "$config"; }
app_is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
quiet_shown() { [ "$(status_field 's["quiet"]["start"], s["quiet"]["startMinute"], s["quiet"]["end"]')" = "$1" ]; }
default_volume_is() { [ "$(status_field '[o for o in s["outputs"] if o["default"]][0]["volume"]')" = "$1" ]; }
saved_is() { [ "$(saved_field "$1")" = "$2" ]; }
# record_both NAME SECONDS: records test_sink and second at once, into NAME-test.wav and NAME-second.wav.
record_both() {
  pw-record --target second -P '{ stream.capture.sink = true }' --rate 48000 --channels 2 --format s16 "$PW_ROOT/$1-second.wav" &
  local other=$!
  pw_record "$PW_ROOT/$1-test.wav" "$2"
  kill -INT "$other"
  wait "$other" 2>/dev/null
}

pw_check "unused fields named once at start" mixer_logged "set but not used on Linux (kept in the file): swipe, pinMic"
# B first: WirePlumber 0.4 would link a stream that appears after A's node into it (README,
# "Known problems").
pw_play org.example.B 250 3600 Beta
pw_eventually "B plays on test_sink" pw_linked org.example.B test_sink
pw_play org.example.A 64 3600 Alpha
a_player=$PW_LAST_PID
pw_eventually "A plays through its node (the preset alone processes it)" in_node org.example.A
sleep 1
pw_record "$PW_ROOT/preset.wav" 1.5
# "Bass cut" lowers 64 Hz by 6 dB in its band and more with the 32 Hz shelf: a -12 dBFS tone at
# -18 … -24 dB; unprocessed it would be -12.
pw_check "the preset alone is heard" level_between "$PW_ROOT/preset.wav" 64 -27 -16
a_cut=$(pw_level "$PW_ROOT/preset.wav" 64)
pw_check "B is untouched" level_between "$PW_ROOT/preset.wav" 250 -13.5 -10.5

# A list of three gains: reported with its path, and the preset's gains play on (not flat).
set_config 'c["apps"]["org.example.A"]["eq"] = [1, 2, 3]'
pw_eventually "the short list is reported with its path" \
  mixer_logged 'apps["org.example.A"].eq: expected 10 gains in dB, got 3; the previous gains are kept'
pw_record "$PW_ROOT/short.wav" 1.5
pw_check "the previous gains play on" level_between "$PW_ROOT/short.wav" 64 "$(python3 -c "print($a_cut - 1)")" "$(python3 -c "print($a_cut + 1)")"

# Quiet-hours times by hand as HH:MM; the status shows both forms.
set_config 'c["quiet"] = {"enabled": False, "start": "22:30", "end": "6:45", "cap": 40}'
pw_eventually "HH:MM taken and shown" quiet_shown "22:30 1350 06:45"
pw_check "no decode error" sh -c "! grep -q 'does not decode' '$PW_ROOT/mixer.log'"

# Volume keys: keyMode "always" sends them to the application in front (A started last), by
# keyStep 10; --alt to the default output (a null sink at 100 %).
pw_check "key down" "$QUOREL" key down
pw_eventually "A at 90" app_is org.example.A volume 90
pw_check "key mute" "$QUOREL" key mute
pw_eventually "A muted" app_is org.example.A muted true
pw_check "key mute again" "$QUOREL" key mute
pw_eventually "A unmuted" app_is org.example.A muted false
pw_check "key up" "$QUOREL" key up
pw_eventually "A back at 100" app_is org.example.A volume 100
pw_check "key down --alt" "$QUOREL" key down --alt
pw_eventually "the default output at 90 %" default_volume_is 90
pw_check "key up --alt" "$QUOREL" key up --alt
pw_eventually "and back at 100 %" default_volume_is 100
pw_check "a bad key is refused" sh -c "! '$QUOREL' key loud 2>/dev/null"

# A software level of 0.5 on test_sink (a gain of 0.25, -12 dB) for everything that plays there:
# B on its stream's volume, A in its node.
sleep 0.5
pw_record "$PW_ROOT/before-level.wav" 1.5
b_before=$(pw_level "$PW_ROOT/before-level.wav" 250)
set_config 'c["softwareVolumes"] = {"test_sink": 0.5}'
sleep 1
pw_record "$PW_ROOT/level.wav" 1.5
pw_check "B 12 dB lower on test_sink" level_between "$PW_ROOT/level.wav" 250 "$(python3 -c "print($b_before - 13)")" "$(python3 -c "print($b_before - 11)")"
pw_check "A 12 dB lower in its node" level_between "$PW_ROOT/level.wav" 64 "$(python3 -c "print($a_cut - 13)")" "$(python3 -c "print($a_cut - 11)")"
set_config 'c["softwareVolumes"] = {}'
sleep 1

# A further output: A is heard on test_sink and on second at the same level; B only on test_sink.
set_config 'c["apps"]["org.example.A"]["alsoOutputUIDs"] = ["second"]'
pw_eventually "the node plays on second too" mixer_logged "also on second"
# The node is rebuilt with its further output: measure once A plays through the new one on both.
pw_eventually "A back in its node" in_node org.example.A
pw_eventually "its node linked to second" pw_node_linked quorel.app.org.example.A.also1 second
pw_eventually "and to test_sink" pw_node_linked quorel.app.org.example.A.output test_sink
sleep 1
record_both also 1.5
pw_check "A on test_sink as before" level_between "$PW_ROOT/also-test.wav" 64 "$(python3 -c "print($a_cut - 1)")" "$(python3 -c "print($a_cut + 1)")"
pw_check "A on second at the same level" level_between "$PW_ROOT/also-second.wav" 64 "$(python3 -c "print($a_cut - 1)")" "$(python3 -c "print($a_cut + 1)")"
# (A's 64 Hz tone leaks about -55 dB into the 250 Hz measure; B itself would be near -12.)
pw_check "B is not on second" level_between "$PW_ROOT/also-second.wav" 250 -200 -40
# The second output's software level applies there only.
set_config 'c["softwareMuted"] = ["second"]'
sleep 1
record_both muted 1.5
pw_check "second muted in software" level_between "$PW_ROOT/muted-second.wav" 64 -200 -60
pw_check "test_sink still plays A" level_between "$PW_ROOT/muted-test.wav" 64 "$(python3 -c "print($a_cut - 1)")" "$(python3 -c "print($a_cut + 1)")"

# "remember": false forgets A's settings (its equaliser, further output) once its last stream has
# ended.
set_config 'c["remember"] = False; c["softwareMuted"] = []'
sleep 0.5
pw_check "A's settings are saved" saved_is '"org.example.A" in c["apps"]' True
pw_end "$a_player"
pw_eventually "A's settings forgotten" mixer_logged "forgot the settings of Alpha"
pw_eventually "and saved without them" saved_is '"org.example.A" in c["apps"]' False
pw_check "the unused fields are kept in the file" saved_is 'c["swipe"], c["pinMic"]' "False True"

pw_check "mixer stops cleanly" mixer_stop TERM
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; cat "$PW_ROOT/mixer.log"; }
pw_finish
