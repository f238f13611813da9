#!/usr/bin/env bash
# An imported headphone correction on a private headless PipeWire: `quorel correction 'Test sink'
# --file` with one strong filter (a 12 dB cut at 1 kHz) and a player's 1 kHz tone measured 12 dB
# lower; the status lists it; kept in a private file of its own and applied again after a
# restart, beside a damaged file that is reported and left alone; removed, and the tone back at
# full level; and the refusals: a text without a filter line, a missing file, an unknown device,
# an unknown name.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mixer_start || exit 1
folder=$XDG_DATA_HOME/quorel/corrections

level_between() {  # FILE FREQUENCY LOW HIGH
  local v
  v=$(pw_level "$1" "$2")
  pw_between "$v" "$3" "$4" || { echo "  level of $2 Hz in $(basename "$1"): $v dB, want $3 … $4" >&2; return 1; }
}
in_node() { pw_linked "$1" "quorel.app.$1"; }
not_in_node() { pw_linked "$1" test_sink; }
mixer_has() {  # PYTHON_EXPRESSION on the mixer's status `s`, with `sink` the test sink's entry
  "$QUOREL" mixer status --json | python3 -c '
import json, sys
s = json.load(sys.stdin)
sink = next(o for o in s["outputs"] if o["name"] == "test_sink")
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}
# mode_is OCTAL PATH
mode_is() { [ "$(stat -c %a "$2")" = "$1" ]; }

pw_play org.example.A 1000 3600 Alpha
pw_eventually "Alpha plays on the test sink" not_in_node org.example.A
pw_record "$PW_ROOT/before.wav" 1.5
pw_check "the tone at -12 dBFS" level_between "$PW_ROOT/before.wav" 1000 -13.5 -10.5

# Imported for the test sink: every application there goes through a node with the cut.
printf 'Preamp: 0 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1\r\nFilter 2: OFF PK Fc 200 Hz Gain 6 dB Q 1\r\n' \
  > "$PW_ROOT/My Phones.txt"
"$QUOREL" correction 'Test sink' --file "$PW_ROOT/My Phones.txt" > "$PW_ROOT/out" 2> "$PW_ROOT/err"
pw_check "imported" grep -qxF 'imported "My Phones" (preamp 0.0 dB, 1 filter); Test sink uses it' "$PW_ROOT/out"
pw_check "the switched-off line is named" grep -qF "$PW_ROOT/My Phones.txt: line 3 ignored (the filter is switched off)" "$PW_ROOT/err"
pw_eventually "Alpha plays through its node" in_node org.example.A
sleep 0.5
pw_record "$PW_ROOT/cut.wav" 1.5
pw_check "the tone 12 dB lower" level_between "$PW_ROOT/cut.wav" 1000 -25.5 -22.5
pw_check "the status lists it" mixer_has 's["corrections"] == [{"name": "My Phones", "preamp": 0, "filters": 1}]'
pw_check "the output shows it" mixer_has \
  'sink["headphone"]["source"] == "imported" and sink["headphone"]["applies"] and sink["rule"]["headphone"] == "My Phones"'
pw_check "status text" sh -c "'$QUOREL' mixer status | grep -qF 'headphone correction: My Phones (named by the device rule; imported)'"
pw_check "correction list" sh -c "[ \"\$('$QUOREL' correction list)\" = \"\$(printf 'My Phones\\t1 filter')\" ]"
pw_check "one private file" sh -c "[ \$(ls '$folder' | wc -l) = 1 ] && ls '$folder' | grep -Eqx 'my_phones-[0-9a-f]{16}\\.json'"
pw_check "the file is 0600" mode_is 600 "$folder"/my_phones-*.json
pw_check "the folder is 0700" mode_is 700 "$folder"
pw_check "the file holds the real name" grep -qF '"name": "My Phones"' "$folder"/my_phones-*.json

# Refusals: the reason and the way out, nothing changed.
printf 'Preamp: -3 dB\nFilter 1: ON PK Fc 1kHz Gain -3 dB Q 1\n' > "$PW_ROOT/none.txt"
pw_says "no filter line" 1 "quorel: correction: $PW_ROOT/none.txt holds no filter line (\"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\"); nothing imported" \
  "$QUOREL" correction 'Test sink' --file "$PW_ROOT/none.txt"
pw_says "a missing file" 1 "quorel: correction: cannot read $PW_ROOT/missing.txt: No such file or directory; nothing imported" \
  "$QUOREL" correction 'Test sink' --file "$PW_ROOT/missing.txt"
pw_says "an unknown device" 1 'quorel: correction: unknown output device: Headphones — outputs are: "Test sink" (test_sink)' \
  "$QUOREL" correction Headphones --file "$PW_ROOT/My Phones.txt" --name Other
pw_says "a built-in model's name" 1 'quorel: correction: "AKG K371" is a model of the built-in table; choose another name' \
  "$QUOREL" correction 'Test sink' --file "$PW_ROOT/My Phones.txt" --name 'akg k371'
pw_says "removing an unknown name" 1 'quorel: correction remove: unknown imported correction: My Phone — did you mean "My Phones"?' \
  "$QUOREL" correction remove 'My Phone'
pw_check "still one correction, nothing stored for the refusals" sh -c "[ \$(ls '$folder' | wc -l) = 1 ]"
pw_check "still the test sink's" mixer_has 'sink["rule"]["headphone"] == "My Phones" and len(s["corrections"]) == 1'

# A restart reads it back from its file and applies it again; a damaged file beside it is
# reported once with its path and left alone.
echo '{"name": "Broken", "preamp": ' > "$folder/broken.json"
pw_check "the mixer stops" mixer_stop TERM
mixer_start || exit 1
pw_eventually "Alpha plays through its node again" in_node org.example.A
sleep 0.5
pw_record "$PW_ROOT/restart.wav" 1.5
pw_check "still 12 dB lower after the restart" level_between "$PW_ROOT/restart.wav" 1000 -25.5 -22.5
pw_check "the damaged file reported once" sh -c "[ \$(grep -cF '$folder/broken.json: not a stored correction' '$PW_ROOT/mixer.log') = 1 ]"
pw_check "and left as it is" grep -qx '{"name": "Broken", "preamp": ' "$folder/broken.json"
pw_check "only the good one listed" mixer_has '[c["name"] for c in s["corrections"]] == ["My Phones"]'

# Removed in another case: the rule stays and applies nothing, the tone is back at full level.
"$QUOREL" correction remove 'my phones' > "$PW_ROOT/out"
pw_check "removed" grep -qxF 'removed "My Phones"; the rule of Test sink still names it and gets no correction until another is chosen (quorel correction DEVICE auto|MODEL)' "$PW_ROOT/out"
pw_eventually "Alpha plays on the sink again" not_in_node org.example.A
sleep 0.5
pw_record "$PW_ROOT/after.wav" 1.5
pw_check "the tone back at -12 dBFS" level_between "$PW_ROOT/after.wav" 1000 -13.5 -10.5
pw_check "the status lists none" mixer_has '"corrections" not in s and not sink["headphone"]["applies"]'
pw_check "and pw_says which name the rule misses" mixer_has \
  '"no built-in model or imported correction is named \"My Phones\"" in sink["headphone"]["text"]'
pw_check "its file is gone, the damaged one stays" sh -c "[ \"\$(ls '$folder')\" = broken.json ]"

if [ "$PW_FAILURES" -ne 0 ]; then
  echo "--- mixer log"; cat "$PW_ROOT/mixer.log"
fi
pw_finish
