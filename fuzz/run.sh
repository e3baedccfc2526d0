#!/bin/sh
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) in build-fuzz/ and runs each for
# SECONDS (default 60), one after another: fuzz/run.sh [SECONDS] [TARGET...]
# Corpora grow in build-fuzz/corpus/TARGET; crashes land in build-fuzz/crashes/TARGET. Exits 1
# when any target found a fault.
# With VELM_FUZZ_RUNS=N (as the test command sets it) each target instead makes N runs from a
# fixed seed (a tenth of that for the two whole-program targets, which are slow), so that the
# same commit always explores the same inputs and a fault it reports is one every run finds;
# SECONDS then only bounds a target that hangs. VELM_JOBS=N builds with N jobs (default: one per
# processor).
set -e
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[ "$seconds" -gt 0 ] || { echo "SECONDS must be above 0" >&2; exit 2; }
[ $# -gt 0 ] && shift
targets="${*:-fuzz_bmp fuzz_png fuzz_profile fuzz_format fuzz_dispatch fuzz_loader fuzz_asm fuzz_dis jit_diff_fuzz fuzz_wav_header fuzz_sound fuzz_midi fuzz_text fuzz_game}"
dir=build-fuzz
# Every object gets the coverage instrumentation libFuzzer steers by; only the targets link it.
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DVELM_FUZZ=ON -DVELM_SANITIZE=ON -DVELM_BUILD_SDL=OFF >/dev/null
cmake --build "$dir" -j "${VELM_JOBS:-$(nproc)}" --target $targets gxasm
shared=../shared/corpus
faults=""
for t in $targets; do
    mkdir -p "$dir/corpus/$t" "$dir/crashes/$t"
    python3 fuzz/seeds.py "$t" "$dir/corpus/$t" "$dir/gxasm"
    extra=""
    case "$t" in
    fuzz_bmp) [ -d "$shared/bmp" ] && extra="$shared/bmp" ;;
    fuzz_png) [ -d "$shared/png" ] && extra="$shared/png" ;;
    fuzz_wav_header | fuzz_sound) [ -d "$shared/wav" ] && extra="$shared/wav" ;;
    fuzz_midi) [ -d "$shared/midi" ] && extra="$shared/midi" ;;
    esac
    limits="-max_total_time=$seconds"
    if [ -n "$VELM_FUZZ_RUNS" ]; then
        runs="$VELM_FUZZ_RUNS"
        case "$t" in fuzz_game | jit_diff_fuzz) runs=$((runs / 10)) ;; esac
        limits="$limits -seed=1 -runs=$runs"
        echo "== $t: $runs runs from seed 1"
    else
        echo "== $t for ${seconds}s"
    fi
    # The first folder takes new inputs; the shared corpus is only read.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$dir/fuzz/$t" $limits -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/$t/" "$dir/corpus/$t" $extra || { echo "== $t found a fault"; faults="$faults $t"; }
done
[ -z "$faults" ] || { echo "== faults found by:$faults" >&2; exit 1; }
