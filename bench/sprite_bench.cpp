// Small blits: sprites of 8 x 8 to 64 x 64 pixels (random colours and alphas, so every row meets
// mixed groups and, below the group width, the kernels' tails) from a heap bitmap onto the
// 1920 x 1080 ScreenBitmap, beside the full-screen Blit of the same source; the per-pixel time
// of each is reported as the counter ns_per_pixel. Results in bench/README.md.
#include <benchmark/benchmark.h>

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

// One sprite of size x size per iteration, from a 128 x 128 sheet to positions within a
// 192 x 192 area of the screen (both stay in the cache, as a game's sprites and the part of
// the screen they move over mostly do, so the time is the blit's own work).
void BM_SpriteBlit(benchmark::State& state, int kernels) {  // 1 SSE2, 2 AVX2
    BenchBitmapHost b;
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

// The same sprites as a game draws them: SYS_BLIT through SysDispatch, from a ParamBlock in
// MachineMemory whose position words the loop rewrites as a game's code would.
void BM_SpriteSys(benchmark::State& state, uint32_t mode) {
    BenchBitmapHost b;
    Host& h = *b.host;
    const int size = int(state.range(0));
    constexpr VmAddr kBlock = 1024;
    const uint32_t words[12] = {5u << 8 | 3, kScreenBitmap, 0, 0, b.src, 0, 0, uint32_t(size), uint32_t(size), mode, 0, 0};
    for (int k = 0; k < 12; ++k) SetCbU32(h.vm, kBlock + 4 * k, words[k]);
    SetReg(h.vm, 15, kBlock);
    int i = 0;
    for (auto _ : state) {
        SetCbU32(h.vm, kBlock + 8, uint32_t((i * 97) % (192 - size)));
        SetCbU32(h.vm, kBlock + 12, uint32_t((i * 53) % (192 - size)));
        SetCbU32(h.vm, kBlock + 20, uint32_t((i * 31) % (128 - size + 1)));
        SetCbU32(h.vm, kBlock + 24, uint32_t((i * 17) % (128 - size + 1)));
        SysDispatch(h);
        ++i;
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
