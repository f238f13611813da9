#!/usr/bin/env bash
# Nothing plays louder when the mixer goes: processed applications keep their volume up to 100 %
# and their mute on their own streams, so that after SIGTERM and after kill -9 (their nodes gone)
# every one plays at or below its chosen volume and a muted one stays silent. Levels recorded
# from the sink before and after.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
# Every application is processed: A at 40 % (the spike guard asks for a node), B muted (with an
# equaliser), C with an equaliser boost of 3 dB at its tone, D boosted to 130 % (the four add up
# below full scale).
cat > "$XDG_CONFIG_HOME/quorel/config.json" <<'JSON'
{"apps": {
  "org.example.A": {"volume": 40, "spikeGuard": true},
  "org.example.B": {"muted": true, "eq": [0, 0, 0, 6, 0, 0, 0, 0, 0, 0]},
  "org.example.C": {"eq": [0, 0, 0, 0, 0, 0, 3, 0, 0, 0]},
  "org.example.D": {"volume": 130, "spikeGuard": true}
}}
JSON

in_node() { pw_linked "$1" "quorel.app.$1"; }
all_in_nodes() { in_node org.example.A && in_node org.example.B && in_node org.example.C && in_node org.example.D; }
all_on_sink() {
  pw_linked org.example.A test_sink && pw_linked org.example.B test_sink && pw_linked org.example.C test_sink &&
    pw_linked org.example.D test_sink
}
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
# The tones, -12 dBFS each as played: A 1 kHz, B 250 Hz, C 2 kHz, D 500 Hz.
tones=(1000 250 2000 500)
# levels_within FILE WHAT LOW_A HIGH_A LOW_B HIGH_B LOW_C HIGH_C LOW_D HIGH_D
levels_within() {
  local file=$1 what=$2 i ok=0
  shift 2
  local got=($(pw_level "$file" "${tones[@]}"))
  echo "  $what: A ${got[0]} dB, B ${got[1]} dB, C ${got[2]} dB, D ${got[3]} dB"
  for i in 0 1 2 3; do
    pw_between "${got[$i]}" "${@:$((2 * i + 1)):1}" "${@:$((2 * i + 2)):1}" || {
      echo "  tone ${tones[$i]} Hz: ${got[$i]} dB, want ${*:$((2 * i + 1)):1} … ${*:$((2 * i + 2)):1}" >&2
      ok=1
    }
  done
  return $ok
}
# Processed: A at 40 % (-15.9 dB), B silent, C 3 dB up, D at 130 % (+4.6 dB).
processed() { levels_within "$1" processed -29.5 -26.5 -200 -70 -10.5 -7.5 -9 -6; }
# Without the mixer: A still at 40 %, B still silent, C and D as played, none louder.
unprocessed() { levels_within "$1" "$2" -29.5 -26.5 -200 -70 -13.5 -10.5 -13.5 -10.5; }

for how in TERM KILL; do
  mixer_start || exit 1
  if [ "$how" = TERM ]; then
    pw_play org.example.A 1000
    pw_play org.example.B 250
    pw_play org.example.C 2000
    pw_play org.example.D 500
  fi
  pw_eventually "every application plays through its node ($how)" all_in_nodes
  pw_eventually "A's stream carries its 40 %" props_are org.example.A "0.16 false"
  pw_eventually "B's stream carries its mute" props_are org.example.B "1 true"
  sleep 0.5
  pw_record "$PW_ROOT/before-$how.wav" 1.5
  pw_check "levels while processed ($how)" processed "$PW_ROOT/before-$how.wav"
  if [ "$how" = TERM ]; then
    pw_check "the mixer stops cleanly" mixer_stop TERM
  else
    mixer_stop KILL
  fi
  pw_eventually "every application back on the sink after $how" all_on_sink
  sleep 0.5
  pw_record "$PW_ROOT/after-$how.wav" 1.5
  pw_check "nothing louder after $how" unprocessed "$PW_ROOT/after-$how.wav" "after $how"
  pw_check "A's stream still at 40 % after $how" props_are org.example.A "0.16 false"
  pw_check "B's stream still muted after $how" props_are org.example.B "1 true"
done

[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; tail -50 "$PW_ROOT/mixer.log"; }
pw_finish
