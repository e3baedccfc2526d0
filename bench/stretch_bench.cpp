// StretchBlit at screen size beside pixman's scaled compositing of the same pixels (OVER from a
// random-alpha source, bilinear and nearest filters): 960 x 540 up to 1920 x 1080 (2x),
// 1280 x 720 up to 1920 x 1080 (1.5x) and 1920 x 1080 down to 960 x 540 (half), plus an
// uneven ratio (1000 x 600 up to 1920 x 1080) and a same-bitmap stretch. Results in
// bench/README.md.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "bench_host.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "host/host.h"

namespace {

using namespace velm;

constexpr int kW = kBenchWidth, kH = kBenchHeight;

void BM_StretchBlit(benchmark::State& state, int sw, int sh, int dw, int dh) {
    BenchBitmapHost b;
    for (auto _ : state) {
        StretchBlit(*b.host, kScreenBitmap, 0, 0, dw, dh, b.src, 0, 0, sw, sh, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_StretchBlit, up2x, 960, 540, kW, kH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StretchBlit, up1_5x, 1280, 720, kW, kH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StretchBlit, half, kW, kH, kW / 2, kH / 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StretchBlit, up_uneven, 1000, 600, kW, kH)->Unit(benchmark::kMillisecond);

// Within the ScreenBitmap: the top-left 1280 x 720 onto the whole screen, pixel by pixel.
void BM_StretchBlitSameBitmap(benchmark::State& state) {
    BenchBitmapHost b;
    Blit(*b.host, kScreenBitmap, 0, 0, b.src, 0, 0, kW, kH, 0, 0, 0);
    for (auto _ : state) {
        StretchBlit(*b.host, kScreenBitmap, 0, 0, kW, kH, kScreenBitmap, 0, 0, 1280, 720, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StretchBlitSameBitmap)->Unit(benchmark::kMillisecond);

void BM_Pixman(benchmark::State& state, pixman_filter_t filter, int sw, int sh, int dw, int dh) {
    std::vector<uint32_t> a(size_t(kW) * kH), d(size_t(kW) * kH, 0xFF000000u);
    std::mt19937 rng(1);
    for (uint32_t& p : a) p = rng();
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, sw, sh, a.data(), kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, kW, kH, d.data(), kW * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK_CAPTURE(BM_Pixman, bilinear_up2x, PIXMAN_FILTER_BILINEAR, 960, 540, kW, kH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixman, bilinear_up1_5x, PIXMAN_FILTER_BILINEAR, 1280, 720, kW, kH)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixman, bilinear_half, PIXMAN_FILTER_BILINEAR, kW, kH, kW / 2, kH / 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixman, nearest_up1_5x, PIXMAN_FILTER_NEAREST, 1280, 720, kW, kH)->Unit(benchmark::kMillisecond);

}  // namespace
