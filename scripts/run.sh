#!/bin/sh
# Installs what playing needs, builds only velm, gxasm and the shipped demo game into build/,
# and runs a game (Brickyard by default). The tests and benchmarks come with scripts/test.sh.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target velm
exec build/velm "$@"
