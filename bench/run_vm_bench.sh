#!/bin/sh
# Runs each machine benchmark beside the same algorithm in Lua 5.4 and in C (-O2), one after the
# other in one run, and prints the times and the ratios. Usage: bench/run_vm_bench.sh [BUILD_DIR]
# (default: build). Build first: sh scripts/build.sh build
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bin=$build/bench
lua=${LUA:-lua5.4}

now() { date +%s.%N; }
# Prints the wall time in seconds of one command; its output (the checked result) goes to $out.
timeit() {
    t0=$(now)
    "$@" > "$out"
    t1=$(now)
    echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf '%-10s %10s %10s %10s %10s %12s %12s %12s\n' benchmark "vm s" "interp s" "lua s" "c s" "vm/lua" "interp/lua" "vm/c"
for b in fib sieve bytecopy xorshift; do
    vm=$(timeit "$bin/bench_$b" --once); vmres=$(cut -d' ' -f2 "$out")
    it=$(timeit "$bin/bench_$b" --once --no-jit); itres=$(cut -d' ' -f2 "$out")
    lu=$(timeit "$lua" "$here/$b.lua"); lures=$(cat "$out")
    c=$(timeit "$bin/bench_${b}_c"); cres=$(cat "$out")
    if [ "$vmres" != "$lures" ] || [ "$vmres" != "$cres" ] || [ "$vmres" != "$itres" ]; then
        echo "$b: results differ: vm $vmres, interpreted $itres, lua $lures, c $cres" >&2
        exit 1
    fi
    echo "$b $vm $it $lu $c" | awk '{ printf "%-10s %10.3f %10.3f %10.3f %10.3f %12.2f %12.2f %12.1f\n", $1, $2, $3, $4, $5, $2 / $4, $3 / $4, $2 / $5 }'
done
