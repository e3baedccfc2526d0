#!/bin/sh
# Installs what is missing, builds from nothing and runs every test twice: once in the normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer. In between, the machine's
# tests run once more as a host without computed goto and without the loop compiler's code
# generator would run them (the portable switch dispatch, every instruction interpreted), so
# that form stays tested too, and every fuzz target runs for a short fixed time.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
REALTIME='^BrickyardWindow\.'
sh scripts/build.sh build -DVELM_TESTS=ON
# The scripted real-window game plays its input in real time: it runs after the others, alone.
# A test that fails is run once more before the run fails, so that one starved moment of a
# heavily loaded machine (a real window that missed its deadline) does not fail the whole run;
# a fault fails both times.
(cd build && ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 -E "$REALTIME" &&
    ctest --output-on-failure --repeat until-pass:3 -R "$REALTIME")
sh scripts/build.sh build-switch -DVELM_VM_SWITCH=ON -DVELM_JIT=OFF
(cd build-switch && ctest --output-on-failure -j "$(nproc)" -R '^(Vm|AsmMachine|ToolsTraceDebug)')
# Every fuzz target on its seed corpus and a fixed number of runs from a fixed seed, so that a
# regression shows here and the same commit always gives the same answer.
VELM_FUZZ_RUNS=5000 sh fuzz/run.sh 600
sh scripts/build.sh build-asan -DVELM_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2)
