#!/usr/bin/env bash
# quorel mixer's memory while processed streams come and go: with the hearing log on, every
# application gets a processing node. 200 short streams of 200 applications (a node made and freed
# for each), then the mixer's RSS is back within 30 MiB of where it was, and every node is gone.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
echo '{"hearing":true}' > "$XDG_CONFIG_HOME/quorel/config.json"
mixer_start || exit 1

rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$MIXER_PID/status"; }
nodes() { pw-dump 2>/dev/null | grep -c '"node.name": "quorel\.app\.'; }
nodes_are() { [ "$(nodes)" = "$1" ]; }
sox -q -n -r 48000 -c 2 -b 16 "$PW_ROOT/blip.wav" synth 0.05 sine 880 vol 0.1

# churn COUNT PREFIX: COUNT players of a twentieth of a second, twenty a second, each its own
# application; waits for all of them.
churn() {
  local i p stuck=0 players=()
  for i in $(seq "$1"); do
    # Bounded: a player the session manager never links would otherwise keep the test waiting.
    timeout -k 2 20 pw-play -P "{ application.id = \"org.example.$2$i\" }" "$PW_ROOT/blip.wav" 2>/dev/null &
    players+=($!)
    sleep 0.05
  done
  for p in "${players[@]}"; do wait "$p" 2>/dev/null; [ $? -ge 124 ] && stuck=$((stuck + 1)); done
  [ "$stuck" -gt 0 ] && echo "note: $stuck of $1 players did not finish within 20 s and were stopped"
}

# A first round, so that what the mixer allocates once (threads, caches, pools) is in the baseline.
churn 20 Warm
pw_eventually "the warm-up's nodes made" mixer_logged "processing node: quorel.app.org.example.Warm20"
pw_wait_for 150 nodes_are 0
before=$(rss_kib)
churn 200 Churn
pw_check "nodes were made for the churn" mixer_logged "processing node: quorel.app.org.example.Churn200"
# Each node outlives its last stream by a few seconds, then goes.
pw_wait_for 150 nodes_are 0
pw_check "every node is gone" nodes_are 0
pw_check "the nodes were freed, not only hidden" mixer_logged "processing node gone: quorel.app.org.example.Churn200"
after=$(rss_kib)
echo "mixer RSS: $before KiB before 200 processed streams, $after KiB after"
# Under AddressSanitizer freed memory stays in quarantine; there LeakSanitizer checks at exit.
if ! ldd "$QUOREL" | grep -q libasan; then
  pw_check "RSS within 30 MiB of the start" [ $((after - before)) -lt $((30 * 1024)) ]
fi

pw_check "mixer stops cleanly" mixer_stop TERM
if grep -q "ERROR: \(LeakSanitizer\|AddressSanitizer\)\|runtime error:" "$PW_ROOT/mixer.log"; then
  echo "FAIL: the sanitizers found faults"; PW_FAILURES=$((PW_FAILURES + 1))
fi
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; tail -50 "$PW_ROOT/mixer.log"; }
pw_finish
