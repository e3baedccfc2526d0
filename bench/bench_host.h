// Shared by the graphics benchmarks: a headless host with a 1920 x 1080 ScreenBitmap (hBM 0) and
// a heap bitmap of the same size whose pixels have random colours and alphas (the same seed
// every run, so each benchmark sees the same pixels).
#pragma once
#include <cstdint>
#include <memory>

#include "host/headless/headless_platform.h"
#include "host/host.h"

namespace velm {

constexpr int kBenchWidth = 1920, kBenchHeight = 1080;

struct BenchBitmapHost {
    HeadlessPlatform platform{HeadlessOptions{}, nullptr};
    std::unique_ptr<Host> host;
    uint32_t src = 0;  // hBM of the random-pixel heap bitmap

    BenchBitmapHost();
};

}  // namespace velm
