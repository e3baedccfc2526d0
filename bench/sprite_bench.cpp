// Small blits: sprites of 8 x 8 to 64 x 64 pixels (random colours and alphas, so every row meets
// mixed groups and, below the group width, the kernels' tails) from a heap bitmap onto the
// 1920 x 1080 ScreenBitmap, beside the full-screen Blit of the same source; the per-pixel time
// of each is reported as the counter ns_per_pixel. Results in bench/README.md.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"

namespace {

using namespace velm;

constexpr int kW = 1920, kH = 1080;

struct SpriteHost {
    HeadlessPlatform platform{HeadlessOptions{}, nullptr};
    std::unique_ptr<Host> host;
    uint32_t src = 0;

    SpriteHost() {
        platform.echo = false;
        host = std::make_unique<Host>(platform);
        Host& h = *host;
        h.vm.heapBase = 8192;
        h.vm.heapSize = uint32_t(kW) * kH * 4 + (1 << 20);
        InitHeapTable(h);
        h.vm.Allocate(h.vm.heapBase + h.vm.heapSize);
        SetCbU32(h.vm, cb::kStackTop, h.vm.heapBase);
        SetCbU32(h.vm, cb::kSP, h.vm.heapBase);
        AllocHeap(h, 4);
        InitScreen(h);
        h.launch.hostReady = true;
        src = CreateBitmap(h, kW, kH);
        PixelView& v = StartSRC(h, src);
        std::mt19937 rng(1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) StoreU32(v.At(x, y), uint32_t(rng()));
        EndSRC(h);
    }
};

void Report(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(state.iterations()) * double(pixelsPerIteration) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One sprite of size x size per iteration, from a 128 x 128 sheet to positions within a
// 192 x 192 area of the screen (both stay in the cache, as a game's sprites and the part of
// the screen they move over mostly do, so the time is the blit's own work).
void BM_SpriteBlit(benchmark::State& state, int kernels) {  // 1 SSE2, 2 AVX2
    SpriteHost b;
    b.host->gfx.avx2Rows = kernels > 1 && ProcessorCanRunAVX2Rows();
    const int size = int(state.range(0));
    int i = 0;
    for (auto _ : state) {
        int x = (i * 97) % (192 - size), y = (i * 53) % (192 - size);
        Blit(*b.host, kScreenBitmap, x, y, b.src, (i * 31) % (128 - size + 1), (i * 17) % (128 - size + 1), size, size, 0, 0, 0);
        ++i;
        benchmark::ClobberMemory();
    }
    Report(state, int64_t(size) * size);
}
BENCHMARK_CAPTURE(BM_SpriteBlit, avx2, 2)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_SpriteBlit, sse2, 1)->Arg(16)->Arg(64);

void BM_FullScreenBlit(benchmark::State& state, int kernels) {
    SpriteHost b;
    b.host->gfx.avx2Rows = kernels > 1 && ProcessorCanRunAVX2Rows();
    for (auto _ : state) {
        Blit(*b.host, kScreenBitmap, 0, 0, b.src, 0, 0, kW, kH, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    Report(state, int64_t(kW) * kH);
}
BENCHMARK_CAPTURE(BM_FullScreenBlit, avx2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullScreenBlit, sse2, 1)->Unit(benchmark::kMillisecond);

}  // namespace
