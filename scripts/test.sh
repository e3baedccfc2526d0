#!/bin/sh
# Installs what is missing, builds from nothing and runs every test twice:
# once in the normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
sh scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")
sh scripts/build.sh build-asan -DVELM_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$(nproc)")
