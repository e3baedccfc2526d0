/*
 * Sets up a host whose screen and text scratch bitmaps tests can read and write directly in pixel
 * memory, and picks the row kernels its drawing uses.
 */
#include "support/gfx_support.h"

#include "gfx/blend.h"
#include "host/host.h"

namespace velm::test {

std::vector<RowKernels> AvailableRowKernels() {
    std::vector<RowKernels> k = {{"portable", false, false}};
#if defined(VELM_HAVE_SIMD_ROWS)
    k.push_back({"sse2", true, false});
    // AVX2 is added only after a check of the running processor, and its entry keeps simd set as
    // well.
    if (ProcessorCanRunAVX2Rows()) k.push_back({"avx2", true, true});
#endif
    return k;
}

void UseRowKernels(Host& host, const RowKernels& k) {
    host.gfx.simdRows = k.simd;
    host.gfx.avx2Rows = k.avx2;
}

GfxHost::GfxHost(uint32_t w, uint32_t h, uint32_t fill, uint32_t memory) : host(t.host.get()) {
    host->vm.Allocate(memory);
    CreateHostBitmap(host->gfx.screen, w, h);
    InitTextScratch(*host);
    Fill(kScreenBitmap, fill);
    Fill(kTextScratch, 0);
    host->launch.hostReady = true;
}

// Any handle other than kTextScratch selects the screen.
static HostBitmap& Of(Host& host, uint32_t hBM) {
    return hBM == kTextScratch ? host.gfx.textScratch : host.gfx.screen;
}

uint32_t GfxHost::Px(uint32_t hBM, int32_t x, int32_t y) {
    HostBitmap& b = Of(*host, hBM);
    return LoadU32(b.pixels.get() + size_t(y) * b.info.pitch + size_t(x) * 4);
}

void GfxHost::SetPx(uint32_t hBM, int32_t x, int32_t y, uint32_t c) {
    HostBitmap& b = Of(*host, hBM);
    StoreU32(b.pixels.get() + size_t(y) * b.info.pitch + size_t(x) * 4, c);
}

void GfxHost::Fill(uint32_t hBM, uint32_t c) {
    HostBitmap& b = Of(*host, hBM);
    for (size_t i = 0; i < size_t(b.info.width) * b.info.height; ++i) StoreU32(b.pixels.get() + 4 * i, c);
}

VmAddr GfxHost::Scratch(uint32_t n) {
    VmAddr a = next;
    // Sizes are rounded up to 16 bytes, so areas starting from 4096 stay aligned: n = 20 advances
    // next by 32.
    next += (n + 15) & ~15u;
    return a;
}

}  // namespace velm::test
