#!/usr/bin/env bash
# Asking the mixer (status, token, open) against a stand-in mixer on the control socket that gives
# set answers: what each command prints for a refusal, an answer that is not the protocol's, a
# connection closed without an answer, and the not-running message for a socket nobody serves.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_STATE_HOME=
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR/quorel"
socket=$XDG_RUNTIME_DIR/quorel/control

# serve ANSWER…: answers the next connections, one each, with these lines ("" closes it without
# an answer), then ends; the requests it read go to $tmp/requests.
serve() {
  rm -f "$socket" "$tmp/requests"
  python3 - "$socket" "$tmp/requests" "$@" <<'PY' &
import socket, sys
path, log, answers = sys.argv[1], sys.argv[2], sys.argv[3:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(len(answers))
with open(log, "w") as requests:
    for answer in answers:
        c, _ = s.accept()
        line = b""
        while not line.endswith(b"\n"):
            chunk = c.recv(4096)
            if not chunk:
                break
            line += chunk
        requests.write(line.decode())
        requests.flush()
        if answer:
            c.sendall(answer.encode() + b"\n")
        c.close()
PY
  server=$!
  for _ in $(seq 100); do [ -S "$socket" ] && return; sleep 0.05; done
  echo "FAIL: the stand-in mixer did not start"
  failures=$((failures + 1))
}

serve '{"ok":true,"message":"muted org.example.A"}' '{"ok":false,"error":"unknown application: org.example.B"}' \
  'not json' '{"ok":true}'
expect "open, answers in order" 1 "muted org.example.A
done" -- "$QUOREL" open 'quorel://mute?app=org.example.A' 'quorel://mute?app=org.example.B' \
  'quorel://mic' 'quorel://sleep'
expect_err "refusal names the link" "quorel: open: quorel://mute?app=org.example.B: unknown application: org.example.B"
expect_err "unexpected answer names the link" "quorel: open: quorel://mic: unexpected answer: not json"
wait "$server"
expect "requests" 0 '{"link":"mute?app=org.example.A"}
{"link":"mute?app=org.example.B"}
{"link":"mic"}
{"link":"sleep?minutes=30"}' -- cat "$tmp/requests"

serve '{"ok":false,"error":"busy"}' '{"ok":true}' '[1]' ''
expect "status refused" 1 "" -- "$QUOREL" mixer status
expect_err "status refusal message" "quorel: mixer status: busy"
expect "status without a status" 1 "" -- "$QUOREL" mixer status --json
expect_err "status without a status message" 'quorel: mixer status: unexpected answer (status: required key is missing): {"ok":true}'
expect "token, not an object" 1 "" -- "$QUOREL" mixer token
expect_err "token answer message" "quorel: mixer token: unexpected answer: [1]"
expect "token, closed" 1 "" -- "$QUOREL" mixer token
expect_err "closed message" "quorel: mixer token: $socket: the mixer closed the connection without an answer"
wait "$server"

# Extra fields of a kind the command does not expect are left alone.
serve '{"ok":true,"token":"abc","remote":true,"warning":5}' '{"ok":true,"message":7}'
expect "token, odd warning" 0 "abc" -- "$QUOREL" mixer token
expect "open, odd message" 0 "done" -- "$QUOREL" open 'quorel://mic'
wait "$server"

# A socket file that nobody serves any more.
expect "status, stale socket" 1 "" -- "$QUOREL" mixer status
expect_err "stale socket message" "quorel: mixer status: no mixer is running (nothing answers on $socket); start it with 'quorel mixer'"
expect "tab, stale socket" 1 "" -- "$QUOREL" open --tab 3 --mute
expect_err "tab message" "quorel: open: no mixer is running (nothing answers on $socket)"
finish
