#!/usr/bin/env bash
# The configuration file against live streams: a file that does not decode at start leaves every
# stream as another tool set it (no default settings applied), is reported with its JSON path and
# is followed once fixed; a link and a hand edit within the save delay both survive.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
# has SETTING_PYTHON: the file holds a configuration where the expression (c is the document) holds.
has() { python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$config" "$1"; }

pw_play org.example.A 440
pw_play org.example.B 660
pw_eventually "A and B play" sh -c "$(declare -f pw_props); [ -n \"\$(pw_props org.example.A)\" ] && [ -n \"\$(pw_props org.example.B)\" ]"
sleep 0.5
# Another tool sets A to linear 0.3 and mutes B.
pw-cli set-param "$(pw_stream_id org.example.A)" Props '{ channelVolumes: [ 0.3, 0.3 ] }' >/dev/null
wpctl set-mute "$(pw_stream_id org.example.B)" 1
pw_eventually "A at 0.3 by another tool" props_are org.example.A "0.3 false"
pw_eventually "B muted by another tool" props_are org.example.B "1 true"

broken='{"apps":{"org.example.A":{"volume":"loud"}}}'
echo "$broken" > "$config"
mixer_start || exit 1
pw_check "the log names the JSON path" mixer_logged 'apps["org.example.A"].volume: expected an integer'
sleep 2
pw_check "A's volume stays as the other tool set it" props_are org.example.A "0.3 false"
pw_check "B stays muted" props_are org.example.B "1 true"
pw_check "a link is refused while the file is broken" sh -c "! '$QUOREL' open 'quorel://volume?app=org.example.A&value=50' 2>/dev/null"
pw_check "the status says why" sh -c "'$QUOREL' mixer status | grep -q 'every stream is left as it is'"
pw_check "the file is left as it is" [ "$(cat "$config")" = "$broken" ]

# Fixed: its settings apply at once.
echo '{"apps":{"org.example.A":{"volume":50}}}' > "$config.new" && mv "$config.new" "$config"
pw_eventually "the fixed file applies: A at 50 %" props_are org.example.A "0.25 false"

# A link and, within the save delay, a hand edit made from the file as it was: both survive.
pw_check "volume link" "$QUOREL" open 'quorel://volume?app=org.example.A&value=40'
python3 - "$config" <<'PY'
import json, os, sys
path = sys.argv[1]
c = json.load(open(path))
c["apps"].setdefault("org.example.B", {})["muted"] = True
json.dump(c, open(path + ".new", "w"))
os.replace(path + ".new", path)
PY
pw_eventually "the file has the link and the edit" has 'c["apps"]["org.example.A"]["volume"] == 40 and c["apps"]["org.example.B"]["muted"]'
sleep 1
pw_check "still both a second later" has 'c["apps"]["org.example.A"]["volume"] == 40 and c["apps"]["org.example.B"]["muted"]'
pw_check "A plays at 40 %" props_are org.example.A "0.16 false"
pw_check "B muted by the edit" props_are org.example.B "1 true"

pw_check "mixer stops cleanly" mixer_stop TERM
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; tail -50 "$PW_ROOT/mixer.log"; }
pw_finish
