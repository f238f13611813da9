# A private, headless PipeWire for tests: source this file, then call pw_start.
#
#   source tests/pipewire/lib.sh
#   pw_start                 # dbus-daemon, pipewire (with the null sink test_sink), wireplumber
#   pw_play org.example.A tone.wav &   ...   pw_stop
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
  pipewire >"$PW_ROOT/pipewire.log" 2>&1 &
  PW_DAEMON_PID=$!
  pw_wait_for 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "pipewire did not start" >&2; return 1; }
  wireplumber >"$PW_ROOT/wireplumber.log" 2>&1 &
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
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=${out%%$'\n'*}
  PW_DBUS_PID=${out##*$'\n'}
  pw_start_server
}

# Stops everything pw_start started and removes the private folder.
pw_stop() {
  pw_stop_server
  if [ -n "$PW_DBUS_PID" ]; then
    kill "$PW_DBUS_PID" 2>/dev/null
    # dbus-daemon forked away from us: wait until it is gone.
    pw_wait_for 50 sh -c "! kill -0 $PW_DBUS_PID"
    PW_DBUS_PID=
  fi
  [ -n "${PW_KEEP:-}" ] || rm -rf "$PW_ROOT"
}

# pw_tone FILE SECONDS [FREQUENCY]: a stereo 48 kHz s16 sine at half scale.
pw_tone() { sox -q -n -r 48000 -c 2 -b 16 "$1" synth "$2" sine "${3:-440}" vol 0.5; }
