#!/usr/bin/env bash
# The everyday commands against the real mixer on a private PipeWire: names in any case and
# descriptions with spaces as typed, the refusals with the near or existing names, profiles,
# device rules changed field by field, a status-bar line followed through a change, and the
# mixer's log of a volume adopted from another tool.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_add_sink second_sink "Second sink"
pw_start || exit 1
mixer_start || exit 1

is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
# A before B: the mixer lists applications in the order their streams appeared, and the
# refusals below quote that order.
pw_play org.example.A 440 3600 Alpha
pw_eventually "Alpha listed" is org.example.A name Alpha
pw_play org.example.B 1000 3600 Beta
config_has() {  # PYTHON-EXPRESSION over the configuration document c
  python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$XDG_CONFIG_HOME/quorel/config.json" "$1" 2>/dev/null
}

pw_eventually "both applications listed" is org.example.B name Beta
pw_eventually "Alpha listed" is org.example.A name Alpha

# Names as people type them.
pw_check "volume by name in another case" "$QUOREL" volume alpha 50
pw_eventually "Alpha at 50" is org.example.A volume 50
pw_check "a step down" "$QUOREL" volume Alpha -10
pw_eventually "Alpha at 40" is org.example.A volume 40
pw_check "mute by id" "$QUOREL" mute org.example.B
pw_eventually "Beta muted" is org.example.B muted true
pw_check "unmute" "$QUOREL" unmute BETA
pw_eventually "Beta unmuted" is org.example.B muted false
pw_check "output by description with a space, another case" "$QUOREL" output Alpha "second SINK"
pw_eventually "Alpha on the second sink" pw_linked org.example.A second_sink
pw_check "output back to the default" "$QUOREL" output Alpha default
pw_eventually "Alpha on test_sink again" pw_linked org.example.A test_sink

# Refusals: the near names, else all of them; link and command say the same.
pw_says "unknown output" 1 'quorel: output: unknown output device: Headphones — outputs are: "Test sink" (test_sink), "Second sink" (second_sink)' \
  "$QUOREL" output Alpha Headphones
pw_says "unknown output by link" 1 'unknown output device: Headphones — outputs are: "Test sink" (test_sink), "Second sink" (second_sink)' \
  "$QUOREL" open 'quorel://output?app=Alpha&device=Headphones'
pw_says "output misspelt" 1 'quorel: default-output: unknown output device: Secnd sink — did you mean "Second sink" (second_sink)?' \
  "$QUOREL" default-output "Secnd sink"
pw_says "application misspelt" 1 'quorel: volume: unknown application: Alhpa — did you mean "Alpha" (org.example.A)?' \
  "$QUOREL" volume Alhpa 50
pw_says "application unknown" 1 'unknown application: Radio — applications are: "Alpha" (org.example.A), "Beta" (org.example.B)' \
  "$QUOREL" mute Radio
pw_says "no profile yet" 1 'quorel: profile apply: unknown profile: Night — no profile is saved (save one with: quorel profile save NAME)' \
  "$QUOREL" profile apply Night
pw_says "token with the remote interface off" 0 "turn it on with: quorel remote on (or \"remote\": true in $XDG_CONFIG_HOME/quorel/config.json)" \
  "$QUOREL" mixer token

# Profiles, in any case.
pw_check "profile save" "$QUOREL" profile save Night
pw_check "profile list" sh -c "'$QUOREL' profile list | grep -qx '\\* Night'"
pw_check "volume away from the profile" "$QUOREL" volume Alpha 90
pw_eventually "Alpha at 90" is org.example.A volume 90
pw_check "profile apply in another case" sh -c "'$QUOREL' profile apply night | grep -qx 'profile Night'"
pw_eventually "the profile's volume back" is org.example.A volume 40
pw_says "profile misspelt" 1 'quorel: profile apply: unknown profile: Nigth — did you mean "Night"?' "$QUOREL" profile apply Nigth

# A device rule changed one field at a time.
pw_check "rule" "$QUOREL" rule "second sink" --max-volume 60
pw_check "correction" "$QUOREL" correction "Second sink" none
pw_eventually "the rule keeps both" config_has \
  '[r for r in c["rules"] if r["deviceUID"] == "second_sink" and r.get("maxVolume") == 60 and r.get("headphone") == ""]'
pw_check "ceiling off" "$QUOREL" rule second_sink --max-volume off
pw_eventually "the rule keeps the correction alone" config_has \
  '[r for r in c["rules"] if r["deviceUID"] == "second_sink" and "maxVolume" not in r and r.get("headphone") == ""]'
pw_says "unknown model" 1 'did you mean Sennheiser HD 600?' "$QUOREL" correction "Second sink" "HD 6000"
pw_check "mono on" "$QUOREL" mono Alpha on
pw_eventually "mono kept" config_has 'c["apps"]["org.example.A"].get("mono") is True'
pw_check "eq preset in any case" "$QUOREL" eq Alpha --preset "bass BOOST"
pw_eventually "preset and its gains" config_has \
  'c["apps"]["org.example.A"]["eqPreset"] == "Bass boost" and c["apps"]["org.example.A"]["eq"][0] == 6'

# A status-bar line followed through changes of the front application (the one whose stream
# started last) and the sleep timer.
"$QUOREL" mixer status --format i3blocks --follow > "$PW_ROOT/follow" 2>&1 &
follower=$!
PW_PIDS+=("$follower")
first=$("$QUOREL" mixer status --format i3blocks | head -n 1)
pw_check "a front application in the line" sh -c "echo '$first' | grep -Eq '^(Alpha|Beta) [0-9]+%\$'"
pw_eventually "the first line" grep -qxF "$first" "$PW_ROOT/follow"
pw_check "a change" "$QUOREL" volume front 30
pw_eventually "a line for the change" grep -Eqx '(Alpha|Beta) 30%' "$PW_ROOT/follow"
pw_check "sleep" "$QUOREL" sleep 20
pw_eventually "a line for the timer" grep -Eqx '(Alpha|Beta) 30% · sleep (19|20) min' "$PW_ROOT/follow"
pw_check "sleep off" "$QUOREL" sleep off
kill "$follower"
wait "$follower" 2>/dev/null

# Another tool's volume is adopted and logged.
pw_check "wpctl" wpctl set-volume "$(pw_stream_id org.example.B)" 0.5
pw_eventually "adopted" is org.example.B volume 35
pw_eventually "logged" mixer_logged "adopted from another tool: Beta volume 35%"
pw_finish
