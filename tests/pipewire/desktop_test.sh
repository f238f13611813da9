#!/usr/bin/env bash
# The desktop's road of a click: `quorel mixer install --user` registers the link handler, and a
# quorel:// link opened the way desktops open links (gio open, xdg-open) reaches the mixer. The
# executable is copied to a folder whose name needs quoting in both file formats. (Not a "%":
# GLib checks that the program exists before it undoes the "%%" of the Exec key.)
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
odd="$PW_ROOT/bin/my \$apps (2)"
mkdir -p "$odd"
cp "$QUOREL" "$odd/quorel"
QUOREL=$odd/quorel
mixer_start || exit 1
pw_play org.example.A 440 3600 Alpha
is() { [ "$(mixer_app "$1" "$2")" = "$3" ]; }
pw_eventually "A listed" is org.example.A playing true

pw_check "install --user" "$QUOREL" mixer install --user
entry=$XDG_DATA_HOME/applications/quorel.desktop
pw_check "desktop entry valid" desktop-file-validate "$entry"
pw_check "units written" test -f "$XDG_CONFIG_HOME/systemd/user/quorel-mixer.service" -a -f "$XDG_CONFIG_HOME/systemd/user/quorel-widget.service"
if command -v systemd-analyze >/dev/null && systemd-analyze --help 2>/dev/null | grep -q verify; then
  pw_check "mixer unit verifies" sh -c "systemd-analyze verify --man=no '$XDG_CONFIG_HOME/systemd/user/quorel-mixer.service' 2>&1 | grep -v 'Failed to\\|not running' | (! grep -qi error)"
fi
autostart=$XDG_CONFIG_HOME/autostart/quorel-panel.desktop
if [ -x "$(dirname "$QUOREL")/quorel-panel" ]; then
  pw_check "the panel's autostart entry" desktop-file-validate "$autostart"
  pw_check "it starts the panel hidden" grep -qx "Exec=\"$(dirname "$QUOREL")/quorel-panel\" --hidden" "$autostart"
  rm -f "$autostart"
  pw_check "install --no-panel" "$QUOREL" mixer install --user --no-panel
  pw_check "--no-panel leaves it out" test ! -e "$autostart"
fi
pw_check "registered for quorel:// links" sh -c "[ \"\$(xdg-mime query default x-scheme-handler/quorel)\" = quorel.desktop ]"

pw_check "gio open" gio open 'quorel://mute?app=org.example.A'
pw_eventually "gio's link muted A" is org.example.A muted true
pw_eventually "and the stream" sh -c "$(declare -f pw_props); [ \"\$(pw_props org.example.A)\" = '1 true' ]"

# xdg-open (xdg-utils 1.1) reads only a plain Exec path; with one it works too.
QUOREL=$1 "$1" mixer install --user >/dev/null
pw_check "xdg-open" env DISPLAY=:99 xdg-open 'quorel://unmute?app=org.example.A'
pw_eventually "xdg-open's link unmuted A" is org.example.A muted false
pw_check "mixer stops cleanly" mixer_stop TERM
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; cat "$PW_ROOT/mixer.log"; cat "$entry"; }
pw_finish
