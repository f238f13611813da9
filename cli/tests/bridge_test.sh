#!/usr/bin/env bash
# quorel bridge manifest: printing and installing native-messaging host manifests, in a temporary HOME.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

export HOME="$tmp/home"
unset XDG_CONFIG_HOME
mkdir -p "$HOME" "$tmp/My Apps" "$tmp/dir"
host="$tmp/My Apps/bridge"
printf '#!/bin/sh\n' > "$host"
chmod +x "$host"
printf 'x' > "$tmp/plain"
escaped=${host//\//\\/}
id1=abcdefghijklmnopabcdefghijklmnop
id2=ponmlkjihgfedcbaponmlkjihgfedcba

want=$(cat <<JSON
{
  "allowed_origins": [
    "chrome-extension:\/\/abcdefghijklmnopabcdefghijklmnop\/",
    "chrome-extension:\/\/ponmlkjihgfedcbaponmlkjihgfedcba\/"
  ],
  "description": "Lets Quorel show and change the volume of browser tabs",
  "name": "app.quorel.bridge",
  "path": "$escaped",
  "type": "stdio"
}
JSON
)
expect "chromium print" 0 "$want" -- "$QUOREL" bridge manifest chromium --executable "$host" --extension-id "$id1" --extension-id "$id2"
# The Firefox add-on identifier is a build setting: line 3 is left out of the comparison.
expect "firefox print" 0 "$(printf '%s\n' "$want" | sed -e 's/allowed_origins/allowed_extensions/' -e 3,4d)" -- \
  sh -c '"$0" bridge manifest firefox --executable "$1" | sed 3d' "$QUOREL" "$host"
"$QUOREL" bridge manifest chromium --executable "$host" > /dev/null 2> "$tmp/err"
expect_err "chromium without identifiers warns" "no extension identifier given"

expect "relative path" 2 "" -- "$QUOREL" bridge manifest chromium --executable "My Apps/bridge"
expect_err "relative path message" "quorel: bridge manifest chromium: the executable path must be absolute: 'My Apps/bridge'"
expect "missing path" 1 "" -- "$QUOREL" bridge manifest firefox --executable "$tmp/none"
expect_err "missing path message" "quorel: bridge manifest firefox: no such file: $tmp/none"
expect "folder as path" 1 "" -- "$QUOREL" bridge manifest firefox --executable "$tmp/dir"
expect_err "folder as path message" "not a regular file"
expect "plain file as path" 1 "" -- "$QUOREL" bridge manifest firefox --executable "$tmp/plain" --install
expect_err "plain file message" "not executable: $tmp/plain"
expect "no --executable, not installed" 1 "" -- "$QUOREL" bridge manifest chromium
expect_err "not installed message" "no installed bridge host beside this quorel"
for id in "" aaa "${id1}q" "${id1^^}" "${id1:0:31}q"; do
  expect "extension id '$id'" 2 "" -- "$QUOREL" bridge manifest chromium --executable "$host" --extension-id "$id"
  expect_err "extension id '$id' message" "--extension-id '$id': an extension identifier is 32 letters a to p"
done
# Installed as 'cmake --install' lays it out, the manifest names the host script beside the tool.
mkdir -p "$tmp/prefix/bin" "$tmp/prefix/lib/quorel"
cp "$QUOREL" "$tmp/prefix/bin/quorel"
cp "$(dirname "$QUOREL")/bridge/quorel-bridge" "$tmp/prefix/lib/quorel/quorel-bridge"
expect "host script runs the bridge host" 0 "Usage: quorel bridge host [OPTIONS]" -- sh -c '"$0" --help | sed -n 2p' "$tmp/prefix/lib/quorel/quorel-bridge"
expect "default executable: the installed host" 0 "  \"path\": \"${tmp//\//\\/}\/prefix\/lib\/quorel\/quorel-bridge\"," -- \
  sh -c '"$0" bridge manifest firefox | grep "\"path\""' "$tmp/prefix/bin/quorel"
expect "firefox takes no identifiers" 2 "" -- "$QUOREL" bridge manifest firefox --executable "$host" --extension-id a

# --install writes only for browsers whose per-user folder exists.
expect "install without browsers" 1 "" -- "$QUOREL" bridge manifest chromium --executable "$host" --install
expect_err "install without browsers message" "no Chromium-family browser is set up for this user (looked for $HOME/.config/google-chrome,"
mkdir -p "$HOME/.config/google-chrome" "$HOME/.config/BraveSoftware/Brave-Browser" "$HOME/.mozilla"
chrome="$HOME/.config/google-chrome/NativeMessagingHosts/app.quorel.bridge.json"
brave="$HOME/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/app.quorel.bridge.json"
expect "install chromium" 0 "wrote $chrome (Google Chrome)
wrote $brave (Brave)" -- "$QUOREL" bridge manifest chromium --executable "$host" --extension-id "$id1" --extension-id "$id2" --install
expect "installed chrome bytes" 0 "$want" -- cat "$chrome"
expect "installed brave bytes" 0 "$want" -- cat "$brave"
expect "nothing else written" 0 "app.quorel.bridge.json" -- ls -A "$HOME/.config/google-chrome/NativeMessagingHosts"
expect "no other browser folder made" 0 "BraveSoftware
google-chrome" -- ls -A "$HOME/.config"

firefox="$HOME/.mozilla/native-messaging-hosts/app.quorel.bridge.json"
expect "install firefox" 0 "wrote $firefox (Firefox)" -- "$QUOREL" bridge manifest firefox --executable "$host" --install
expect "installed firefox bytes" 0 "$("$QUOREL" bridge manifest firefox --executable "$host")" -- cat "$firefox"

# XDG_CONFIG_HOME moves the Chromium family's folders; one failing browser does not stop the others.
export XDG_CONFIG_HOME="$tmp/xdg"
mkdir -p "$XDG_CONFIG_HOME/chromium" "$XDG_CONFIG_HOME/vivaldi"
printf 'in the way' > "$XDG_CONFIG_HOME/chromium/NativeMessagingHosts"
expect "install under XDG_CONFIG_HOME, one failing" 1 "wrote $XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts/app.quorel.bridge.json (Vivaldi)" -- \
  "$QUOREL" bridge manifest chromium --executable "$host" --install
expect_err "failing browser message" "quorel: bridge manifest chromium: cannot create $XDG_CONFIG_HOME/chromium/NativeMessagingHosts"
finish
