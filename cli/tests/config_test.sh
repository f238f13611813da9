#!/usr/bin/env bash
# quorel config check and quorel config get.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

fresh=$(cat <<'JSON'
{
  "apps": {},
  "profiles": [],
  "rules": [],
  "ducking": true,
  "duckLevel": 30,
  "keyMode": "withOption",
  "keyStep": 6,
  "remember": true,
  "swipe": true,
  "quiet": {
    "enabled": false,
    "start": 1320,
    "end": 420,
    "cap": 40
  },
  "hearing": false,
  "remote": false,
  "remoteToken": "",
  "systemEQ": [
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0
  ],
  "systemEQPreset": "Flat",
  "softwareVolumes": {},
  "softwareMuted": [],
  "pinned": [],
  "pinMic": false
}
JSON
)
echo '{}' > "$tmp/empty.json"
expect "check fills in defaults" 0 "$fresh" -- "$QUOREL" config check "$tmp/empty.json"
expect "check stdin" 0 "$fresh" -- sh -c "echo '{\"unknown\":1}' | \"$QUOREL\" config check -"

# The token is a secret: hidden unless asked for, and never replaced by a usable value.
echo '{"remote":true,"remoteToken":"s3cret"}' > "$tmp/token.json"
"$QUOREL" config check "$tmp/token.json" > "$tmp/out" 2> "$tmp/err"
expect "check hides the token" 1 "" -- grep s3cret "$tmp/out" "$tmp/err"
expect "check hidden token is empty" 0 '  "remoteToken": "",' -- grep '"remoteToken"' "$tmp/out"
expect "check --show-token" 0 '  "remoteToken": "s3cret",' -- sh -c "\"$QUOREL\" config check --show-token \"$tmp/token.json\" | grep '\"remoteToken\"'"

echo '{"keyMode":"sometimes"}' > "$tmp/bad.json"
expect "check bad keyMode" 1 "" -- "$QUOREL" config check "$tmp/bad.json"
expect_err "check error path" "quorel: config check: $tmp/bad.json: keyMode: expected \"off\", \"withOption\" or \"always\", got \"sometimes\""
echo '{"apps":{"com.x":{"volume":1.5}}}' > "$tmp/bad2.json"
expect "check nested error" 1 "" -- "$QUOREL" config check "$tmp/bad2.json"
expect_err "check nested path" 'apps["com.x"].volume: expected an integer, got 1.5'
expect "check missing file" 1 "" -- "$QUOREL" config check "$tmp/none.json"
expect_err "check missing message" "No such file or directory"
expect "check no file" 2 "" -- "$QUOREL" config check

cat > "$tmp/apps.json" <<'JSON'
{"apps": {"com.apple.Music": {"volume": 350, "muted": true, "eq": [1, 2]}, "caf\u00e9": {"mono": true}}}
JSON
expect "get stored" 0 '{"volume":350,"muted":true,"alsoOutputUIDs":[],"balance":0,"mono":false,"eqPreset":"Flat","eq":[0,0,0,0,0,0,0,0,0,0],"autoLevel":false,"spikeGuard":false}' -- \
  "$QUOREL" config get "$tmp/apps.json" com.apple.Music
expect_err "get warns of the short list with its path" \
  'apps["com.apple.Music"].eq: expected 10 gains in dB, got 2; the gains are flat until it is fixed'
echo '{"apps":{"a":{"eqPreset":"Bass boost"}},"systemEQPreset":"Voice","quiet":{"start":"22:30"}}' > "$tmp/preset.json"
expect "a preset name alone gives its gains" 0 '[6,5,4,2,0,0,0,0,0,0]' -- \
  sh -c "'$QUOREL' config get '$tmp/preset.json' a | grep -o '\"eq\":\[[^]]*\]' | cut -d: -f2"
expect "the system preset alone too, and HH:MM as minutes" 0 '[-6,-5,-3,-1,1,3,4,3,1,0] 1350' -- \
  python3 -c "import json, subprocess, sys; c = json.loads(subprocess.run([sys.argv[1], 'config', 'check', sys.argv[2]], capture_output=True, text=True).stdout); print(json.dumps(c['systemEQ'], separators=(',', ':')), c['quiet']['start'])" "$QUOREL" "$tmp/preset.json"
echo '{"quiet":{"start":"25:00"}}' > "$tmp/late.json"
expect "a time that is no time" 1 "" -- "$QUOREL" config check "$tmp/late.json"
expect_err "named with its path" 'quiet.start: expected minutes since midnight or a time "HH:MM" from 00:00 to 23:59, got "25:00"'
expect "the reference as the man page" 0 "" -- sh -c "'$QUOREL' config reference --man | cmp -s - '$(dirname "$0")/../../docs/quorel-config.5'"
expect "get absent gives defaults" 0 '{"volume":100,"muted":false,"alsoOutputUIDs":[],"balance":0,"mono":false,"eqPreset":"Flat","eq":[0,0,0,0,0,0,0,0,0,0],"autoLevel":false,"spikeGuard":false}' -- \
  "$QUOREL" config get "$tmp/apps.json" com.apple.music
expect "get canonically equal key" 0 "true" -- sh -c "\"$QUOREL\" config get \"$tmp/apps.json\" \$(printf 'cafe\\314\\201') | grep -o '\"mono\":true' | cut -d: -f2"
expect "get bad document" 1 "" -- "$QUOREL" config get "$tmp/bad.json" com.x
expect_err "get error path" "keyMode: expected"
expect "get no app" 2 "" -- "$QUOREL" config get "$tmp/apps.json"
finish
