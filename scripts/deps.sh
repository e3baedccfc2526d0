#!/bin/sh
# Installs the Debian packages that are missing. One file, two lists:
#   sh scripts/deps.sh run    what building and playing needs (velm, gxasm, the demo game)
#   sh scripts/deps.sh        everything: the run list and the test list (tests, benchmarks,
#                             fuzzing, the real-window tests)
# A new feature adds its package to the list it belongs to: "run" when velm itself needs it
# to build or to play, "test" when only the tests or benchmarks do.
set -e

# ---- run: the build and the host ----
RUN_PACKAGES="
  build-essential cmake pkg-config ninja-build
  libsdl2-dev libx11-dev
  libplist-dev
  libspng-dev zlib1g-dev
  libicu-dev
  fonts-urw-base35 libfreetype-dev libharfbuzz-dev libfontconfig-dev
  python3
  libxbyak-dev
  libedit-dev
  libsndfile1-dev libfluidsynth-dev fluid-soundfont-gm libsamplerate0-dev
"

# ---- test: the tests, the benchmarks and their tools ----
# libclang-rt-dev holds clang's libFuzzer and sanitizer runtimes, which clang only recommends: it
# is named so that the fuzz targets also link where apt leaves recommended packages out.
TEST_PACKAGES="
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  lua5.4 libpixman-1-dev
  xvfb xdotool x11-apps imagemagick openbox wmctrl
  x11-utils
  libsdl2-ttf-dev
  desktop-file-utils man-db shared-mime-info dpkg-dev
"

PACKAGES="$RUN_PACKAGES"
[ "$1" = run ] || PACKAGES="$RUN_PACKAGES $TEST_PACKAGES"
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
