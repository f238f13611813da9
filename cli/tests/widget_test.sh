#!/usr/bin/env bash
# quorel widget render and serve (the server on loopback only).
QUOREL=$1
source "$(dirname "$0")/lib.sh"

cat > "$tmp/state.json" <<'JSON'
{"apps":[{"id":"org.example.player","name":"Player","volume":40,"muted":false,"playing":true}],
 "output":"Desk speakers","outputs":[],"macVolume":30,"micMuted":false,"profiles":[],"sleepMinutesLeft":0,"quiet":false}
JSON
printf '{"apps":[],"output":"O","outputs":[],"macVolume":1,"micMuted":false,"profiles":[],"sleepMinutesLeft":0}' > "$tmp/bad.json"
# No container state for these tests.
export XDG_DATA_HOME="$tmp/data"

expect "render text placeholder" 0 "$(cat <<'TEXT'
╭──────────────────────────╮
│ quorel               64% │
│ AirPods Pro              │
│ Music                72% │
│ ████████▋░░░░░░░░░░░░░░░ │
│ Chrome              100% │
│ ████████████░░░░░░░░░░░░ │
╰──────────────────────────╯
TEXT
)" -- "$QUOREL" widget render --family small --format text --request placeholder

# The view model as JSON: which state each request shows (count of texts equal to $1).
shows() { local want=$1; shift; "$QUOREL" widget render --format json "$@" | grep -o "\"text\":\"$want\"" | wc -l; }
expect "timeline with state" 0 1 -- shows "Desk speakers" --state "$tmp/state.json"
expect "snapshot with state" 0 1 -- shows "Desk speakers" --request snapshot --state "$tmp/state.json"
expect "preview snapshot" 0 1 -- shows "AirPods Pro" --request snapshot --preview --state "$tmp/state.json"
expect "timeline, no container file" 0 1 -- shows "Open Quorel to see your mix here."
expect "timeline, state from stdin" 0 1 -- sh -c "\"$QUOREL\" widget render --format json --state - < \"$tmp/state.json\" | grep -c 'Desk speakers'"
expect "timeline, bad file" 0 1 -- shows "Open Quorel to see your mix here." --state "$tmp/bad.json"
expect_err "bad file warning" "quorel: warning: widget render: $tmp/bad.json: quiet: required key is missing"
expect "snapshot, bad file" 0 1 -- shows "AirPods Pro" --request snapshot --state "$tmp/bad.json"
expect "snapshot, missing file" 0 1 -- shows "AirPods Pro" --request snapshot --state "$tmp/none.json"
expect_err "missing file warning" "quorel: warning: widget render: $tmp/none.json: No such file or directory"
mkfifo "$tmp/fifo.json"
expect "timeline, a FIFO (no stall)" 0 1 -- timeout 10 sh -c "\"$QUOREL\" widget render --format json --state \"$tmp/fifo.json\" | grep -c 'Open Quorel'"
expect_err "FIFO warning" "quorel: warning: widget render: $tmp/fifo.json: not a regular file"
# Colours only for terminals that want them: NO_COLOR and TERM=dumb give plain text (script(1)
# gives the renderer a terminal).
look() {
  if script -qec "env $1 '$QUOREL' widget render --format text --request placeholder" /dev/null | grep -q $'\e\\['; then
    echo styled
  else
    echo plain
  fi
}
if command -v script >/dev/null; then
  expect "terminal: colours" 0 styled -- look TERM=xterm
  expect "NO_COLOR: plain" 0 plain -- look "TERM=xterm NO_COLOR=1"
  expect "TERM=dumb: plain" 0 plain -- look TERM=dumb
fi
expect "html page" 0 1 -- sh -c "\"$QUOREL\" widget render --family large --state \"$tmp/state.json\" | grep -c 'data-family=\"large\"'"
expect "bad family" 2 "" -- "$QUOREL" widget render --family huge
expect_err "bad family message" 'quorel: widget render: --family: expected "small", "medium" or "large", got "huge"'
expect "family names as the host spells them" 2 "" -- "$QUOREL" widget render --family Large
expect "bad format" 2 "" -- "$QUOREL" widget render --format pdf

# The host: a free port, one page, a clean stop on SIGTERM.
"$QUOREL" widget serve --port 0 --state "$tmp/state.json" > "$tmp/serve.out" 2> "$tmp/serve.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do grep -q 'http://' "$tmp/serve.out" && break; sleep 0.1; done
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$tmp/serve.out" | head -1)
port=${url##*:}
port=${port%/}
# One request over bash's /dev/tcp; prints the whole response.
page() {
  bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n" "$2" "$1" >&3 && cat <&3' _ "$port" "$1"
}
expect "serve prints its URL" 0 "yes" -- sh -c "[ -n '$port' ] && echo yes"
expect "serve page" 0 1 -- sh -c "$(declare -f page); port=$port; page '/?family=small' | grep -c 'Desk speakers'"
expect "serve 404" 0 "HTTP/1.1 404 Not Found" -- sh -c "$(declare -f page); port=$port; page /nope | head -1 | tr -d '\r'"
expect "serve on a used port" 1 "" -- timeout 10 "$QUOREL" widget serve --port "$port" --address 127.0.0.1
expect_err "used port message" "quorel: widget serve: cannot listen on 127.0.0.1 port $port"
kill -TERM "$pid"
wait "$pid"
expect "serve stops on SIGTERM" 0 "0" -- echo $?
expect "serve says it stopped" 0 "Quorel widget host: stopped" -- tail -1 "$tmp/serve.out"

expect "serve bad address" 1 "" -- timeout 10 "$QUOREL" widget serve --address nowhere.invalid --port 0
expect_err "bad address message" "quorel: widget serve: cannot listen on nowhere.invalid: not an IP address, and the name does not resolve"
expect "serve bad port" 2 "" -- "$QUOREL" widget serve --port 65536
expect_err "bad port message" 'quorel: widget serve: --port: expected a whole number from 0 to 65535, got "65536"'

# Names that resolve to loopback are taken, without the warning; a stop on SIGINT.
for address in localhost 127.0.0.1 ::1; do
  "$QUOREL" widget serve --address "$address" --port 0 --state "$tmp/state.json" > "$tmp/named.out" 2> "$tmp/named.err" &
  named=$!
  for _ in $(seq 100); do grep -q 'http://' "$tmp/named.out" && break; sleep 0.1; done
  kill -INT "$named"
  wait "$named"
  expect "serve on $address: listening" 0 1 -- grep -c 'http://\(127\.0\.0\.1\|\[::1\]\):[0-9]*/' "$tmp/named.out"
  expect "serve on $address: no warning" 0 "" -- cat "$tmp/named.err"
done
finish
