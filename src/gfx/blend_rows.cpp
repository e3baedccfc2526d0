// Whole-row kernels of the blending and copy rules: a portable one and, on x86-64, an SSE2 one
// doing four pixels per step in 16-bit lanes. Both give the per-pixel rules' exact bytes.
#include <cstring>

#include "gfx/blend.h"
#include "gfx/gfx_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velm {

void BlitRow_Portable(uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
    for (int32_t i = 0; i < n; ++i) CopyPixel(d + 4 * i, s + 4 * i, inverted);
}

void BlendFillRow_Portable(uint8_t* d, int32_t n, uint32_t colour) {
    uint32_t a = colour >> 24;
    if (a == 0 || n <= 0) return;
    if (a == 255) {
        for (int32_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &colour, 4);
        return;
    }
    // The colour's share of each channel is the same for every pixel.
    uint32_t ia = 255 - a;
    uint8_t k[4] = {uint8_t(Div255((colour & 0xFF) * a)), uint8_t(Div255(((colour >> 8) & 0xFF) * a)),
                    uint8_t(Div255(((colour >> 16) & 0xFF) * a)), uint8_t(Div255(a * a))};
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* p = d + 4 * i;
        for (int c = 0; c < 4; ++c) p[c] = uint8_t(k[c] + Div255(p[c] * ia));
    }
}

#if defined(__SSE2__)

namespace {

// x / 255 in each 16-bit lane, 0 <= x <= 65025.
inline __m128i Div255_16(__m128i x) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Each pixel's alpha (lane 3 of its four 16-bit lanes) in all four of its lanes.
inline __m128i SpreadAlpha(__m128i px16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}

// The copy rule for four pixels.
inline __m128i CopyFour(__m128i d, __m128i s, __m128i invert) {
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
    __m128i sc = _mm_xor_si128(s, invert);
    __m128i sLo = _mm_unpacklo_epi8(sc, zero), sHi = _mm_unpackhi_epi8(sc, zero);
    __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
    __m128i aLo = SpreadAlpha(_mm_unpacklo_epi8(s, zero)), aHi = SpreadAlpha(_mm_unpackhi_epi8(s, zero));
    __m128i rLo = _mm_add_epi16(Div255_16(_mm_mullo_epi16(sLo, aLo)),
                                Div255_16(_mm_mullo_epi16(dLo, _mm_sub_epi16(c255, aLo))));
    __m128i rHi = _mm_add_epi16(Div255_16(_mm_mullo_epi16(sHi, aHi)),
                                Div255_16(_mm_mullo_epi16(dHi, _mm_sub_epi16(c255, aHi))));
    __m128i colour = _mm_andnot_si128(alphaMask, _mm_packus_epi16(rLo, rHi));
    __m128i alpha = _mm_and_si128(alphaMask, _mm_adds_epu8(d, s));
    return _mm_or_si128(colour, alpha);
}

}  // namespace

void BlitRow_SSE2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
    // Four pixels are read before any is written; a destination up to three pixels to the right
    // of its source would read what the one-at-a-time order has just written.
    std::ptrdiff_t gap = d - s;
    if (gap > 0 && gap < 16) {
        BlitRow_Portable(d, s, n, inverted);
        return;
    }
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i invert = inverted ? _mm_set1_epi32(0x00FFFFFF) : _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i sa = _mm_and_si128(sv, alphaMask);
        int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(sa, alphaMask));
        int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(sa, _mm_setzero_si128()));
        if (clear == 0xFFFF) continue;  // four transparent pixels change nothing
        __m128i* dp = reinterpret_cast<__m128i*>(d + 4 * i);
        if (opaque == 0xFFFF) {  // four opaque pixels replace the colour; alpha saturates at 255
            _mm_storeu_si128(dp, _mm_xor_si128(sv, invert));
            continue;
        }
        _mm_storeu_si128(dp, CopyFour(_mm_loadu_si128(dp), sv, invert));
    }
    BlitRow_Portable(d + 4 * i, s + 4 * i, n - i, inverted);
}

void BlendFillRow_SSE2(uint8_t* d, int32_t n, uint32_t colour) {
    uint32_t a = colour >> 24;
    if (a == 0 || n <= 0) return;
    int32_t i = 0;
    if (a == 255) {
        __m128i c = _mm_set1_epi32(int32_t(colour));
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), c);
    } else {
        uint32_t ia = 255 - a;
        const __m128i k = _mm_set_epi16(int16_t(Div255(a * a)), int16_t(Div255(((colour >> 16) & 0xFF) * a)),
                                        int16_t(Div255(((colour >> 8) & 0xFF) * a)),
                                        int16_t(Div255((colour & 0xFF) * a)), int16_t(Div255(a * a)),
                                        int16_t(Div255(((colour >> 16) & 0xFF) * a)),
                                        int16_t(Div255(((colour >> 8) & 0xFF) * a)),
                                        int16_t(Div255((colour & 0xFF) * a)));
        const __m128i iav = _mm_set1_epi16(int16_t(ia)), zero = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            __m128i* dp = reinterpret_cast<__m128i*>(d + 4 * i);
            __m128i dv = _mm_loadu_si128(dp);
            __m128i lo = _mm_add_epi16(k, Div255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), iav)));
            __m128i hi = _mm_add_epi16(k, Div255_16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), iav)));
            _mm_storeu_si128(dp, _mm_packus_epi16(lo, hi));
        }
    }
    BlendFillRow_Portable(d + 4 * i, n - i, colour);
}

#endif

void BlitRow(const GfxState& g, uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows) return BlitRow_SSE2(d, s, n, inverted);
#endif
    BlitRow_Portable(d, s, n, inverted);
}

void BlendFillRow(const GfxState& g, uint8_t* d, int32_t n, uint32_t colour) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows) return BlendFillRow_SSE2(d, n, colour);
#endif
    BlendFillRow_Portable(d, n, colour);
}

}  // namespace velm
