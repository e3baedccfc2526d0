#!/bin/sh
# Configures and builds one build folder: scripts/build.sh DIR [cmake options...]
# VELM_JOBS=N builds with N jobs (default: one per processor), for a machine others share.
set -e
cd "$(dirname "$0")/.."
dir="$1"; shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "${VELM_JOBS:-$(nproc)}"
