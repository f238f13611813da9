#!/usr/bin/env bash
# Sets up the machine, builds quorel, and runs the main job: the live mixer and the widget host.
# On a machine without a running sound server (a fresh headless one) it first starts a private
# PipeWire with a null sink and three demo players looping generated tones, and says so.
# Ctrl-C stops everything it started.
# Usage: scripts/main.sh [quorel widget serve options…]   (default: 127.0.0.1, port 8470)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
QUOREL_TARGET=quorel scripts/build.sh build
# The panel too where the build has it (Qt 6 found; scripts/setup.sh installs it).
if cmake --build build --target help | grep -q '^quorel-panel:'; then
  cmake --build build --target quorel-panel
fi
QUOREL=$PWD/build/quorel
set +e

started=()      # processes to stop, by id
groups=()       # process groups to stop (the demo players and their pipelines)
private=false

cleanup() {
  trap - INT TERM EXIT
  local p
  for p in "${started[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${groups[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done
  for p in "${started[@]}" "${groups[@]}"; do wait "$p" 2>/dev/null; done
  if $private; then pw_stop; fi
  echo "main.sh: stopped everything it started"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! timeout 3 pw-cli info 0 >/dev/null 2>&1; then
  # No sound server answers: a private one, in folders of its own (see tests/pipewire/lib.sh).
  PW_ROOT=$(mktemp -d /tmp/quorel-main.XXXXXX)
  source tests/pipewire/lib.sh
  private=true
  pw_start || exit 1
  for player in "org.example.Radio|Radio|220" "org.example.Podcast|Podcast|330" "org.example.Game|Game|550"; do
    IFS='|' read -r id name frequency <<<"$player"
    # Its own process group, so that the loop, sox and pw-play stop together.
    setsid bash -c 'while :; do
        sox -q -n -r 48000 -c 2 -b 16 -t wav - synth 3600 sine "$3" tremolo 0.5 40 vol 0.2 2>/dev/null |
          pw-play -P "{ application.id = \"$1\" application.name = \"$2\" }" - 2>/dev/null || sleep 1
      done' demo "$id" "$name" "$frequency" &
    groups+=($!)
  done
  echo "main.sh: no sound server was running, so a private headless PipeWire runs now (null sink \"Test sink\"),"
  echo "         with three demo players (org.example.Radio, org.example.Podcast, org.example.Game)."
  echo "         Its folders: $PW_ROOT"
fi

if "$QUOREL" mixer status >/dev/null 2>&1; then
  echo "main.sh: a mixer is running already; using it"
else
  "$QUOREL" mixer &
  started+=($!)
  for _ in $(seq 50); do "$QUOREL" mixer status >/dev/null 2>&1 && break; sleep 0.1; done
fi

"$QUOREL" widget serve "$@" &
widget=$!
started+=("$widget")
sleep 0.5
kill -0 "$widget" 2>/dev/null || exit 1

# Another shell reaches this mixer with the same environment: the private sound server's XDG
# folders (runtime, configuration, data, state: the socket, config.json, state.json, the hearing
# log) and quorel on the PATH. One file to source holds them all.
if $private; then env_file=$PW_ROOT/env.sh; else env_file=$PWD/build/main-env.sh; fi
{
  echo "# The environment of the Quorel main job (scripts/main.sh), for another shell: source this file."
  if $private; then
    for name in XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME; do
      printf 'export %s=%q\n' "$name" "${!name}"
    done
  fi
  printf 'export PATH=%q:"$PATH"\n' "$(dirname "$QUOREL")"
} > "$env_file"
# The window, where there is a display to show it on.
panel_note="  quorel panel            (the window; needs a display: \$WAYLAND_DISPLAY or \$DISPLAY)"
if [ -x build/quorel-panel ] && [ -n "${WAYLAND_DISPLAY:-}${DISPLAY:-}" ]; then
  "$QUOREL" panel &
  started+=($!)
  echo "main.sh: the panel's window is open (closing it leaves the tray icon where the desktop has a tray)"
  panel_note="  quorel panel            (opens the window again)"
elif [ ! -x build/quorel-panel ]; then
  panel_note="  (no window: Qt 6 is missing, so quorel-panel was not built; scripts/setup.sh installs it)"
fi
echo "main.sh: the mixer and the widget host run; Ctrl-C stops them. Try, in another terminal:"
echo "  source $(printf %q "$env_file")"
echo "  quorel mixer status"
echo "$panel_note"
if $private; then
  echo "  quorel open 'quorel://mute?app=org.example.Radio'"
else
  echo "  quorel open 'quorel://toggle-mute?app=front'"
fi
echo "  quorel hearing report"
wait "$widget"
