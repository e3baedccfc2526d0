// Small blits: sprites of 8 x 8 to 64 x 64 pixels (random colours and alphas, so every row meets
// mixed groups and, below the group width, the kernels' tails) from a heap bitmap onto the
// 1920 x 1080 ScreenBitmap, beside the full-screen Blit of the same source; the per-pixel time
// of each is reported as the counter ns_per_pixel. Results in bench/README.md.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_host.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "host/host.h"
#include "sys/dispatch.h"

namespace {

using namespace velm;

constexpr int kW = kBenchWidth, kH = kBenchHeight;

void Report(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(state.iterations()) * double(pixelsPerIteration) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Where the sprites go: from a 128 x 128 sheet to positions within a 192 x 192 area of the
// screen (both stay in the cache, as a game's sprites and the part of the screen they move over
// mostly do, so the time is the blit's own work). Worked out before the timed loop: four
// divisions per sprite were a tenth of a small sprite's time.
struct Placement {
    int32_t x, y, sx, sy;
};
constexpr unsigned kPlacements = 1024;
std::vector<Placement> Placements(int size) {
    std::vector<Placement> p(kPlacements);
    for (unsigned i = 0; i < kPlacements; ++i)
        p[i] = {int32_t((i * 97) % (192 - size)), int32_t((i * 53) % (192 - size)),
                int32_t((i * 31) % (128 - size + 1)), int32_t((i * 17) % (128 - size + 1))};
    return p;
}

// One sprite of size x size per iteration.
void BM_SpriteBlit(benchmark::State& state, int kernels) {  // 1 SSE2, 2 AVX2
    BenchBitmapHost b;
    b.host->gfx.avx2Rows = kernels > 1 && ProcessorCanRunAVX2Rows();
    const int size = int(state.range(0));
    const std::vector<Placement> places = Placements(size);
    unsigned i = 0;
    for (auto _ : state) {
        const Placement& p = places[i++ % kPlacements];
        Blit(*b.host, kScreenBitmap, p.x, p.y, b.src, p.sx, p.sy, size, size, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    Report(state, int64_t(size) * size);
}
BENCHMARK_CAPTURE(BM_SpriteBlit, avx2, 2)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_SpriteBlit, sse2, 1)->Arg(16)->Arg(64);

// The same sprites as a game draws them: SYS_BLIT through SysDispatch, from a ParamBlock in
// MachineMemory whose position words the loop rewrites as a game's code would.
void BM_SpriteSys(benchmark::State& state, uint32_t mode) {
    BenchBitmapHost b;
    Host& h = *b.host;
    const int size = int(state.range(0));
    constexpr VmAddr kBlock = 1024;
    const uint32_t words[12] = {5u << 8 | 3, kScreenBitmap, 0, 0, b.src, 0, 0, uint32_t(size), uint32_t(size),
                                mode, 0, 0};
    for (int k = 0; k < 12; ++k) SetCbU32(h.vm, kBlock + 4 * k, words[k]);
    SetReg(h.vm, 15, kBlock);
    const std::vector<Placement> places = Placements(size);
    unsigned i = 0;
    for (auto _ : state) {
        const Placement& p = places[i++ % kPlacements];
        SetCbU32(h.vm, kBlock + 8, uint32_t(p.x));
        SetCbU32(h.vm, kBlock + 12, uint32_t(p.y));
        SetCbU32(h.vm, kBlock + 20, uint32_t(p.sx));
        SetCbU32(h.vm, kBlock + 24, uint32_t(p.sy));
        SysDispatch(h);
        benchmark::ClobberMemory();
    }
    Report(state, int64_t(size) * size);
}
BENCHMARK_CAPTURE(BM_SpriteSys, normal, 0)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_SpriteSys, inverted, 1)->Arg(16);

void BM_FullScreenBlit(benchmark::State& state, int kernels) {
    BenchBitmapHost b;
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
