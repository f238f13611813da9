# A private, headless PipeWire for tests: source this file, then call pw_start.
#
#   source tests/pipewire/lib.sh
#   pw_start                 # dbus-daemon, pipewire (null sink test_sink, source test_source), wireplumber
#   pw_play org.example.A 440          # a player of a 440 Hz tone under that application id
#   pw_record out.wav 1.5; pw_level out.wav 440    # the tone's median level in dBFS
#   pw_stop                  # stops every process started here (and waits for it)
#
# Everything lives in one private folder ($PW_ROOT, mode 700) with its own XDG_RUNTIME_DIR,
# XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME and HOME, so nothing leaks between runs and
# WirePlumber starts with no stored volumes. Every process started here is waited for
# (the container's PID 1 does not reap orphans). Extra sinks: pw_add_sink NAME DESCRIPTION
# before pw_start.

PW_ROOT=${PW_ROOT:-$(mktemp -d /tmp/quorel-pw.XXXXXX)}
chmod 700 "$PW_ROOT"
export XDG_RUNTIME_DIR=$PW_ROOT/run XDG_CONFIG_HOME=$PW_ROOT/config XDG_STATE_HOME=$PW_ROOT/state
export XDG_DATA_HOME=$PW_ROOT/data HOME=$PW_ROOT/home
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$HOME"
unset PIPEWIRE_REMOTE PULSE_SERVER DISPLAY WAYLAND_DISPLAY
PW_DBUS_PID= PW_DAEMON_PID= PW_WP_PID=
PW_SINKS=()
PW_PIDS=()  # players and other helpers started with pw_spawn
PW_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The daemons and the mixer are tied to this shell: the kernel kills them when it dies, however it
# dies (a script killed by ctest's timeout runs no EXIT trap, and nothing else would stop a bus or a
# server that outlived it). Used as "${PW_TIED[@]}" COMMAND … & straight from this shell: the tie is
# to the process that started the command.
PW_TIED=(setpriv --pdeathsig KILL --)

# pw_add_sink NAME DESCRIPTION: one more null sink (call before pw_start).
pw_add_sink() { PW_SINKS+=("$1|$2"); }

pw_write_config() {
  local dir=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d
  mkdir -p "$dir"
  {
    echo 'context.objects = ['
    local s
    for s in "test_sink|Test sink" "${PW_SINKS[@]}"; do
      echo "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"${s%%|*}\""
      echo "    node.description = \"${s#*|}\" media.class = Audio/Sink audio.position = [ FL FR ]"
      echo '    monitor.channel-volumes = true object.linger = true } }'
    done
    echo '  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "test_source"'
    echo '    node.description = "Test microphone" media.class = Audio/Source/Virtual audio.position = [ FL FR ]'
    echo '    object.linger = true } }'
    echo ']'
  } > "$dir/50-null-sink.conf"
}

# pw_wait_for TIMEOUT_TENTHS COMMAND…: runs COMMAND every 0.1 s until it succeeds.
pw_wait_for() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

pw_default_ready() { pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q test_sink; }

# Starts the daemon and the session manager (the bus first, unless one runs already).
pw_start_server() {
  "${PW_TIED[@]}" pipewire >"$PW_ROOT/pipewire.log" 2>&1 &
  PW_DAEMON_PID=$!
  pw_wait_for 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "pipewire did not start" >&2; return 1; }
  "${PW_TIED[@]}" wireplumber >"$PW_ROOT/wireplumber.log" 2>&1 &
  PW_WP_PID=$!
  pw_wait_for 100 pw_default_ready || { echo "wireplumber did not pick a default sink" >&2; return 1; }
}

pw_stop_server() {
  local p
  for p in $PW_WP_PID $PW_DAEMON_PID; do kill "$p" 2>/dev/null; done
  for p in $PW_WP_PID $PW_DAEMON_PID; do wait "$p" 2>/dev/null; done
  PW_WP_PID= PW_DAEMON_PID=
}

pw_start() {
  pw_write_config
  # The bus stays this shell's child (no --fork), so that it is tied and waited for like the rest.
  local address=$PW_ROOT/bus.address
  "${PW_TIED[@]}" dbus-daemon --session --nofork --print-address=3 3>"$address" 2>"$PW_ROOT/dbus.log" &
  PW_DBUS_PID=$!
  pw_wait_for 100 test -s "$address" || { echo "dbus-daemon did not start" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$address")
  pw_start_server
}

# pw_spawn COMMAND…: runs COMMAND (a program, tied to this shell) in the background; pw_stop ends it.
# Sets PW_LAST_PID.
pw_spawn() {
  "${PW_TIED[@]}" "$@" &
  PW_LAST_PID=$!
  PW_PIDS+=("$PW_LAST_PID")
}

# pw_end PID: ends one spawned process and waits for it.
pw_end() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# Stops everything pw_start and pw_spawn started and removes the private folder.
pw_stop() {
  local p
  for p in "${PW_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PW_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PW_PIDS=()
  pw_stop_server
  if [ -n "$PW_DBUS_PID" ]; then
    kill "$PW_DBUS_PID" 2>/dev/null
    wait "$PW_DBUS_PID" 2>/dev/null
    PW_DBUS_PID=
  fi
  [ -n "${PW_KEEP:-}" ] || rm -rf "$PW_ROOT"
}

# pw_tone FILE SECONDS [FREQUENCY]: a stereo 48 kHz s16 sine at half scale.
pw_tone() { sox -q -n -r 48000 -c 2 -b 16 "$1" synth "$2" sine "${3:-440}" vol 0.5; }

# pw_play APP_ID FREQUENCY [SECONDS] [NAME]: plays a tone at -12 dBFS for SECONDS (default an
# hour) as application APP_ID (application.name NAME when given), in the background; PW_LAST_PID
# is the player (sox, which makes the tone, ends with it).
pw_play() {
  local props="application.id = \"$1\""
  [ -z "${4:-}" ] || props+=" application.name = \"$4\""
  sox -q -n -r 48000 -c 2 -b 16 -t wav - synth "${3:-3600}" sine "$2" vol 0.25 2>/dev/null |
    pw-play -P "{ $props }" - 2>/dev/null &
  PW_LAST_PID=$!
  PW_PIDS+=("$PW_LAST_PID")
}

# pw_record FILE SECONDS [SINK]: records what SINK (default test_sink) plays.
pw_record() {
  pw-record --target "${3:-test_sink}" -P '{ stream.capture.sink = true }' --rate 48000 --channels 2 --format s16 "$1" &
  local pid=$!
  sleep "$2"
  kill -INT "$pid"
  wait "$pid" 2>/dev/null
  return 0
}

# pw_level FILE FREQUENCY…: the median 100 ms level of each tone in dBFS, one per line.
pw_level() { python3 "$PW_LIB_DIR/levels.py" "$@"; }

# pw_props APP_ID: "<first channel volume> <mute>" of the application's first stream, as the
# server shows them (for example "0.25 true"); nothing when it has no stream.
pw_props() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    info = o.get("info") or {}
    props = info.get("props") or {}
    if props.get("media.class") == "Stream/Output/Audio" and props.get("application.id") == sys.argv[1]:
        for p in (info.get("params") or {}).get("Props", []):
            if "channelVolumes" in p:
                print("%g %s" % (round(p["channelVolumes"][0], 4), str(p["mute"]).lower()))
                sys.exit(0)
' "$1"
}

# pw_stream_id APP_ID: the node id of the application's first stream.
pw_stream_id() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    props = (o.get("info") or {}).get("props") or {}
    if props.get("media.class") == "Stream/Output/Audio" and props.get("application.id") == sys.argv[1]:
        print(o["id"]); break
' "$1"
}

# pw_linked APP_ID SINK: the application's first stream is linked to the sink (node.name) and to
# nothing else.
pw_linked() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
objects = json.load(sys.stdin)
props = lambda o: (o.get("info") or {}).get("props") or {}
stream = next((o["id"] for o in objects if props(o).get("media.class") == "Stream/Output/Audio"
               and props(o).get("application.id") == sys.argv[1]), None)
sink = next((o["id"] for o in objects if props(o).get("node.name") == sys.argv[2]), None)
targets = {(o.get("info") or {}).get("input-node-id") for o in objects
           if o["type"].endswith("Link") and (o.get("info") or {}).get("output-node-id") == stream}
sys.exit(0 if stream is not None and targets == {sink} else 1)' "$1" "$2"
}

# pw_node_linked NODE_NAME SINK: the node named NODE_NAME (node.name) has a link into SINK.
pw_node_linked() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
objects = json.load(sys.stdin)
props = lambda o: (o.get("info") or {}).get("props") or {}
ids = lambda name: {o["id"] for o in objects if props(o).get("node.name") == name}
source, sink = ids(sys.argv[1]), ids(sys.argv[2])
sys.exit(0 if any(o["type"].endswith("Link") and (o.get("info") or {}).get("output-node-id") in source
                  and (o.get("info") or {}).get("input-node-id") in sink for o in objects) else 1)' "$1" "$2"
}

# ---- Checks ----
PW_FAILURES=0
PW_PASSES=0

# pw_check NAME COMMAND…: passes when COMMAND succeeds.
pw_check() {
  local name=$1
  shift
  if "$@"; then
    PW_PASSES=$((PW_PASSES + 1))
  else
    PW_FAILURES=$((PW_FAILURES + 1))
    echo "FAIL: $name"
  fi
}

# pw_says NAME STATUS TEXT COMMAND…: COMMAND exits with STATUS and its stderr holds TEXT.
pw_says() {
  local name=$1 status=$2 text=$3 rc
  shift 3
  "$@" > /dev/null 2> "$PW_ROOT/err"
  rc=$?
  if [ "$rc" = "$status" ] && grep -qF -- "$text" "$PW_ROOT/err"; then
    PW_PASSES=$((PW_PASSES + 1))
  else
    PW_FAILURES=$((PW_FAILURES + 1))
    echo "FAIL: $name: exit $rc (want $status); stderr: $(cat "$PW_ROOT/err"); want: $text"
  fi
}

# pw_eventually NAME COMMAND…: passes when COMMAND succeeds within 10 s (tried every 0.1 s).
pw_eventually() {
  local name=$1
  shift
  if pw_wait_for 100 "$@"; then
    PW_PASSES=$((PW_PASSES + 1))
  else
    PW_FAILURES=$((PW_FAILURES + 1))
    echo "FAIL: $name (still not true after 10 s)"
  fi
}

# pw_between VALUE LOW HIGH: LOW <= VALUE <= HIGH (decimals allowed).
pw_between() { python3 -c 'import sys; v, lo, hi = map(float, sys.argv[1:]); sys.exit(0 if lo <= v <= hi else 1)' "$@"; }

pw_finish() {
  echo "$PW_PASSES passed, $PW_FAILURES failed"
  [ "$PW_FAILURES" -eq 0 ]
}

# ---- The mixer (set QUOREL to the quorel binary) ----

# pw_answer_seconds: how long a check may wait for an answer that a plain build gives "at once"
# (within 1 s). An AddressSanitizer build runs several times slower and gets 4 s, so the check
# still tells a blocked mixer (which never answers) from a slow build.
pw_answer_seconds() {
  if ldd "$QUOREL" 2>/dev/null | grep -q libasan; then echo 4; else echo 1; fi
}
MIXER_PID=

# mixer_start [OPTION…]: starts "$QUOREL mixer" (its log goes to $PW_ROOT/mixer.log) and waits until it answers.
mixer_start() {
  "${PW_TIED[@]}" "$QUOREL" mixer "$@" 2>>"$PW_ROOT/mixer.log" &
  MIXER_PID=$!
  PW_PIDS+=("$MIXER_PID")
  pw_wait_for 100 "$QUOREL" mixer status || { echo "the mixer did not start:" >&2; cat "$PW_ROOT/mixer.log" >&2; return 1; }
}

# mixer_stop [SIGNAL]: stops the mixer (default SIGTERM) and returns its exit status.
mixer_stop() {
  kill "-${1:-TERM}" "$MIXER_PID"
  { wait "$MIXER_PID"; } 2>/dev/null
}

# mixer_state: the state file the mixer publishes.
mixer_state() { cat "$XDG_DATA_HOME"/*/state.json 2>/dev/null; }

# mixer_app APP_ID FIELD: a field of the application in the state file ("absent" when not listed).
mixer_app() {
  mixer_state | python3 -c '
import json, sys
try:
    apps = json.load(sys.stdin)["apps"]
except Exception:
    apps = []
for a in apps:
    if a["id"] == sys.argv[1]:
        v = a[sys.argv[2]]
        print(str(v).lower() if isinstance(v, bool) else v)
        sys.exit(0)
print("absent")
' "$1" "$2"
}

# mixer_logged TEXT: the mixer's log has a line containing TEXT.
mixer_logged() { grep -qF -- "$1" "$PW_ROOT/mixer.log"; }
