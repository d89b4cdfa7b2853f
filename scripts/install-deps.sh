#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumidrop needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang-format
  # core
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libssh-dev
  libsecret-1-dev libglib2.0-dev libglib2.0-bin
  # tests
  libgtest-dev googletest libgmock-dev libcpp-httplib-dev zlib1g-dev
  dbus dbus-x11 gnome-keyring libgcr-3-dev
  openssh-server openssh-client iproute2 util-linux passwd
  nodejs
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xdotool xauth
  # the window manager's close request that the window tests send
  libx11-dev
  # benchmarks: the preview probe releases a real drag through XTest
  libxtst-dev
  # Windows resource script check
  binutils-mingw-w64-x86-64
)

export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm for the reference tus server of the tests; a node that ships its own
# npm (and conflicts with Debian's package) needs nothing more.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
fi
