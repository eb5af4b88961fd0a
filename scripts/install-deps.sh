#!/bin/sh
# Installs the Debian packages the project builds and tests with.
# Safe to run again: apt-get skips what is already installed.
set -eu

PACKAGES="
  build-essential
  cmake
  ninja-build
  pkg-config
  clang-format
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  libsodium-dev
  libncurses-dev
  libsqlite3-dev
  tmux
  procps
  libgtk-3-dev
  libxcb1-dev
  xvfb
  xauth
  xdotool
  python3-html5lib
  chromium
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing:$missing"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
