// Test support for the graphics tests: a host with a small ScreenBitmap (and a TextScratch of
// its width) and some machine memory, HostReady raised, and pixel helpers.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "gfx/bitmap.h"
#include "support/test_support.h"

namespace velm::test {

// The row kernels this build and processor can run: portable, SSE2, AVX2. Tests of the
// operations run their tables with each.
struct RowKernels {
    const char* name;
    bool simd, avx2;
};
std::vector<RowKernels> AvailableRowKernels();
void UseRowKernels(Host& host, const RowKernels& k);

struct GfxHost {
    // A ScreenBitmap of w x h filled with `fill`, and `memory` bytes of machine memory.
    GfxHost(uint32_t w, uint32_t h, uint32_t fill = 0xFF000000u, uint32_t memory = 1 << 20);
    TestHost t;
    Host* host;
    HeadlessPlatform& platform() { return t.platform; }

    uint32_t Px(uint32_t hBM, int32_t x, int32_t y);  // from the host bitmap directly
    void SetPx(uint32_t hBM, int32_t x, int32_t y, uint32_t c);
    void Fill(uint32_t hBM, uint32_t c);
    // A fresh machine-memory area of n bytes above the ControlBlock (bump allocated).
    VmAddr Scratch(uint32_t n);
    VmAddr next = 4096;
};

}  // namespace velm::test
