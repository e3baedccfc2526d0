#!/bin/sh
# Runs the four machine benchmarks (compiled) of two or more build folders beside each other in
# one run and prints, per benchmark, the host instructions counted by callgrind (exact and
# repeatable) and the best of ROUNDS in-process times, each as a ratio to the first folder.
# Usage: bench/compare_vm_builds.sh REFERENCE_BUILD OTHER_BUILD... (ROUNDS=9 by default; the
# times alternate between the folders, so that load on a shared machine falls on all alike).
set -e
[ $# -ge 2 ] || { echo "usage: $0 REFERENCE_BUILD OTHER_BUILD..." >&2; exit 2; }
rounds=${ROUNDS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
benches="fib sieve bytecopy xorshift"
n=0
for dir in "$@"; do
    n=$((n + 1))
    for b in $benches; do
        [ -x "$dir/bench/bench_$b" ] || { echo "$dir/bench/bench_$b: not built" >&2; exit 2; }
        if command -v valgrind >/dev/null; then
            valgrind --tool=callgrind --smc-check=all --callgrind-out-file=/dev/null \
                "$dir/bench/bench_$b" --once >/dev/null 2>"$tmp/cg.$n.$b" &
        fi
    done
    wait  # four at a time
done
for i in $(seq "$rounds"); do
    for b in $benches; do
        n=0
        for dir in "$@"; do
            n=$((n + 1))
            "$dir/bench/bench_$b" --once | cut -d' ' -f1 >>"$tmp/t.$n.$b"
        done
    done
done
printf '%-10s %-28s %16s %8s %10s %8s\n' benchmark build "instructions" ratio "best s" ratio
for b in $benches; do
    n=0
    for dir in "$@"; do
        n=$((n + 1))
        ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/cg.$n.$b" 2>/dev/null)
        best=$(sort -g "$tmp/t.$n.$b" | head -1)
        [ $n -eq 1 ] && { ir1=${ir:-0}; best1=$best; }
        echo "$b $dir ${ir:-0} $ir1 $best $best1" |
            awk '{ printf "%-10s %-28s %16s %8.3f %10.4f %8.2f\n", $1, $2, $3, ($4 ? $3 / $4 : 0), $5, $5 / $6 }'
    done
done
