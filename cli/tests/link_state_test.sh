#!/usr/bin/env bash
# quorel link and quorel state check.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

expect "link set" 0 '{"command":"setVolume","app":"front","volume":200}' -- "$QUOREL" link 'quorel://volume?value=250'
expect "link quiet" 0 '{"command":"quiet"}' -- "$QUOREL" link quorel://quiet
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
  expect_err "state check trailing message $tail" "quorel: state check: $tmp/trailing.json: not valid JSON (at byte"
done
finish
