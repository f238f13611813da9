#!/usr/bin/env bash
# quorel mixer on a private headless PipeWire: applications in state.json, link commands in the
# streams' Props and in the recorded levels, changes by other tools adopted, output moves, the
# default output, the mixer restarted and killed, hand edits of the configuration.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_add_sink second_sink "Second sink"
pw_start || exit 1
mixer_start || exit 1

pw_play org.example.A 440 3600 Alpha
pw_play org.example.B 1000 3600 Beta

is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
level_between() {  # FILE FREQUENCY LOW HIGH
  local v
  v=$(pw_level "$1" "$2")
  pw_between "$v" "$3" "$4" || { echo "  level of $2 Hz in $(basename "$1"): $v dB, want $3 … $4" >&2; return 1; }
}

pw_eventually "both applications in state.json" is org.example.A name Alpha
pw_eventually "B listed" is org.example.B playing true
pw_check "the default output" sh -c "$(declare -f mixer_state); mixer_state | grep -q '\"output\":\"Test sink\",\"outputs\":\\[\"Test sink\",\"Second sink\"\\]'"
pw_check "an output without a known model says it has no correction" sh -c "'$QUOREL' mixer status | grep -A1 'Test sink (test_sink' | grep -q 'headphone correction: none'"

pw_record "$PW_ROOT/start.wav" 1.5
pw_check "A plays at -12 dB" level_between "$PW_ROOT/start.wav" 440 -13.5 -10.5
pw_check "B plays at -12 dB" level_between "$PW_ROOT/start.wav" 1000 -13.5 -10.5

# Volume 50 is a linear gain of 0.25 (-12 dB); a mute silences B and leaves A alone.
pw_check "volume link" "$QUOREL" open 'quorel://volume?app=org.example.A&value=50'
pw_eventually "A's Props" props_are org.example.A "0.25 false"
pw_check "mute link" "$QUOREL" open 'quorel://mute?app=org.example.B'
pw_eventually "B's Props" props_are org.example.B "1 true"
pw_eventually "state shows the volume" is org.example.A volume 50
pw_eventually "state shows the mute" is org.example.B muted true
pw_record "$PW_ROOT/mixed.wav" 1.5
pw_check "A is 12 dB lower" level_between "$PW_ROOT/mixed.wav" 440 -25.5 -22.5
pw_check "B is silent" level_between "$PW_ROOT/mixed.wav" 1000 -200 -70
pw_check "front and unknown application" sh -c "! '$QUOREL' open 'quorel://mute?app=org.example.Nobody' 2>$PW_ROOT/err && grep -q 'unknown application: org.example.Nobody' $PW_ROOT/err"
pw_check "not a link" sh -c "! '$QUOREL' open 'https://example.com' 2>$PW_ROOT/err && grep -q 'not a link command' $PW_ROOT/err"

# Another tool's change is adopted: wpctl's 0.5 is linear 0.125, which is 35 %.
pw_check "wpctl" wpctl set-volume "$(pw_stream_id org.example.A)" 0.5
pw_eventually "adopted into the state" is org.example.A volume 35

# Output moves: A to the second sink and back.
pw_check "output link" "$QUOREL" open 'quorel://output?app=org.example.A&device=Second%20sink'
pw_check "unknown device" sh -c "! '$QUOREL' open 'quorel://output?app=org.example.A&device=Nowhere' 2>$PW_ROOT/err && grep -q 'unknown output device: Nowhere' $PW_ROOT/err"
pw_eventually "A linked to the second sink" pw_linked org.example.A second_sink
pw_record "$PW_ROOT/moved.wav" 1.5 second_sink
pw_check "A plays on the second sink" level_between "$PW_ROOT/moved.wav" 440 -33 -27
pw_check "B stays on the first" level_between "$PW_ROOT/moved.wav" 1000 -200 -70
pw_check "output back" "$QUOREL" open 'quorel://output?app=org.example.A'
pw_eventually "A linked to test_sink again" pw_linked org.example.A test_sink
pw_record "$PW_ROOT/back.wav" 1.5
pw_check "A is back on test_sink" level_between "$PW_ROOT/back.wav" 440 -33 -27

# The default output, as wpctl set-default does it.
pw_check "mac-output link" "$QUOREL" open 'quorel://mac-output?device=Second%20sink'
pw_eventually "the default output moved" sh -c "$(declare -f mixer_state); mixer_state | grep -q '\"output\":\"Second sink\"'"
pw_check "configured default" sh -c "pw-metadata -n default 0 default.configured.audio.sink | grep -q second_sink"
"$QUOREL" open 'quorel://mac-output?device=test_sink' >/dev/null

# The microphone: the default source's mute.
pw_check "mic link" "$QUOREL" open 'quorel://mic'
pw_eventually "mic muted in the state" sh -c "$(declare -f mixer_state); mixer_state | grep -q '\"micMuted\":true'"

# The mixer stops: the streams keep playing; started again, it applies the saved settings.
pw_check "mixer stops cleanly" mixer_stop TERM
pw_check "and takes its state with it" sh -c "! ls '$XDG_DATA_HOME'/*/state.json 2>/dev/null"
pw_record "$PW_ROOT/stopped.wav" 1.5
pw_check "A still plays" level_between "$PW_ROOT/stopped.wav" 440 -33 -27
mixer_start || exit 1
pw_play org.example.A 440 3600 Alpha
# The volumes of A's streams on the square-law percent scale, e.g. "35 35".
a_percents() {
  pw-dump | python3 -c '
import json, math, sys
print(" ".join(str(round(100 * math.sqrt(p["channelVolumes"][0])))
               for o in json.load(sys.stdin)
               for p in ((o.get("info") or {}).get("params") or {}).get("Props", [])
               if ((o.get("info") or {}).get("props") or {}).get("application.id") == "org.example.A"
               and "channelVolumes" in p))'
}
all_a_at() { [ "$(a_percents)" = "$1 $1" ]; }
pw_eventually "both streams of A at 35 % (the new one after its restored volume)" all_a_at 35

# A hand edit of the configuration is followed; one that does not decode is reported and kept.
config=$XDG_CONFIG_HOME/quorel/config.json
python3 - "$config" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
c["apps"]["org.example.A"]["volume"] = 20
json.dump(c, open(sys.argv[1] + ".new", "w"))
PY
mv "$config.new" "$config"
pw_eventually "the edit reaches the streams" all_a_at 20
printf '{"apps":{"org.example.A":{"volume":"loud"}}}' > "$config.new" && mv "$config.new" "$config"
pw_eventually "a bad edit is reported with its path" mixer_logged 'apps["org.example.A"].volume: expected an integer'
pw_check "the mixer still answers" "$QUOREL" open 'quorel://volume?app=org.example.B&value=80'
pw_check "the bad file is left alone" grep -q loud "$config"
pw_check "the running settings stay" all_a_at 20

# A crash (SIGKILL) leaves the streams playing, and a new mixer starts over the stale socket.
mixer_stop KILL
pw_record "$PW_ROOT/crashed.wav" 1.5
pw_check "A plays after the crash" level_between "$PW_ROOT/crashed.wav" 440 -60 -20
mixer_start || exit 1
pw_check "status after the crash" "$QUOREL" mixer status
pw_check "mixer stops cleanly again" mixer_stop TERM
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; cat "$PW_ROOT/mixer.log"; }
pw_finish
