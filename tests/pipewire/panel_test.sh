#!/usr/bin/env bash
# The panel end to end on a private headless PipeWire with the real mixer, drawn offscreen: a
# slider moved (the stream's volume and the recorded level follow, and so does the panel's
# meter), mute, an output picked, an equaliser band set (the application gets a node and its
# 1 kHz level changes), a profile saved and applied, the sleep timer started and cancelled, the
# mixer stopped and started again (the window says so and comes back), a correction text
# imported and removed. The panel is driven through its test hook (panel/test_driver.h): the
# calls its controls make.
QUOREL=$1
PANEL=$(dirname "$QUOREL")/quorel-panel
if [ ! -x "$PANEL" ]; then
  echo "panel_test: quorel-panel is not built (Qt 6 missing), nothing to test"
  exit 0
fi
source "$(dirname "$0")/lib.sh"
# The system's Python first: its checks run many times a second.
[ -x /usr/bin/python3 ] && PATH=/usr/bin:$PATH
PANEL_PID=
panel_stop() {
  exec 7>&- 2>/dev/null
  if [ -n "$PANEL_PID" ]; then kill "$PANEL_PID" 2>/dev/null; wait "$PANEL_PID" 2>/dev/null; fi
  PANEL_PID=
}
trap 'panel_stop; pw_stop' EXIT
pw_add_sink second_sink "Second sink"
pw_start || exit 1
mixer_start || exit 1
pw_play org.example.A 440 3600 Alpha
pw_play org.example.B 1000 3600 Beta

mkfifo "$PW_ROOT/panel.in"
: >"$PW_ROOT/panel.out"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QUOREL_PANEL_TEST_DRIVER=1 \
  "$PANEL" <"$PW_ROOT/panel.in" >"$PW_ROOT/panel.out" 2>"$PW_ROOT/panel.log" &
PANEL_PID=$!
exec 7>"$PW_ROOT/panel.in"
PANEL_LINES=0

# panel_ask JSON: one request to the panel's hook; its answer lands in PANEL_ANSWER. Not to be
# called in a subshell: it counts the answers read so far.
panel_ask() {
  echo "$1" >&7
  PANEL_LINES=$((PANEL_LINES + 1))
  PANEL_ANSWER=
  local i
  for ((i = 0; i < 200; i++)); do
    # Answers only: the line the panel prints on its own at its first live frame is left out.
    if [ "$(grep -vc '^{"firstFrame"' "$PW_ROOT/panel.out")" -ge "$PANEL_LINES" ]; then
      PANEL_ANSWER=$(grep -v '^{"firstFrame"' "$PW_ROOT/panel.out" | sed -n "${PANEL_LINES}p")
      return 0
    fi
    sleep 0.05
  done
  echo "panel_test: the panel did not answer $1" >&2
  return 1
}
# panel_call ON METHOD ARG…(JSON values): a control's call; fails unless the panel took it.
panel_call() {
  local on=$1 method=$2 args
  shift 2
  args=$(IFS=,; echo "$*")
  panel_ask "{\"call\":\"$method\",\"on\":\"$on\",\"args\":[$args]}" || return 1
  [ "$PANEL_ANSWER" = '{"ok":true}' ] || { echo "  $method: $PANEL_ANSWER" >&2; return 1; }
}
# panel_has PYTHON_EXPRESSION: true when the expression holds for the panel's state `d` (its
# dump) and `app(key)` (one application's row, or {}).
panel_has() {
  panel_ask '{"dump":true}' || return 1
  printf '%s' "$PANEL_ANSWER" | python3 -c '
import json, sys
d = json.load(sys.stdin)
app = lambda key: next((a for a in d["apps"] if a["key"] == key), {})
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}
# plays_on APP_ID SINK OTHER: the application's first stream feeds SINK and not OTHER (the level
# meter's capture on the stream is a link of its own, so pw_linked's "nothing else" cannot hold).
plays_on() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
objects = json.load(sys.stdin)
props = lambda o: (o.get("info") or {}).get("props") or {}
stream = next((o["id"] for o in objects if props(o).get("media.class") == "Stream/Output/Audio"
               and props(o).get("application.id") == sys.argv[1]), None)
node = lambda name: next((o["id"] for o in objects if props(o).get("node.name") == name), None)
targets = {(o.get("info") or {}).get("input-node-id") for o in objects
           if o["type"].endswith("Link") and (o.get("info") or {}).get("output-node-id") == stream}
sys.exit(0 if stream is not None and node(sys.argv[2]) in targets and node(sys.argv[3]) not in targets else 1)' "$@"
}
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
level_between() {  # FILE FREQUENCY LOW HIGH
  local v
  v=$(pw_level "$1" "$2")
  pw_between "$v" "$3" "$4" || { echo "  level of $2 Hz in $(basename "$1"): $v dB, want $3 … $4" >&2; return 1; }
}
mixer_has() {  # PYTHON_EXPRESSION on the mixer's status `s`
  "$QUOREL" mixer status --json | python3 -c '
import json, sys
s = json.load(sys.stdin)
app = lambda key: next((a for a in s["applications"] if a["id"] == key), {})
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}

pw_eventually "the window shows the mixer" panel_has 'd["connected"] and d["windowVisible"]'
pw_eventually "both applications listed" panel_has 'app("org.example.A").get("volume") == 100 and app("org.example.B")'
# No processing node: the meter shows the stream's own peak (-12 dBFS is 0.25).
pw_eventually "A's meter shows its stream's peak" panel_has '0.2 < app("org.example.A")["level"] < 0.3'

# A slider dragged from 100 to 50 % and let go: one command, the stream at a gain of 0.25.
for v in 95 90 80 70 60 55 50; do panel_call model setVolume '"org.example.A"' "$v" false; done
pw_check "the slider let go" panel_call model setVolume '"org.example.A"' 50 true
pw_eventually "A's Props follow the slider" props_are org.example.A "0.25 false"
pw_eventually "the panel shows 50 %" panel_has 'app("org.example.A")["volume"] == 50'
pw_record "$PW_ROOT/slider.wav" 1.5
pw_check "A is 12 dB lower in the recording" level_between "$PW_ROOT/slider.wav" 440 -25.5 -22.5
pw_check "B is as it was" level_between "$PW_ROOT/slider.wav" 1000 -13.5 -10.5
pw_eventually "A's meter follows (0.25 × 0.25)" panel_has '0.04 < app("org.example.A")["level"] < 0.09'

pw_check "mute" panel_call model setMuted '"org.example.A"' true
pw_eventually "A's stream muted" props_are org.example.A "0.25 true"
pw_eventually "the panel shows it muted" panel_has 'app("org.example.A")["muted"] and app("org.example.A")["level"] == 0'
pw_check "unmute" panel_call model setMuted '"org.example.A"' false
pw_eventually "A's stream unmuted" props_are org.example.A "0.25 false"

pw_check "pick an output" panel_call model setOutput '"org.example.A"' '"second_sink"'
pw_eventually "A plays on the second sink" plays_on org.example.A second_sink test_sink
pw_eventually "the panel shows the output" panel_has 'app("org.example.A")["output"] == "second_sink"'
pw_check "back to the default output" panel_call model setOutput '"org.example.A"' '""'
pw_eventually "A plays on the default again" plays_on org.example.A test_sink second_sink

# +6 dB at 1 kHz for B: a processing node is made and B's tone is 6 dB louder.
pw_check "open B's sound settings" panel_call model openSettings '"org.example.B"'
pw_check "the 1 kHz band" panel_call eq setBand 5 6 true
pw_eventually "B gets a working node" mixer_has 'app("org.example.B").get("processing", {}).get("ready")'
pw_eventually "B plays through it" pw_linked org.example.B quorel.app.org.example.B
sleep 0.5
pw_record "$PW_ROOT/eq.wav" 1.5
pw_check "B's 1 kHz is 6 dB louder" level_between "$PW_ROOT/eq.wav" 1000 -7.5 -4.5
pw_eventually "B's meter reads its node (0.5)" panel_has '0.4 < app("org.example.B")["level"] < 0.6'

# A correction text imported for the second sink, as the dialog sends it: the mixer keeps it and
# the rule names it; the panel lists it; removed again.
pw_check "import a correction" panel_call model importCorrection '"second_sink"' '"Panel cut"' \
  '"Preamp: -1 dB\nFilter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1"'
pw_eventually "the mixer applies it on the second sink" mixer_has \
  'next(o for o in s["outputs"] if o["name"] == "second_sink")["headphone"]["text"] == "Panel cut (named by the device rule; imported)"'
pw_eventually "the panel lists it" panel_has 'd["corrections"] == ["Panel cut"] and d["notice"] == ""'
pw_check "remove it" panel_call model removeCorrection '"Panel cut"'
pw_eventually "gone from the mixer" mixer_has '"corrections" not in s'
pw_eventually "gone from the panel" panel_has 'd["corrections"] == []'

pw_check "save a profile" panel_call model saveProfile '"Evening"'
pw_eventually "the profile is listed" panel_has '"Evening" in d["profiles"] and d["activeProfile"] == "Evening"'
pw_check "another volume" panel_call model setVolume '"org.example.A"' 30 true
pw_eventually "A at 30 %" panel_has 'app("org.example.A")["volume"] == 30'
pw_check "apply the profile" panel_call model applyProfile '"Evening"'
pw_eventually "A back at 50 %" panel_has 'app("org.example.A")["volume"] == 50'
pw_eventually "and its stream" props_are org.example.A "0.25 false"

pw_check "sleep in 30 minutes" panel_call model sleep 30
pw_eventually "the timer runs" panel_has '29 <= d["sleepMinutesLeft"] <= 30'
pw_check "the mixer says so" mixer_has 's["sleep"]["minutesLeft"] >= 29'
pw_check "cancel it" panel_call model sleep 0
pw_eventually "no timer" panel_has 'd["sleepMinutesLeft"] == -1'

pw_check "the mixer stops" mixer_stop TERM
pw_eventually "the window says there is no mixer" panel_has 'not d["connected"] and d["apps"] == []'
mixer_start || exit 1
pw_eventually "the window comes back" panel_has 'd["connected"] and app("org.example.A").get("volume") == 50'
pw_eventually "with the levels" panel_has 'app("org.example.A")["level"] > 0.04'
pw_check "the panel said nothing went wrong" panel_has 'd["notice"] == ""'

if [ "$PW_FAILURES" -ne 0 ]; then
  echo "--- panel log"; cat "$PW_ROOT/panel.log"
  echo "--- mixer log"; cat "$PW_ROOT/mixer.log"
fi
pw_finish
