#!/usr/bin/env bash
# quorel mixer, mixer status, mixer install and open without a sound server: the messages for
# a missing mixer or runtime folder, bad links, and the files the installation writes.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_STATE_HOME=
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"

expect "status, no mixer" 1 "" -- "$QUOREL" mixer status
expect_err "status message" "quorel: mixer status: no mixer is running (nothing answers on $tmp/run/quorel/control)"
expect "open, no mixer" 1 "" -- "$QUOREL" open 'quorel://mute?app=org.example.A'
expect_err "open message" "quorel: open: no mixer is running"
expect "open, not a link" 1 "" -- "$QUOREL" open 'https://example.com/'
expect_err "not a link message" "quorel: open: https://example.com/: not a link command"
expect "open, missing parameter" 1 "" -- "$QUOREL" open 'quorel://volume?app=Radio'
expect_err "missing parameter reason" "quorel: open: quorel://volume?app=Radio: not a link command: missing parameter value (0–200)"
expect "open, no runtime folder" 1 "" -- env -u XDG_RUNTIME_DIR "$QUOREL" open 'quorel://mic'
expect_err "runtime message" "quorel: open: XDG_RUNTIME_DIR is not set"
expect "mixer, no runtime folder" 1 "" -- env -u XDG_RUNTIME_DIR "$QUOREL" mixer
expect_err "mixer runtime message" "quorel: mixer: XDG_RUNTIME_DIR is not set"
expect "mixer, extra argument" 2 "" -- "$QUOREL" mixer now
expect "token, no mixer" 1 "" -- "$QUOREL" mixer token
expect_err "token message" "quorel: mixer token: no mixer is running"
expect "remote address that is no address" 2 "" -- "$QUOREL" mixer --remote-address localhost
expect_err "remote address message" "quorel: mixer: --remote-address 'localhost': not an IP address"
expect "remote port out of range" 2 "" -- "$QUOREL" mixer --remote-port 70000
for args in "--tab 7" "--tab 7 quorel://mic" "--volume 5" "--tab x --mute" "--tab 7 --mute --unmute"; do
  # shellcheck disable=SC2086  # the words of the arguments
  expect "open $args" 2 "" -- "$QUOREL" open $args
done
"$QUOREL" open --tab 7 > /dev/null 2> "$tmp/err"
expect_err "tab without a change" "quorel: open: --tab needs --volume, --mute or --unmute"
expect "tab, no mixer" 1 "" -- "$QUOREL" open --tab 7 --volume 150
expect_err "tab, no mixer message" "quorel: open: no mixer is running"

expect "install --user" 0 "$(printf 'wrote %s\n' "$HOME/.local/share/applications/quorel.desktop" \
  "$HOME/.config/systemd/user/quorel-mixer.service" "$HOME/.config/systemd/user/quorel-widget.service")" \
  -- sh -c "'$QUOREL' mixer install --user --no-panel | grep '^wrote'"
expect "desktop entry Exec" 0 "Exec=$(readlink -f "$QUOREL") open %u" -- grep '^Exec=' "$HOME/.local/share/applications/quorel.desktop"
expect "mixer unit ExecStart" 0 "ExecStart=\"$(readlink -f "$QUOREL")\" mixer" -- grep '^ExecStart=' "$HOME/.config/systemd/user/quorel-mixer.service"
expect "widget unit ExecStart" 0 "ExecStart=\"$(readlink -f "$QUOREL")\" widget serve" -- grep '^ExecStart=' "$HOME/.config/systemd/user/quorel-widget.service"
expect "install under a prefix" 0 "$tmp/prefix/lib/systemd/user/quorel-mixer.service" -- \
  sh -c "'$QUOREL' mixer install --prefix '$tmp/prefix' >/dev/null && ls '$tmp/prefix/lib/systemd/user/quorel-mixer.service'"
expect "relative prefix" 2 "" -- "$QUOREL" mixer install --prefix relative
expect "enable without --user" 2 "" -- "$QUOREL" mixer install --enable
finish
