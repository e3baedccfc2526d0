// StretchBlit's two-by-two area-average row kernel: portable, and AVX2 with eight destination
// pixels in 32-bit lanes, one channel at a time. Both give the same bytes as the per-pixel
// average (each term truncated separately, the marker rule per channel).
#include "gfx/stretch_rows.h"

#include <cstring>

#include "gfx/gfx_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velm {

namespace {

// Pixels [from, n) one at a time.
template <int K>
inline void AverageScalar(uint32_t* out, const AverageRows& rows, int32_t from, int32_t n) {
    for (int32_t i = from; i < n; ++i) {
        uint32_t p[K], w[K], differ = 0, c = 0;
        for (int k = 0; k < K; ++k) {
            p[k] = rows.p[k][i];
            w[k] = rows.m[k][i];
            differ |= p[0] ^ p[k];
        }
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t shift = 8 * uint32_t(ch), v = 0;
            for (int k = 0; k < K; ++k) v += (((p[k] >> shift) & 0xFF) * w[k]) >> kTermShift;
            c |= (((differ >> shift) & 0xFF) == 0 ? (p[0] >> shift) & 0xFF : v) << shift;
        }
        out[i] = c;
    }
}

#if defined(__x86_64__) || defined(__i386__)
template <int K>
__attribute__((target("avx2"))) void AverageVector(uint32_t* out, const AverageRows& rows, int32_t n) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p[K], w[K], differ = _mm256_setzero_si256();
        for (int k = 0; k < K; ++k) {
            p[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.p[k] + i));
            w[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.m[k] + i));
            differ = _mm256_or_si256(differ, _mm256_xor_si256(p[0], p[k]));
        }
        // Sums of at most 255 each (a pixel's weights add up to at most its area), so the
        // four channels pack into one word without carries.
        __m256i sums = _mm256_setzero_si256();
        for (int ch = 0; ch < 4; ++ch) {
            __m256i s = _mm256_setzero_si256();
            for (int k = 0; k < K; ++k) {
                __m256i c = ch == 0 ? _mm256_and_si256(p[k], low)
                          : ch == 3 ? _mm256_srli_epi32(p[k], 24)
                                    : _mm256_and_si256(_mm256_srli_epi32(p[k], 8 * ch), low);
                s = _mm256_add_epi32(s, _mm256_srli_epi32(_mm256_mullo_epi32(c, w[k]), kTermShift));
            }
            sums = ch == 0 ? s : _mm256_or_si256(sums, _mm256_slli_epi32(s, 8 * ch));
        }
        __m256i same = _mm256_cmpeq_epi8(differ, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(sums, p[0], same));
    }
    AverageScalar<K>(out, rows, i, n);  // plain integer code: no vector state to leave
}

// Every sample's terms are shifts (AverageRows::shift): per sample one shift and one mask for
// all four channels. The terms of a pixel add up to at most 255 per channel, so the bytes do
// not carry into one another.
template <int K>
__attribute__((target("avx2"))) void AverageShifted(uint32_t* out, const AverageRows& rows, int32_t n) {
    __m128i count[K];
    __m256i mask[K];
    for (int k = 0; k < K; ++k) {
        count[k] = _mm_cvtsi32_si128(rows.shift[k]);
        mask[k] = _mm256_set1_epi8(char(0xFF >> rows.shift[k]));
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.p[0] + i));
        __m256i differ = _mm256_setzero_si256(), sums = _mm256_setzero_si256();
        for (int k = 0; k < K; ++k) {
            __m256i p = k == 0 ? p0 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.p[k] + i));
            differ = _mm256_or_si256(differ, _mm256_xor_si256(p0, p));
            sums = _mm256_add_epi32(sums, _mm256_and_si256(_mm256_srl_epi32(p, count[k]), mask[k]));
        }
        __m256i same = _mm256_cmpeq_epi8(differ, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(sums, p0, same));
    }
    AverageScalar<K>(out, rows, i, n);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Two channels per 32-bit lane (red and blue, then green and alpha) in 16-bit halves: with
// M17 = hi * 2^16 + lo, (p * M17) >> 17 = ((p * lo >> 16) + p * hi) >> 1, since the dropped low
// half of p * lo is below one half step. Each term is below 2^8, so the halves never carry.
template <int K>
__attribute__((target("avx2"))) void AverageNarrow(uint32_t* out, const AverageRows& rows, int32_t n) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.p[0] + i));
        __m256i differ = _mm256_setzero_si256(), even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        for (int k = 0; k < K; ++k) {
            __m256i p = k == 0 ? p0 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.p[k] + i));
            __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.lo[k] + i));
            __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.hi[k] + i));
            differ = _mm256_or_si256(differ, _mm256_xor_si256(p0, p));
            __m256i e = _mm256_and_si256(p, low), o = _mm256_and_si256(_mm256_srli_epi32(p, 8), low);
            even = _mm256_add_epi16(
                even, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(e, lo), _mm256_mullo_epi16(e, hi)), 1));
            odd = _mm256_add_epi16(
                odd, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(o, lo), _mm256_mullo_epi16(o, hi)), 1));
        }
        __m256i sums = _mm256_or_si256(even, _mm256_slli_epi32(odd, 8));
        __m256i same = _mm256_cmpeq_epi8(differ, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(sums, p0, same));
    }
    AverageScalar<K>(out, rows, i, n);
}
#endif

bool Shifted(const AverageRows& rows) {
    for (int k = 0; k < rows.count; ++k)
        if (rows.shift[k] < 0) return false;
    return true;
}

}  // namespace

void AverageRow2x2_Portable(uint32_t* out, const AverageRows& rows, int32_t n) {
    if (rows.count == 2) return AverageScalar<2>(out, rows, 0, n);
    AverageScalar<4>(out, rows, 0, n);
}

#if defined(__x86_64__) || defined(__i386__)
void AverageRow2x2_AVX2(uint32_t* out, const AverageRows& rows, int32_t n) {
    bool shifted = Shifted(rows), narrow = rows.lo[0] != nullptr;
    if (rows.count == 2)
        return shifted ? AverageShifted<2>(out, rows, n)
             : narrow  ? AverageNarrow<2>(out, rows, n)
                       : AverageVector<2>(out, rows, n);
    shifted ? AverageShifted<4>(out, rows, n) : narrow ? AverageNarrow<4>(out, rows, n) : AverageVector<4>(out, rows, n);
}
#endif

void AverageRow2x2(const GfxState& g, uint32_t* out, const AverageRows& rows, int32_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (g.simdRows && g.avx2Rows) return AverageRow2x2_AVX2(out, rows, n);
#endif
    AverageRow2x2_Portable(out, rows, n);
}

namespace {
void SplitPairs_Portable(const uint8_t* src, uint32_t* even, uint32_t* odd, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(even + i, src + 8 * i, 4);
        std::memcpy(odd + i, src + 8 * i + 4, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SplitPairs_AVX2(const uint8_t* src, uint32_t* even, uint32_t* odd, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * i)));
        __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * i + 32)));
        // Within each half: a0 a2 b0 b2 (even) and a1 a3 b1 b3 (odd); then the halves' middle
        // quarters swap places. Only bits move.
        __m256i e = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
        __m256i o = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + i), _mm256_permute4x64_epi64(e, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + i), _mm256_permute4x64_epi64(o, 0xD8));
    }
    for (; i < n; ++i) {
        std::memcpy(even + i, src + 8 * i, 4);
        std::memcpy(odd + i, src + 8 * i + 4, 4);
    }
}
#endif
}  // namespace

void SplitPairs(const GfxState& g, const uint8_t* src, uint32_t* even, uint32_t* odd, int32_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (g.simdRows && g.avx2Rows) return SplitPairs_AVX2(src, even, odd, n);
#endif
    SplitPairs_Portable(src, even, odd, n);
}

namespace {
inline void LayColumns(const uint8_t* src, const ColumnBlocks& c, uint32_t* p0, uint32_t* p1, int32_t from,
                       int32_t to) {
    for (int32_t i = from; i < to; ++i) {
        std::memcpy(p0 + i, src + size_t(c.index0[i]) * 4, 4);
        std::memcpy(p1 + i, src + size_t(c.index1[i]) * 4, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void LayRow_AVX2(const uint8_t* src, const ColumnBlocks& c, uint32_t* p0,
                                                 uint32_t* p1, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        int32_t base = c.base[i / 8];
        if (base < 0) {
            LayColumns(src, c, p0, p1, i, i + 8);
            continue;
        }
        __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + size_t(base) * 4));
        __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.perm0 + i));
        __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.perm1 + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p0 + i), _mm256_permutevar8x32_epi32(group, k0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p1 + i), _mm256_permutevar8x32_epi32(group, k1));
    }
    LayColumns(src, c, p0, p1, i, n);
}
#endif
}  // namespace

void LayRow(const GfxState& g, const uint8_t* src, const ColumnBlocks& c, uint32_t* p0, uint32_t* p1, int32_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (g.simdRows && g.avx2Rows) return LayRow_AVX2(src, c, p0, p1, n);
#endif
    LayColumns(src, c, p0, p1, 0, n);
}

}  // namespace velm
