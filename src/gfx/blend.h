// The two pixel rules every drawing operation uses: the blending rule (a ColorWord laid over a
// pixel; lines, rectangles, ellipses, PutPixel, StretchBlit) and the copy rule of Blit (normal
// and inverted), per pixel and as whole-row kernels. All divisions by 255 truncate.
#pragma once
#include <cstdint>

namespace velm {

struct GfxState;

// x / 255, truncated, for 0 <= x <= 65534 (every product of two bytes), by add and shift;
// the exhaustive test shows it equal to the division for every such x.
constexpr uint32_t Div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// The blending rule: p_i = c_i*a/255 + p_i*(255-a)/255 for red, green, blue;
// p3 = a*a/255 + p3*(255-a)/255.
inline void BlendPixel(uint8_t* p, uint32_t colour) {
    uint32_t a = colour >> 24, ia = 255 - a;
    p[0] = uint8_t(Div255((colour & 0xFF) * a) + Div255(p[0] * ia));
    p[1] = uint8_t(Div255(((colour >> 8) & 0xFF) * a) + Div255(p[1] * ia));
    p[2] = uint8_t(Div255(((colour >> 16) & 0xFF) * a) + Div255(p[2] * ia));
    p[3] = uint8_t(Div255(a * a) + Div255(p[3] * ia));
}

// The copy rule: with a = s3, d_i = s_i*a/255 + d_i*(255-a)/255 and d3 = min(d3 + s3, 255);
// alpha 0 leaves the pixel as it was. Inverted mode uses 255 - s_i for the colour channels.
inline void CopyPixel(uint8_t* d, const uint8_t* s, bool inverted) {
    uint32_t a = s[3];
    if (a == 0) return;
    uint32_t ia = 255 - a, x = inverted ? 255 : 0;
    d[0] = uint8_t(Div255((s[0] ^ x) * a) + Div255(d[0] * ia));
    d[1] = uint8_t(Div255((s[1] ^ x) * a) + Div255(d[1] * ia));
    d[2] = uint8_t(Div255((s[2] ^ x) * a) + Div255(d[2] * ia));
    uint32_t sum = d[3] + a;
    d[3] = uint8_t(sum > 255 ? 255 : sum);
}

// Row kernels over n pixels. The copy kernels process pixels in ascending order as if one at a
// time, also when d overlaps s (a same-bitmap blit reads pixels it has just written).
void BlitRow_Portable(uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlendFillRow_Portable(uint8_t* d, int32_t n, uint32_t colour);
#if defined(__SSE2__)
#define VELM_HAVE_SIMD_ROWS 1
void BlitRow_SSE2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlendFillRow_SSE2(uint8_t* d, int32_t n, uint32_t colour);
#endif

// The kernels the operations use: SIMD where this build has it and GfxState::simdRows is set,
// else the portable ones.
void BlitRow(const GfxState& g, uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlendFillRow(const GfxState& g, uint8_t* d, int32_t n, uint32_t colour);

}  // namespace velm
