#!/usr/bin/env bash
# Installs everything the build, the application and the tests need, from Debian's packages.
# Asks apt only for what is missing, so that a machine that has everything needs neither the
# network nor the package database's locks.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ca-certificates python3 libtsan2
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libsoup-3.0-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  nlohmann-json3-dev libicu-dev libpng-dev libegl-dev libx11-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl brotli bubblewrap xdg-dbus-proxy
  dpkg-dev file desktop-file-utils appstream
  clang-format-14 clang-tidy-16
  xvfb xauth xdotool imagemagick x11-utils dbus dbus-x11 openbox xcompmgr libglib2.0-bin wmctrl libfaketime
  adwaita-icon-theme fonts-dejavu-core
)
missing=()
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] || missing+=("$package")
done
if [ "${#missing[@]}" = 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
