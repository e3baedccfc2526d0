#!/bin/sh
# Installs the Debian packages the host, its tools and its tests need.
# One list, so a later feature adds its package in one place.
set -e
PACKAGES="
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev
  libplist-dev
  libspng-dev zlib1g-dev
  libicu-dev
  fonts-urw-base35 libfreetype-dev libharfbuzz-dev libfontconfig-dev
  libsdl2-ttf-dev
  python3
  lua5.4 libpixman-1-dev
  xvfb xdotool x11-apps imagemagick
  libx11-dev x11-utils
  libxbyak-dev
  libsndfile1-dev libfluidsynth-dev fluid-soundfont-gm libsamplerate0-dev
"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "deps: installing$missing"
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
