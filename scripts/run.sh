#!/bin/sh
# Installs what is missing, builds, and runs a game (the shipped demo by default).
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
sh scripts/build.sh build
exec build/velm "$@"
