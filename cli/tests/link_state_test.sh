#!/usr/bin/env bash
# quorel link and quorel state check.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

expect "link set" 0 '{"command":"setVolume","app":"front","volume":200}' -- "$QUOREL" link 'quorel://volume?value=250'
expect "link quiet" 0 '{"command":"quiet"}' -- "$QUOREL" link quorel://quiet
expect "link with a space in a name" 0 '{"command":"output","app":"Web Browser","device":"USB DAC"}' -- "$QUOREL" link 'quorel://output?app=Web Browser&device=USB DAC'
expect "link several, one bad" 1 $'{"command":"mic"}\n{"command":"sleep","minutes":30}' -- \
  "$QUOREL" link quorel://mic quorel://reboot quorel://sleep
expect_err "link bad message" "quorel: not a link command: quorel://reboot"
expect "link no args" 2 "" -- "$QUOREL" link
# Addresses that are not RFC 3986 (a port of letters) are no commands; a port of digits is ignored.
for url in 'quorel://mute:abc?app=x' 'quorel://volume:9x?value=5'; do
  expect "link not RFC 3986: $url" 1 "" -- "$QUOREL" link "$url"
  expect_err "link not RFC 3986 message: $url" "quorel: not a link command: $url"
done
expect "link with a port" 0 '{"command":"mute","app":"x","state":true}' -- "$QUOREL" link 'quorel://mute:80?app=x'
# What is wrong with a link: warnings beside a command, the reasons beside no command.
expect "link unknown parameter" 0 '{"command":"quiet"}' -- "$QUOREL" link 'quorel://quiet?state=on'
expect_err "unknown parameter warning" 'quorel: warning: link: quorel://quiet?state=on: unknown parameter "state", accepted: value'
expect "link value not taken" 0 '{"command":"mute","app":"x"}' -- "$QUOREL" link 'quorel://mute?app=x&value=maybe'
expect_err "value warning" 'quorel: warning: link: quorel://mute?app=x&value=maybe: value="maybe" is not accepted; accepted: on or off'
expect "link missing parameter" 1 "" -- "$QUOREL" link 'quorel://volume?app=Radio'
expect_err "missing parameter reason" "quorel: not a link command: quorel://volume?app=Radio: missing parameter value (0–200)"
expect "link unknown command" 1 "" -- "$QUOREL" link 'quorel://volum?value=5'
expect_err "unknown command reason" 'quorel: not a link command: quorel://volum?value=5: unknown command "volum" (did you mean "volume"?); the commands are volume, up, down'
expect "link default-output" 0 '{"command":"macOutput","device":"alsa_output.usb"}' -- "$QUOREL" link 'quorel://default-output?device=alsa_output.usb'
expect "link clean, no warning" 0 '{"command":"sleep","minutes":45}' -- "$QUOREL" link 'quorel://sleep?minutes=45'
cp "$tmp/err" "$tmp/clean.err"
expect "no warning" 0 "" -- cat "$tmp/clean.err"
expect "link help lists the commands" 0 "  default-output?device=D (also mac-output, macoutput): macOutput(D)" -- \
  sh -c "'$QUOREL' link --help | grep -F 'default-output?device=D'"
expect "open help lists the commands" 0 1 -- sh -c "'$QUOREL' open --help | grep -c '^  quiet?value=W'"
expect "links man page" 0 '.TH QUOREL\-LINKS 7' -- sh -c "'$QUOREL' __manual --links | head -1 | cut -d' ' -f1-3"

cat > "$tmp/state.json" <<'JSON'
{"quiet": false, "apps": [{"id": "a", "name": "A", "volume": 1.0, "muted": false, "playing": true}],
 "output": "O", "outputs": ["O"], "macVolume": 5, "micMuted": false, "profiles": [], "activeProfile": null,
 "sleepMinutesLeft": 0}
JSON
expect "state check" 0 '{"apps":[{"id":"a","name":"A","volume":1,"muted":false,"playing":true}],"output":"O","outputs":["O"],"macVolume":5,"micMuted":false,"profiles":[],"sleepMinutesLeft":0,"quiet":false}' -- \
  "$QUOREL" state check "$tmp/state.json"
expect "state check stdin" 0 "$("$QUOREL" state check "$tmp/state.json")" -- sh -c "\"$QUOREL\" state check - < \"$tmp/state.json\""
printf '{"apps":[{"id":"a"}]}' > "$tmp/bad.json"
expect "state check bad" 1 "" -- "$QUOREL" state check "$tmp/bad.json"
expect_err "state check path" "quorel: state check: $tmp/bad.json: apps[0].name: required key is missing"
expect "state check bad stdin" 1 "" -- sh -c "\"$QUOREL\" state check - < \"$tmp/bad.json\""
expect_err "state check stdin named" "quorel: state check: standard input: apps[0].name: required key is missing"
expect "state check missing file" 1 "" -- "$QUOREL" state check "$tmp/none.json"
expect_err "state check missing message" "No such file or directory"
# Bytes after the document, a NUL byte included, fail the document.
for tail in '\000' '\000{"junk' ' {}' 'x'; do
  { cat "$tmp/state.json"; printf "$tail"; } > "$tmp/trailing.json"
  expect "state check trailing $tail" 1 "" -- "$QUOREL" state check "$tmp/trailing.json"
  expect_err "state check trailing message $tail" "quorel: state check: $tmp/trailing.json: not valid JSON at line "
done
finish
