#!/usr/bin/env bash
# quorel mixer under a storm of chain changes: an application's equaliser is switched on and off
# 1,000 times while it plays (each switch a new filter set, and a node that is asked for, given
# up and asked for again), and once the sound server is killed in the middle of it. The mixer
# keeps answering, ends with the application processed, stops cleanly, and the sanitizers (in a
# sanitizer build) report nothing.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
cat > "$XDG_CONFIG_HOME/quorel/config.json" <<'JSON'
{"apps": {}, "profiles": [{"name": "On", "apps": {"org.example.A": {"eq": [0, 0, 0, 0, 0, -12, 0, 0, 0, 0]}}},
                          {"name": "Off", "apps": {}}]}
JSON
mixer_start || exit 1
pw_play org.example.A 440
a_playing() { [ "$(mixer_app org.example.A playing)" = true ]; }
pw_eventually "A listed" a_playing

# toggle FROM COUNT: sends COUNT profile switches over the control socket, On and Off in turn
# (starting with On when FROM is even); fails when the mixer stops answering.
toggle() {
  python3 - "$XDG_RUNTIME_DIR/quorel/control" "$1" "$2" <<'PY'
import json, socket, sys
path, start, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(path)
answers = s.makefile("rb")
for i in range(start, start + count):
    s.sendall(json.dumps({"link": "profile?name=" + ("On" if i % 2 == 0 else "Off")}).encode() + b"\n")
    answer = json.loads(answers.readline())
    if not answer.get("ok"):
        sys.exit("switch %d: %s" % (i, answer))
PY
}
mixer_alive() { kill -0 "$MIXER_PID" 2>/dev/null; }

pw_check "400 switches while A plays" toggle 0 400
sleep 1
# The sound server dies in the middle of the switching, and comes back.
toggle 400 200 &
toggler=$!
sleep 0.3
pw_stop_server
wait "$toggler"
pw_check "the mixer outlives the sound server" mixer_alive
pw_start_server || exit 1
pw_eventually "reconnected" sh -c "[ \$(grep -c 'connected to the sound server' '$PW_ROOT/mixer.log') -ge 2 ]"
pw_play org.example.A 440
pw_check "400 more switches after the restart" toggle 600 400
# The last switch was Off (999 is odd): one more, On, and A plays through its node.
pw_check "the last switch" toggle 0 1
pw_eventually "A processed in the end" pw_linked org.example.A quorel.app.org.example.A
pw_check "the mixer answers" sh -c "\"$QUOREL\" mixer status >/dev/null"

pw_check "mixer stops cleanly" mixer_stop TERM
if grep -q "ERROR: \(LeakSanitizer\|AddressSanitizer\|ThreadSanitizer\)\|runtime error:" "$PW_ROOT/mixer.log"; then
  echo "FAIL: the sanitizers found faults"; PW_FAILURES=$((PW_FAILURES + 1))
fi
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; tail -50 "$PW_ROOT/mixer.log"; }
pw_finish
