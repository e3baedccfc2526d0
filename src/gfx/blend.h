// The two pixel rules every drawing operation uses: the blending rule (a ColorWord laid over a
// pixel; lines, rectangles, ellipses, PutPixel, StretchBlit) and the copy rule of Blit (normal
// and inverted), per pixel and as whole-row kernels. All divisions by 255 truncate.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velm {

struct GfxState;

// x / 255, truncated, for 0 <= x <= 65535, by multiply and shift (0x8081 / 2^23 is 1/255 a hair
// high, never enough to reach the next integer); the exhaustive test shows it equal to the
// division for every such x. The SIMD kernels compute the same in 16-bit lanes.
constexpr uint32_t kDiv255Mul = 0x8081;
constexpr uint32_t Div255(uint32_t x) { return (x * kDiv255Mul) >> 23; }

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

// n / d, truncated, for 0 <= n < 2^18 and 1 <= d < 2^32, by one multiply and shift: with
// 2^(l-1) < d <= 2^l and m = ceil(2^(18+l) / d), n / d = (n * m) >> (18 + l). StretchBlit divides
// each weighted channel (at most 255 * 1024) by its area this way.
struct ExactDivider {
    uint64_t mul = 1;
    uint32_t shift = 0;
    explicit ExactDivider(uint64_t d = 1) {
        uint32_t l = 0;
        while ((uint64_t(1) << l) < d) ++l;
        shift = 18 + l;
        mul = ((uint64_t(1) << shift) + d - 1) / d;
    }
    uint32_t Divide(uint32_t n) const { return uint32_t((uint64_t(n) * mul) >> shift); }
};

// Row kernels over n pixels:
//   BlitRow       the copy rule, source row s over d; pixels in ascending order as if one at a
//                 time, also when d overlaps s (a same-bitmap blit reads what it has just written)
//   BlitRect      BlitRow over `rows` rows, top row first, each next row dpitch / spitch bytes on;
//                 every row as one BlitRow call, so rows may overlap as a same-bitmap blit's do
//   BlendFillRow  the blending rule with one colour
//   BlendRow      the blending rule with a colour per pixel (c, not overlapping d)
void BlitRow_Portable(uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlendFillRow_Portable(uint8_t* d, int32_t n, uint32_t colour);
void BlendRow_Portable(uint8_t* d, const uint8_t* c, int32_t n);
#if defined(__x86_64__) || defined(__i386__)
#define VELM_HAVE_SIMD_ROWS 1
void BlitRow_SSE2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlendFillRow_SSE2(uint8_t* d, int32_t n, uint32_t colour);
void BlendRow_SSE2(uint8_t* d, const uint8_t* c, int32_t n);
// AVX2 kernels, eight pixels per step; only called where the processor has AVX2.
void BlitRow_AVX2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlitRect_AVX2(uint8_t* d, std::ptrdiff_t dpitch, const uint8_t* s, std::ptrdiff_t spitch, int32_t n,
                   int32_t rows, bool inverted);
void BlendRow_AVX2(uint8_t* d, const uint8_t* c, int32_t n);
bool ProcessorHasAVX2();
#endif

// The kernels the operations use: AVX2 or SSE2 where the processor has them and the GfxState
// allows them (simdRows, avx2Rows), else the portable ones.
void BlitRow(const GfxState& g, uint8_t* d, const uint8_t* s, int32_t n, bool inverted);
void BlitRect(const GfxState& g, uint8_t* d, std::ptrdiff_t dpitch, const uint8_t* s, std::ptrdiff_t spitch, int32_t n,
              int32_t rows, bool inverted);
void BlendFillRow(const GfxState& g, uint8_t* d, int32_t n, uint32_t colour);
void BlendRow(const GfxState& g, uint8_t* d, const uint8_t* c, int32_t n);

}  // namespace velm
