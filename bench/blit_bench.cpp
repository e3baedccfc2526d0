// Blits at screen size: a 1920 x 1080 Blit with varied alpha (normal and inverted, SIMD and
// portable rows) beside memcpy of the same bytes and pixman's OVER compositing; translucent and
// opaque DrawRect fills; StretchBlit up and down. Results in bench/README.md.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_host.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/shapes.h"
#include "host/host.h"

namespace {

using namespace velm;

constexpr int kW = kBenchWidth, kH = kBenchHeight;
// One screenful at 4 bytes a pixel: 1920 * 1080 * 4 = 8,294,400 bytes. The benchmarks here report
// throughput against this figure, so their rates can be set beside memcpy's.
constexpr size_t kBytes = size_t(kW) * kH * 4;

// The host is built before the timed loop, so only the blits are measured. The screen is not reset
// between iterations: each blit lands on what the previous one left.
void BM_Blit(benchmark::State& state, bool inverted, int kernels) {  // 0 portable, 1 SSE2, 2 AVX2
    BenchBitmapHost b;
    b.host->gfx.simdRows = kernels > 0;
    // Without processor support this stays false while simdRows stays true, so the runs labelled
    // avx2 then go without the AVX2 rows.
    b.host->gfx.avx2Rows = kernels > 1 && ProcessorCanRunAVX2Rows();
    for (auto _ : state) {
        Blit(*b.host, kScreenBitmap, 0, 0, b.src, 0, 0, kW, kH, inverted ? 1 : 0, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK_CAPTURE(BM_Blit, normal_avx2, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blit, inverted_avx2, true, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blit, normal_sse2, false, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blit, normal_portable, false, 0)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    // Filling both vectors writes to their pages before timing starts, which keeps first-touch
    // page faults out of the loop.
    std::vector<uint8_t> a(kBytes, 1), b(kBytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBytes);
        // Lets the pointer escape, so that ClobberMemory covers this buffer and the copy cannot be
        // dropped as unused.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_PixmanOver(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(kW) * kH), b(size_t(kW) * kH, 0xFF000000u);
    std::mt19937 rng(1);
    // Same seed and row order as BenchBitmapHost, so pixman reads the same 32-bit values as
    // BM_Blit.
    for (uint32_t& p : a) p = rng();
    // Pixman uses the vector's memory directly, so a and b must outlive the images. The stride is
    // in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, kW, kH, a.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, kW, kH, b.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);

void BM_DrawRectFill(benchmark::State& state, uint32_t colour) {
    BenchBitmapHost b;
    for (auto _ : state) {
        DrawRect(*b.host, kScreenBitmap, 0, 0, kW, kH, colour, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
// The two colours differ only in the top byte, the alpha: 0x80 is about half, 0xFF is full.
BENCHMARK_CAPTURE(BM_DrawRectFill, translucent, 0x80336699u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawRectFill, opaque, 0xFF336699u)->Unit(benchmark::kMillisecond);

// sw and sh size the source rectangle. The destination is the whole screen, so 960 x 540 is
// enlarged 2 times each way and 1280 x 720 1.5 times.
void BM_StretchBlit(benchmark::State& state, int sw, int sh) {
    BenchBitmapHost b;
    for (auto _ : state) {
        StretchBlit(*b.host, kScreenBitmap, 0, 0, kW, kH, b.src, 0, 0, sw, sh, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK_CAPTURE(BM_StretchBlit, up_960x540, 960, 540)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StretchBlit, up_1280x720, 1280, 720)->Unit(benchmark::kMillisecond);

void BM_StretchBlitDown(benchmark::State& state) {
    BenchBitmapHost b;
    for (auto _ : state) {
        StretchBlit(*b.host, kScreenBitmap, 0, 0, kW / 2, kH / 2, b.src, 0, 0, kW, kH, 0, 0);
        benchmark::ClobberMemory();
    }
    // Counts the source bytes. The 960 x 540 destination holds a quarter of that, 2,073,600 bytes,
    // whereas BM_StretchBlit counts destination bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_StretchBlitDown)->Unit(benchmark::kMillisecond);

}  // namespace
