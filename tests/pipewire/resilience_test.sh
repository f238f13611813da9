#!/usr/bin/env bash
# quorel mixer when things go wrong: the sound server restarts, streams come and go by the
# dozen, peers send garbage to the control socket or hold connections open.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
echo '{"apps":{"org.example.A":{"volume":50}}}' > "$XDG_CONFIG_HOME/quorel/config.json"
mixer_start || exit 1

is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$MIXER_PID/status"; }
streams_listed() { [ "$("$QUOREL" mixer status --json | python3 -c 'import json,sys; print(sum(len(a["streams"]) for a in json.load(sys.stdin)["applications"]))')" = "$1" ]; }

pw_play org.example.A 440
pw_eventually "A at 50 %" props_are org.example.A "0.25 false"

# The sound server restarts: the mixer reconnects and applies the settings to the new streams.
pw_stop_server
pw_eventually "the loss is noticed" mixer_logged "lost the sound server"
pw_eventually "no applications while it is gone" is org.example.A playing absent
pw_start_server || exit 1
pw_eventually "reconnected" sh -c "[ \$(grep -c 'connected to the sound server' '$PW_ROOT/mixer.log') -ge 2 ]"
pw_play org.example.A 440
pw_eventually "A listed again" is org.example.A playing true
pw_eventually "A's new stream at 50 %" props_are org.example.A "0.25 false"

# 50 streams a second for four seconds, each playing a twentieth of a second.
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/blip.wav" synth 0.05 sine 880 vol 0.1
before=$(rss_kib)
churn=()
for i in $(seq 200); do
  # Bounded: a player the session manager never links would otherwise keep the test waiting.
  timeout -k 2 20 pw-play -P "{ application.id = \"org.example.Churn$((i % 10))\" }" "$PW_ROOT/blip.wav" 2>/dev/null &
  churn+=($!)
  sleep 0.02
done
stuck=0
for p in "${churn[@]}"; do wait "$p" 2>/dev/null; [ $? -ge 124 ] && stuck=$((stuck + 1)); done
[ "$stuck" -gt 0 ] && echo "note: $stuck of 200 players did not finish within 20 s and were stopped"
pw_eventually "only A's stream is left" streams_listed 1
after=$(rss_kib)
echo "mixer RSS: $before KiB before 200 streams, $after KiB after"
# Under AddressSanitizer freed memory stays in quarantine; there LeakSanitizer checks at exit.
if ! ldd "$QUOREL" | grep -q libasan; then
  pw_check "no growth beyond 4 MiB" [ $((after - before)) -lt 4096 ]
fi

# Garbage on the control socket: each gets an error, the mixer keeps serving.
socket=$XDG_RUNTIME_DIR/quorel/control
# ask PYTHON_BYTES TEXT: sends the bytes (a Python expression) and a newline, checks that the
# answer line contains TEXT.
ask() {
  python3 - "$socket" "$1" "$2" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(eval(sys.argv[2]) + b"\n")
answer = s.makefile("rb").readline().decode(errors="replace")
sys.exit(0 if sys.argv[3] in answer else print("  answer: " + answer.strip()) or 1)
PY
}
pw_check "not JSON" ask 'b"hello"' '"ok":false,"error":"not JSON'
pw_check "invalid UTF-8" ask 'b"{\"link\":\"\xff\"}"' '"ok":false,"error":"not JSON'
pw_check "unknown request" ask 'b"{\"reboot\":1}"' 'unknown request'
pw_check "not a command" ask 'b"{\"link\":\"reboot\"}"' 'not a link command: quorel://reboot'
pw_check "oversized" ask 'b"x" * 100000' 'request too large'
# Forty idle connections, then a status request is still answered.
python3 - "$socket" <<'PY' &
import socket, sys, time
held = []
for _ in range(40):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
time.sleep(3)
PY
holder=$!
sleep 0.5
pw_check "answered beside idle peers" "$QUOREL" mixer status
wait "$holder"
pw_check "a link after the abuse" "$QUOREL" open 'quorel://volume?app=org.example.A&value=40'
pw_eventually "A at 40 %" props_are org.example.A "0.16 false"

pw_check "mixer stops cleanly" mixer_stop TERM
if grep -q "ERROR: \(LeakSanitizer\|AddressSanitizer\)" "$PW_ROOT/mixer.log"; then
  echo "FAIL: the sanitizers found faults"; PW_FAILURES=$((PW_FAILURES + 1))
fi
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; tail -50 "$PW_ROOT/mixer.log"; }
pw_finish
