#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Quorel need.
# Packages already installed are skipped; apt-get runs through sudo when we are not root.
# Usage: scripts/setup.sh [--browser] [--fuzz]
#   --fuzz     also clang-16 with libFuzzer
#   --browser  also the browser-test tools (Chromium, a colour emoji font, fonts for Arabic and Japanese
#              names; npm when the machine has no npm)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libboost1.81-dev libboost-url1.81-dev libicu-dev
  libsndfile1-dev libsoxr-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  help2man  # the man pages, made from --help
  zsh fish  # the completion scripts' tests
  wrk python3  # the widget host's load test
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus  # the mixer, and the private sound server of its tests
  sox xdg-utils desktop-file-utils libglib2.0-bin             # test tones, the quorel:// link handler and its test
  pipewire-pulse pulseaudio-utils  # players that speak the PulseAudio protocol in the routing test (paplay, pactl)
  # the window and tray icon (quorel panel): Qt Quick with its controls, and Qt Widgets/D-Bus from qt6-base-dev
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-shapes
  libqt6svg6  # the SVG image and icon plug-ins: the panel's icon (window, tray) is an SVG
  qml6-module-qtquick-dialogs  # the file chooser of "Import correction…"
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    --browser) packages+=(chromium fonts-noto-color-emoji fonts-noto-ui-core fonts-droid-fallback); command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
    *) echo "setup.sh: unknown option: $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
