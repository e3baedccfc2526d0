// Pixel reads and writes, Blit (normal and inverted, with tiling), StretchBlit (area average at
// 1/32 pixel) and SetAlpha. Each selects and releases its own views and marks the DirtyRect
// when it drew into the ScreenBitmap.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

// The pixel as a ColorWord, 0 outside the bitmap.
uint32_t GetPixel(Host& host, uint32_t hBM, int32_t x, int32_t y);
// Blends `colour` into the pixel (the bitmap's bounds only, not its clip).
void PutPixel(Host& host, uint32_t hBM, int32_t x, int32_t y, uint32_t colour);
// mode 0 normal, any other value inverted; xlim / ylim 0 or the column / row where tiling ends.
void Blit(Host& host, uint32_t dst, int32_t dx, int32_t dy, uint32_t src, int32_t sx, int32_t sy, int32_t w,
          int32_t h, uint32_t mode, int32_t xlim, int32_t ylim);
void StretchBlit(Host& host, uint32_t dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, uint32_t src, int32_t sx,
                 int32_t sy, int32_t sw, int32_t sh, int32_t xlim, int32_t ylim);
// Selector -1: pixels whose alpha differs; -2: alpha not 0; -3: alpha 255; any other value: a
// colour key on bits 0-23. Returns the number of pixels counted.
uint64_t SetAlpha(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, int64_t selector,
                  uint8_t alpha);

}  // namespace velm
