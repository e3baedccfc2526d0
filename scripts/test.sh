#!/bin/sh
# Installs what is missing, builds from nothing and runs every test twice: once in the normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer. In between, the machine's
# tests run once more with the interpreter's portable switch dispatch, so both dispatches stay
# tested.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
sh scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")
sh scripts/build.sh build-switch -DVELM_VM_SWITCH=ON
(cd build-switch && ctest --output-on-failure -j "$(nproc)" -R '^(Vm|AsmMachine)')
sh scripts/build.sh build-asan -DVELM_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$(nproc)")
