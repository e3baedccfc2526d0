// CompactHeap with 50,000 live blocks after a message that freed nothing, 10 blocks or 1,000
// blocks. Each round cuts that many fresh blocks and frees as many live ones at random, so the
// number of live blocks stays the same; only the compaction is timed.
#include <benchmark/benchmark.h>

#include <random>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "vm/heap.h"

namespace {

using namespace velm;

constexpr uint32_t kLiveBlocks = 50000;
constexpr uint32_t kHeapBase = 4096;
constexpr uint32_t kHeapSize = 64u << 20;

void BM_CompactHeap(benchmark::State& state) {
    const uint32_t frees = uint32_t(state.range(0));
    HeadlessPlatform platform(HeadlessOptions{}, nullptr);
    platform.echo = false;
    Host host(platform);
    host.vm.heapBase = kHeapBase;
    host.vm.heapSize = kHeapSize;
    InitHeapTable(host);
    host.vm.Allocate(kHeapBase + kHeapSize);
    std::mt19937 rng(7);
    std::vector<HeapHandle> live, pending;
    for (uint32_t k = 0; k < kLiveBlocks; ++k) live.push_back(AllocHeap(host, 16 + rng() % 49));
    CompactHeap(host);
    for (auto _ : state) {
        if (frees == 0) {
            CompactHeap(host);
            continue;
        }
        state.PauseTiming();
        // Fresh blocks first (nothing is freed yet, so none is a reuse), then the frees.
        for (uint32_t k = 0; k < frees; ++k) {
            HeapHandle fresh = AllocHeap(host, 16 + rng() % 49);
            size_t at = rng() % live.size();
            std::swap(live[at], fresh);
            pending.push_back(fresh);
        }
        for (HeapHandle h : pending) FreeHeap(host, h);
        pending.clear();
        state.ResumeTiming();
        CompactHeap(host);
    }
    if (host.exitRequested) state.SkipWithError("the heap ran out");
    state.counters["live"] = double(live.size());
}
BENCHMARK(BM_CompactHeap)->Arg(0)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Nothing freed, but 100 of the 50,000 blocks are zero-sized (cut between the others), and each
// round locks and unlocks ten of them, which reorders their ties with the block they sit on.
void BM_CompactHeapZeroSized(benchmark::State& state) {
    HeadlessPlatform platform(HeadlessOptions{}, nullptr);
    platform.echo = false;
    Host host(platform);
    host.vm.heapBase = kHeapBase;
    host.vm.heapSize = kHeapSize;
    InitHeapTable(host);
    host.vm.Allocate(kHeapBase + kHeapSize);
    std::mt19937 rng(7);
    std::vector<HeapHandle> zeroSized;
    for (uint32_t k = 0; k < kLiveBlocks; ++k) {
        if (k % 500 == 0) zeroSized.push_back(AllocHeap(host, 0));
        else AllocHeap(host, 16 + rng() % 49);
    }
    CompactHeap(host);
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 10; ++k) {
            HeapHandle h = zeroSized[rng() % zeroSized.size()];
            LockHeap(host, h);
            UnlockHeap(host, h);
        }
        state.ResumeTiming();
        CompactHeap(host);
    }
    if (host.exitRequested) state.SkipWithError("the heap ran out");
}
BENCHMARK(BM_CompactHeapZeroSized)->Unit(benchmark::kMicrosecond);

}  // namespace
