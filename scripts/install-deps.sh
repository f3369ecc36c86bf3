#!/bin/sh
# Installs every Debian package that building, running and testing tolm3 needs.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
  qt6-base-dev qt6-tools-dev qt6-multimedia-dev libqt6svg6 \
  libsecret-1-dev libsystemd-dev libcurl4-openssl-dev libsodium-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  python3 openssl xvfb xdotool imagemagick fonts-noto-cjk \
  gnome-keyring dbus dbus-x11 iproute2 iputils-ping ethtool procps >/dev/null
