// Whole-row kernels of the blending and copy rules: portable ones, and on x86 SSE2 (four pixels
// per step) and AVX2 (eight) ones in 16-bit lanes. All give the per-pixel rules' exact bytes:
// x / 255 is the high half of x * 0x8081 shifted right by 7, the same value as Div255.
#include <cstring>

#include "gfx/blend.h"
#include "gfx/gfx_state.h"

#if defined(VELM_HAVE_SIMD_ROWS)
#include <immintrin.h>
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

void BlendRow_Portable(uint8_t* d, const uint8_t* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t colour;
        std::memcpy(&colour, c + 4 * i, 4);
        if (colour >> 24) BlendPixel(d + 4 * i, colour);
    }
}

#if defined(VELM_HAVE_SIMD_ROWS)

namespace {

constexpr uint32_t kAlphaBits = 0xFF000000u;

// --- SSE2: four pixels as two groups of eight 16-bit lanes ---

inline __m128i Div255_16(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(int16_t(kDiv255Mul))), 7); }
inline __m128i SpreadAlpha(__m128i px16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF); }

// s_i * a / 255 + d_i * (255 - a) / 255 in every lane, a the source pixel's alpha lane; `sc` is
// the source with its colour bytes possibly inverted, `s` the source as stored.
inline __m128i Mix(__m128i d, __m128i sc, __m128i s) {
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
    __m128i aLo = SpreadAlpha(_mm_unpacklo_epi8(s, zero)), aHi = SpreadAlpha(_mm_unpackhi_epi8(s, zero));
    __m128i lo = _mm_add_epi16(Div255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(sc, zero), aLo)),
                               Div255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(c255, aLo))));
    __m128i hi = _mm_add_epi16(Div255_16(_mm_mullo_epi16(_mm_unpackhi_epi8(sc, zero), aHi)),
                               Div255_16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(c255, aHi))));
    return _mm_packus_epi16(lo, hi);
}

// Four pixels by the copy rule; `invert` is 0x00FFFFFF in every lane for inverted mode, else 0.
// Inlined into the AVX2 kernels too, where it is compiled in their (VEX) encoding.
inline void BlitGroup4(uint8_t* d, const uint8_t* s, __m128i invert) {
    const __m128i alphaMask = _mm_set1_epi32(int32_t(kAlphaBits)), zero = _mm_setzero_si128();
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i sa = _mm_and_si128(sv, alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) return;  // all transparent
    __m128i* dp = reinterpret_cast<__m128i*>(d);
    __m128i sc = _mm_xor_si128(sv, invert);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, alphaMask)) == 0xFFFF) {  // all opaque
        _mm_storeu_si128(dp, sc);
        return;
    }
    __m128i dv = _mm_loadu_si128(dp);
    __m128i colour = _mm_andnot_si128(alphaMask, Mix(dv, sc, sv));
    _mm_storeu_si128(dp, _mm_or_si128(colour, _mm_and_si128(alphaMask, _mm_adds_epu8(dv, sv))));
}

// Four pixels by the blending rule, a colour per pixel.
inline void BlendGroup4(uint8_t* d, const uint8_t* c) {
    const __m128i alphaMask = _mm_set1_epi32(int32_t(kAlphaBits)), zero = _mm_setzero_si128();
    __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    __m128i ca = _mm_and_si128(cv, alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(ca, zero)) == 0xFFFF) return;
    __m128i* dp = reinterpret_cast<__m128i*>(d);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(ca, alphaMask)) == 0xFFFF) {
        _mm_storeu_si128(dp, cv);
        return;
    }
    // The alpha lane follows the same rule with the colour's own alpha as its value.
    _mm_storeu_si128(dp, Mix(_mm_loadu_si128(dp), cv, cv));
}

// --- AVX2: eight pixels; the unpacks, shuffles and packs work within each 128-bit half, which
// keeps every pixel in its place. An AVX2 kernel finishes its own tail (the four-pixel group
// above, inlined here in the VEX encoding, then single pixels) and never calls the SSE2
// kernels: legacy SSE code run while the upper vector halves are in use pays a state switch of
// about 115 ns each way, which made a 16-pixel row ten times slower than it should be. The
// compiler clears the upper halves on return. ---

// The constants of MixX, set up once per kernel call.
struct MixConstants {
    __m256i c255, div255, alphaLo, alphaHi;
};
__attribute__((target("avx2"))) inline MixConstants MixConstantsX() {
    return {_mm256_set1_epi16(255), _mm256_set1_epi16(int16_t(kDiv255Mul)),
            _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1,  //
                             3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1),
            _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,  //
                             11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1)};
}

__attribute__((target("avx2"))) inline __m256i Div255_16x(__m256i x, __m256i div255) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, div255), 7);
}
// `sc` is the source with its colour bytes possibly inverted; its alpha bytes are the source's
// own. Each pixel's alpha goes straight from the bytes into its four 16-bit lanes with one
// byte shuffle per half (the zero bytes come from indexes with the top bit set).
__attribute__((target("avx2"))) inline __m256i MixX(__m256i d, __m256i sc, const MixConstants& k) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i aLo = _mm256_shuffle_epi8(sc, k.alphaLo), aHi = _mm256_shuffle_epi8(sc, k.alphaHi);
    __m256i lo = _mm256_add_epi16(
        Div255_16x(_mm256_mullo_epi16(_mm256_unpacklo_epi8(sc, zero), aLo), k.div255),
        Div255_16x(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(k.c255, aLo)), k.div255));
    __m256i hi = _mm256_add_epi16(
        Div255_16x(_mm256_mullo_epi16(_mm256_unpackhi_epi8(sc, zero), aHi), k.div255),
        Div255_16x(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(k.c255, aHi)), k.div255));
    return _mm256_packus_epi16(lo, hi);
}

// A group of pixels read before any is written: a destination up to that many pixels right of
// its source would read what the one-at-a-time order has just written.
inline bool OverlapsAhead(const uint8_t* d, const uint8_t* s, std::ptrdiff_t groupBytes) {
    std::ptrdiff_t gap = d - s;
    return gap > 0 && gap < groupBytes;
}

}  // namespace

void BlitRow_SSE2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
    if (OverlapsAhead(d, s, 16)) return BlitRow_Portable(d, s, n, inverted);
    const __m128i invert = inverted ? _mm_set1_epi32(0x00FFFFFF) : _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) BlitGroup4(d + 4 * i, s + 4 * i, invert);
    BlitRow_Portable(d + 4 * i, s + 4 * i, n - i, inverted);
}

void BlendRow_SSE2(uint8_t* d, const uint8_t* c, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) BlendGroup4(d + 4 * i, c + 4 * i);
    BlendRow_Portable(d + 4 * i, c + 4 * i, n - i);
}

void BlendFillRow_SSE2(uint8_t* d, int32_t n, uint32_t colour) {
    uint32_t a = colour >> 24;
    if (a == 0 || n <= 0) return;
    int32_t i = 0;
    if (a == 255) {
        __m128i c = _mm_set1_epi32(int32_t(colour));
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), c);
    } else {
        int16_t k0 = int16_t(Div255((colour & 0xFF) * a)), k1 = int16_t(Div255(((colour >> 8) & 0xFF) * a));
        int16_t k2 = int16_t(Div255(((colour >> 16) & 0xFF) * a)), k3 = int16_t(Div255(a * a));
        const __m128i k = _mm_set_epi16(k3, k2, k1, k0, k3, k2, k1, k0);
        const __m128i iav = _mm_set1_epi16(int16_t(255 - a)), zero = _mm_setzero_si128();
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

namespace {

// Eight pixels by the copy rule; `invert` is used in inverted mode only.
template <bool kInverted>
__attribute__((target("avx2"), always_inline)) inline void BlitGroup8(uint8_t* d, const uint8_t* s,
                                                                      __m256i alphaMask, __m256i invert,
                                                                      const MixConstants& mix) {
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (_mm256_testz_si256(sv, alphaMask)) return;  // eight transparent pixels change nothing
    __m256i* dp = reinterpret_cast<__m256i*>(d);
    __m256i sc = kInverted ? _mm256_xor_si256(sv, invert) : sv;
    if (_mm256_testc_si256(sv, alphaMask)) {  // eight opaque ones replace; alpha saturates at 255
        _mm256_storeu_si256(dp, sc);
        return;
    }
    // Colour bytes from the mix, alpha bytes the saturated sum (one byte blend on the mask).
    __m256i dv = _mm256_loadu_si256(dp);
    _mm256_storeu_si256(dp, _mm256_blendv_epi8(MixX(dv, sc, mix), _mm256_adds_epu8(dv, sv), alphaMask));
}

// The rows of a rectangle, each by the copy rule in groups of eight, then one group of four and
// single pixels, all in this kernel's encoding. The constants are set up once for all rows and
// a row is a count of whole groups and a tail: a sprite's rows are one to a few groups, and the
// general loop's bounds and constants, worked out again for each row, cost as much as a group.
template <bool kInverted>
__attribute__((target("avx2"), always_inline)) inline void BlitRows_AVX2(uint8_t* d, std::ptrdiff_t dpitch,
                                                                         const uint8_t* s, std::ptrdiff_t spitch,
                                                                         int32_t n, int32_t rows) {
    if (n <= 0) return;
    __m256i alphaMask = _mm256_set1_epi32(int32_t(kAlphaBits)), invert = _mm256_set1_epi32(0x00FFFFFF);
    MixConstants mix = MixConstantsX();
    // Opaque to the compiler from here on, so they stay in registers: left as known constants,
    // they were made again before each row's first group.
    asm("" : "+x"(alphaMask), "+x"(invert), "+x"(mix.c255), "+x"(mix.div255), "+x"(mix.alphaLo), "+x"(mix.alphaHi));
    const int32_t groups = n >> 3, tail = n & 7;
    for (int32_t r = 0; r < rows; ++r, d += dpitch, s += spitch) {
        if (OverlapsAhead(d, s, 32)) {
            BlitRow_Portable(d, s, n, kInverted);
            continue;
        }
        uint8_t* dg = d;
        const uint8_t* sg = s;
        for (int32_t k = 0; k < groups; ++k, dg += 32, sg += 32) BlitGroup8<kInverted>(dg, sg, alphaMask, invert, mix);
        if (tail == 0) continue;
        int32_t i = 0;
        if (tail >= 4) {
            BlitGroup4(dg, sg, kInverted ? _mm256_castsi256_si128(invert) : _mm_setzero_si128());
            i = 4;
        }
        for (; i < tail; ++i) CopyPixel(dg + 4 * i, sg + 4 * i, kInverted);
    }
}

}  // namespace

__attribute__((target("avx2"))) void BlitRow_AVX2(uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
    if (inverted) BlitRows_AVX2<true>(d, 0, s, 0, n, 1);
    else BlitRows_AVX2<false>(d, 0, s, 0, n, 1);
}

// All rows in one call: a small sprite's rows are a few groups each, and a call per row (with
// its choice of kernel and the clearing of the upper vector halves on return) cost as much as
// the pixels.
__attribute__((target("avx2"))) void BlitRect_AVX2(uint8_t* d, std::ptrdiff_t dpitch, const uint8_t* s,
                                                   std::ptrdiff_t spitch, int32_t n, int32_t rows, bool inverted) {
    if (inverted) BlitRows_AVX2<true>(d, dpitch, s, spitch, n, rows);
    else BlitRows_AVX2<false>(d, dpitch, s, spitch, n, rows);
}

__attribute__((target("avx2"))) void BlendRow_AVX2(uint8_t* d, const uint8_t* c, int32_t n) {
    const __m256i alphaMask = _mm256_set1_epi32(int32_t(kAlphaBits));
    const MixConstants mix = MixConstantsX();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * i));
        if (_mm256_testz_si256(cv, alphaMask)) continue;
        __m256i* dp = reinterpret_cast<__m256i*>(d + 4 * i);
        if (_mm256_testc_si256(cv, alphaMask)) {
            _mm256_storeu_si256(dp, cv);
            continue;
        }
        // The alpha lane follows the same rule with the colour's own alpha as its value.
        _mm256_storeu_si256(dp, MixX(_mm256_loadu_si256(dp), cv, mix));
    }
    if (i + 4 <= n) {
        BlendGroup4(d + 4 * i, c + 4 * i);
        i += 4;
    }
    for (; i < n; ++i) {
        uint32_t colour;
        std::memcpy(&colour, c + 4 * i, 4);
        if (colour >> 24) BlendPixel(d + 4 * i, colour);
    }
}

bool ProcessorHasAVX2() { return __builtin_cpu_supports("avx2"); }

#endif

bool ProcessorCanRunAVX2Rows() {
#if defined(VELM_HAVE_SIMD_ROWS)
    return ProcessorHasAVX2();
#else
    return false;
#endif
}

void BlitRow(const GfxState& g, uint8_t* d, const uint8_t* s, int32_t n, bool inverted) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows) return g.avx2Rows ? BlitRow_AVX2(d, s, n, inverted) : BlitRow_SSE2(d, s, n, inverted);
#endif
    BlitRow_Portable(d, s, n, inverted);
}

void BlitRect(const GfxState& g, uint8_t* d, std::ptrdiff_t dpitch, const uint8_t* s, std::ptrdiff_t spitch, int32_t n,
              int32_t rows, bool inverted) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows && g.avx2Rows) return BlitRect_AVX2(d, dpitch, s, spitch, n, rows, inverted);
    if (g.simdRows) {
        for (int32_t r = 0; r < rows; ++r, d += dpitch, s += spitch) BlitRow_SSE2(d, s, n, inverted);
        return;
    }
#endif
    for (int32_t r = 0; r < rows; ++r, d += dpitch, s += spitch) BlitRow_Portable(d, s, n, inverted);
}

void BlendFillRow(const GfxState& g, uint8_t* d, int32_t n, uint32_t colour) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows) return BlendFillRow_SSE2(d, n, colour);
#endif
    BlendFillRow_Portable(d, n, colour);
}

void BlendRow(const GfxState& g, uint8_t* d, const uint8_t* c, int32_t n) {
#if defined(VELM_HAVE_SIMD_ROWS)
    if (g.simdRows) return g.avx2Rows ? BlendRow_AVX2(d, c, n) : BlendRow_SSE2(d, c, n);
#endif
    BlendRow_Portable(d, c, n);
}

}  // namespace velm
