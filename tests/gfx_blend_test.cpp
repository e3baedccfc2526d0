// The pixel rules: the division by 255 for every input, the blending and copy rules, and the
// SIMD row kernels against the portable ones on the same inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <algorithm>
#include <vector>

#include "gfx/blend.h"
#include "gfx/gfx_state.h"
#include "gfx/stretch_rows.h"

namespace velm {
namespace {

TEST(GfxBlend, Div255EqualsDivisionForEverySixteenBitValue) {
    for (uint32_t x = 0; x <= 65535; ++x) ASSERT_EQ(Div255(x), x / 255) << x;
}

TEST(GfxBlend, ExactDividerEqualsDivision) {
    // Every numerator StretchBlit can form (at most 255 * 1024) for the small areas, which are
    // the ones that occur, and spot checks across the rest of the 32-bit range.
    constexpr uint32_t kMaxN = 255 * 1024;
    for (uint64_t d = 1; d <= 300; ++d) {
        ExactDivider div(d);
        for (uint32_t n = 0; n <= kMaxN; ++n) ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        uint64_t d = 1 + (uint64_t(rng()) >> (rng() % 32));
        ExactDivider div(d);
        for (uint32_t n : {0u, 1u, kMaxN, uint32_t(d - 1 > kMaxN ? kMaxN : d - 1), uint32_t(rng() % (kMaxN + 1))})
            ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
        uint32_t k = uint32_t(kMaxN / d);
        for (uint32_t n : {uint32_t(k * d), uint32_t(k * d - (k ? 1 : 0))}) ASSERT_EQ(div.Divide(n), n / d);
    }
    for (uint64_t d : {0xFFFFFFFFull, 0x80000000ull, 0x80000001ull, 261121ull, 261120ull, 1024ull * 1024})
        for (uint32_t n : {0u, 1u, kMaxN, kMaxN - 1}) ASSERT_EQ(ExactDivider(d).Divide(n), n / d);
}

TEST(GfxBlend, TermMultiplierEqualsDivision) {
    // (p * w) / area for every channel value, for every area the row kernels take (both
    // precisions), with all weights of the small areas and the edges and a spread of the rest
    // for the others.
    std::mt19937 rng(4);
    for (uint32_t area = 1; area <= kMaxTermArea; ++area) {
        std::vector<uint32_t> weights;
        uint32_t top = std::min<uint32_t>(area, 1024);
        if (area <= 64) {
            for (uint32_t w = 0; w <= top; ++w) weights.push_back(w);
        } else {
            for (uint32_t w : {0u, 1u, 2u, top - 1, top}) weights.push_back(w);
            for (int i = 0; i < 6; ++i) weights.push_back(rng() % (top + 1));
        }
        for (uint32_t w : weights) {
            uint32_t m = TermMultiplier(w, area), m17 = TermMultiplier17(w, area);
            for (uint32_t p = 0; p <= 255; ++p) {
                ASSERT_EQ((p * m) >> kTermShift, p * w / area) << p << " * " << w << " / " << area;
                if (area <= kMaxNarrowArea) {
                    // As the 16-bit lanes form it: the high half of p * lo, plus p * hi, halved.
                    uint32_t lo = m17 & 0xFFFF, hi = m17 >> 16;
                    ASSERT_EQ((((p * lo) >> 16) + p * hi) >> 1, p * w / area) << p << " * " << w << " / " << area;
                }
            }
        }
    }
}

uint32_t Blended(uint32_t pixel, uint32_t colour) {
    uint8_t p[4];
    std::memcpy(p, &pixel, 4);
    BlendPixel(p, colour);
    uint32_t out;
    std::memcpy(&out, p, 4);
    return out;
}

uint32_t Copied(uint32_t dst, uint32_t src, bool inverted) {
    uint8_t d[4], s[4];
    std::memcpy(d, &dst, 4);
    std::memcpy(s, &src, 4);
    CopyPixel(d, s, inverted);
    uint32_t out;
    std::memcpy(&out, d, 4);
    return out;
}

TEST(GfxBlend, BlendingRule) {
    struct Case {
        const char* what;
        uint32_t pixel, colour, want;
    };
    const Case cases[] = {
        {"blue at 128 over opaque white", 0xFFFFFFFF, 0x80FF0000, 0xBFFF7F7F},
        {"alpha 255 replaces", 0x12345678, 0xFF0A0B0C, 0xFF0A0B0C},
        {"alpha 0 leaves the pixel", 0x12345678, 0x00FFFFFF, 0x12345678},
        {"each quotient truncated separately", 0x00000001, 0x01000001, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(Blended(c.pixel, c.colour), c.want) << c.what;
}

TEST(GfxBlend, CopyRule) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        bool inverted;
        uint32_t want;
    };
    const Case cases[] = {
        {"alpha 0 never changes the destination", 0x11223344, 0x00FFFFFF, false, 0x11223344},
        {"alpha 0 inverted either", 0x11223344, 0x00000000, true, 0x11223344},
        {"alpha 200 over alpha 100 saturates at 255", 0x64000000, 0xC8000000, false, 0xFF000000},
        {"alpha adds below 255", 0x10000000, 0x20FFFFFF, false, 0x30202020},
        {"inverted turns opaque white into black", 0xFF808080, 0xFFFFFFFF, true, 0xFF000000},
        {"inverted opaque black gives white", 0x00000000, 0xFF000000, true, 0xFFFFFFFF},
        {"half blue over white", 0xFFFFFFFF, 0x80FF0000, false, 0xFFFF7F7F},
    };
    for (const Case& c : cases) EXPECT_EQ(Copied(c.dst, c.src, c.inverted), c.want) << c.what;
}

#if defined(VELM_HAVE_SIMD_ROWS)
// Rows whose alphas mix 0, 255 and everything between, in runs, so that the four- and eight-pixel steps
// meet all-clear, all-opaque and mixed groups and the tails of every length.
std::vector<uint8_t> RandomRow(std::mt19937& rng, int n) {
    std::vector<uint8_t> row(size_t(n) * 4);
    for (int i = 0; i < n; ++i) {
        uint32_t c = rng();
        int kind = (i / 9 + int(rng() % 2)) % 3;
        uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : (c >> 24);
        c = (c & 0xFFFFFF) | (a << 24);
        std::memcpy(&row[size_t(i) * 4], &c, 4);
    }
    return row;
}

TEST(GfxBlend, SimdRowsMatchPortableRows) {
    std::mt19937 rng(6);
    bool avx2 = ProcessorCanRunAVX2Rows();
    for (int n = 0; n < 40; ++n) {
        for (bool inverted : {false, true}) {
            auto s = RandomRow(rng, n), d = RandomRow(rng, n);
            auto a = d, b = d, c = d;
            BlitRow_Portable(a.data(), s.data(), n, inverted);
            BlitRow_SSE2(b.data(), s.data(), n, inverted);
            ASSERT_EQ(a, b) << "sse2 blit n=" << n << " inverted=" << inverted;
            if (avx2) {
                BlitRow_AVX2(c.data(), s.data(), n, inverted);
                ASSERT_EQ(a, c) << "avx2 blit n=" << n << " inverted=" << inverted;
            }
        }
        {
            auto s = RandomRow(rng, n), d = RandomRow(rng, n);
            auto a = d, b = d, c = d, e = d;
            BlendRow_Portable(a.data(), s.data(), n);
            BlendRow_SSE2(b.data(), s.data(), n);
            ASSERT_EQ(a, b) << "sse2 blend n=" << n;
            if (avx2) {
                BlendRow_AVX2(c.data(), s.data(), n);
                ASSERT_EQ(a, c) << "avx2 blend n=" << n;
            }
            for (int i = 0; i < n; ++i) {
                uint32_t colour;
                std::memcpy(&colour, &s[size_t(i) * 4], 4);
                BlendPixel(&e[size_t(i) * 4], colour);
            }
            ASSERT_EQ(a, e) << "the blending rule, pixel by pixel";
        }
        uint32_t colour = rng();
        for (uint32_t alpha : {0u, 1u, 128u, 254u, 255u, colour >> 24}) {
            uint32_t c = (colour & 0xFFFFFF) | alpha << 24;
            auto d = RandomRow(rng, n);
            auto a = d, b = d;
            BlendFillRow_Portable(a.data(), n, c);
            BlendFillRow_SSE2(b.data(), n, c);
            ASSERT_EQ(a, b) << "fill n=" << n << " alpha=" << alpha;
            auto e = d;
            for (int i = 0; i < n; ++i) BlendPixel(&e[size_t(i) * 4], c);
            ASSERT_EQ(a, e);
        }
    }
}

TEST(GfxBlend, OverlappingRowsReadWhatWasJustWritten) {
    // A copy one to nine pixels to the right within the same row, as a same-bitmap blit does.
    std::mt19937 rng(7);
    for (int shift = 1; shift <= 9; ++shift) {
        auto row = RandomRow(rng, 64);
        auto a = row, b = row, c = row;
        for (int i = 0; i < 40; ++i) CopyPixel(&a[size_t(i + shift) * 4], &a[size_t(i) * 4], false);
        BlitRow_SSE2(&b[size_t(shift) * 4], &b[0], 40, false);
        ASSERT_EQ(a, b) << "sse2 shift " << shift;
        if (ProcessorCanRunAVX2Rows()) {
            BlitRow_AVX2(&c[size_t(shift) * 4], &c[0], 40, false);
            ASSERT_EQ(a, c) << "avx2 shift " << shift;
        }
    }
}

TEST(GfxBlend, RectKernelsCopyRowByRowThroughOverlaps) {
    // Within one buffer of 16-pixel rows: a rectangle copied onto itself shifted by 0..2 rows and
    // -9..9 pixels, so that later rows read what earlier rows wrote and rows read ahead of their
    // own writes. Each kernel must give the bytes of the copy rule applied row by row, pixel by
    // pixel, in order.
    constexpr int kRowPixels = 16, kRows = 12, kPitch = kRowPixels * 4;
    std::mt19937 rng(8);
    GfxState g;
    struct Kernels {
        const char* name;
        bool simd, avx2;
    };
    const Kernels kernels[] = {{"portable", false, false}, {"sse2", true, false}, {"avx2", true, true}};
    for (int down = 0; down <= 2; ++down) {
        for (int shift = -9; shift <= 9; ++shift) {
            for (bool inverted : {false, true}) {
                std::vector<uint8_t> base;
                for (int r = 0; r < kRows; ++r) {
                    auto row = RandomRow(rng, kRowPixels);
                    base.insert(base.end(), row.begin(), row.end());
                }
                const int n = 6, rows = 8, sx = 5, sy = 1;  // source at (5, 1), destination moved
                auto want = base;
                for (int r = 0; r < rows; ++r)
                    for (int i = 0; i < n; ++i)
                        CopyPixel(&want[size_t((sy + down + r) * kPitch + (sx + shift + i) * 4)],
                                  &want[size_t((sy + r) * kPitch + (sx + i) * 4)], inverted);
                for (const Kernels& k : kernels) {
                    if (k.avx2 && !ProcessorCanRunAVX2Rows()) continue;
                    g.simdRows = k.simd;
                    g.avx2Rows = k.avx2;
                    auto got = base;
                    BlitRect(g, &got[size_t((sy + down) * kPitch + (sx + shift) * 4)], kPitch,
                             &got[size_t(sy * kPitch + sx * 4)], kPitch, n, rows, inverted);
                    ASSERT_EQ(got, want) << k.name << " down " << down << " shift " << shift << " inverted "
                                         << inverted;
                }
            }
        }
    }
}
#endif

}  // namespace
}  // namespace velm
