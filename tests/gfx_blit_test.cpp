// Blits on the host bitmaps: pixel reads and writes, Blit's modes and tiling, the source
// rectangle outside its bitmap, StretchBlit's averages and its equal-size path, SetAlpha.
// Every table runs with the SIMD row kernels and with the portable ones.
#include <gtest/gtest.h>

#include "gfx/blit.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "gfx/blend.h"
#include "support/gfx_support.h"

namespace velm {
namespace {

using test::GfxHost;

constexpr uint32_t kSrc = kTextScratch;  // 20 x 256 in a 20 x 10 screen host
constexpr uint32_t kDst = kScreenBitmap;

// Fills the source with distinct opaque colours: red = x, green = y, blue = 7.
void NumberSource(GfxHost& g) {
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) g.SetPx(kSrc, x, y, 0xFF070000u | uint32_t(y) << 8 | uint32_t(x));
}

TEST(GfxBlit, GetPixelAndPutPixel) {
    GfxHost g(20, 10, 0xFFFFFFFF);
    Host& host = *g.host;
    g.SetPx(kDst, 3, 4, 0x11223344);
    EXPECT_EQ(GetPixel(host, kDst, 3, 4), 0x11223344u);
    EXPECT_EQ(GetPixel(host, kDst, 20, 0), 0u) << "x = width";
    EXPECT_EQ(GetPixel(host, kDst, -1, 0), 0u);
    EXPECT_EQ(GetPixel(host, kDst, 0, 10), 0u);

    PutPixel(host, kDst, 0, 0, 0x80FF0000);
    EXPECT_EQ(g.Px(kDst, 0, 0), 0xBFFF7F7Fu) << "the blend example";
    EXPECT_EQ(host.gfx.dirty.left, 0);
    EXPECT_EQ(host.gfx.dirty.right, 1);

    host.gfx.dirty = DirtyRect{};
    PutPixel(host, kDst, 20, 5, 0xFF000000);  // outside: nothing changes, still marked
    EXPECT_EQ(host.gfx.dirty.left, 20);
    EXPECT_EQ(host.gfx.dirty.right, 21);
    EXPECT_EQ(host.gfx.dirty.top, 5);
    EXPECT_EQ(host.gfx.dirty.bottom, 6);
    // The clip rectangle does not apply to PutPixel.
    SetClip(host, kDst, 5, 5, 1, 1, 0);
    PutPixel(host, kDst, 1, 1, 0xFF0000FF);
    EXPECT_EQ(g.Px(kDst, 1, 1), 0xFF0000FFu);
}

struct BlitCase {
    const char* what;
    int32_t dx, dy, sx, sy, w, h;
    uint32_t mode;
    int32_t xlim, ylim;
    // Expected source pixel (x, y) for each destination pixel of row `row`, -1 for untouched.
    int32_t row;
    std::vector<std::pair<int, int>> cols;  // per destination x 0..19: (sx, sy) or (-1, -1)
};

std::vector<std::pair<int, int>> Cols(std::initializer_list<int> xs, int sy) {
    std::vector<std::pair<int, int>> v;
    for (int x : xs) v.push_back({x, x < 0 ? -1 : sy});
    return v;
}

TEST(GfxBlit, CopiesAndTilesTheSourceColumns) {
    const BlitCase cases[] = {
        {"plain copy", 2, 1, 3, 4, 4, 2, 0, 0, 0, 1, Cols({-1, -1, 3, 4, 5, 6, -1, -1}, 4)},
        {"w = 10 to xlim = dx + 25 repeats sx..sx+9, sx..sx+9, sx..sx+4", 0, 0, 5, 0, 10, 1, 0, 25, 0, 0,
         Cols({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0)},
        {"xlim before dx draws nothing", 4, 0, 0, 0, 3, 1, 0, 2, 0, 0, Cols({-1, -1, -1, -1, -1, -1, -1}, 0)},
        {"rows tile downward from sy", 0, 0, 0, 2, 2, 3, 0, 0, 8, 7, Cols({0, 1, -1}, 3)},  // 7 = 2nd band, r=1
        {"source left of its bitmap is skipped", 0, 0, -2, 0, 5, 1, 0, 0, 0, 0, Cols({-1, -1, 0, 1, 2, -1}, 0)},
        {"source right of its bitmap is skipped", 0, 0, 18, 0, 5, 1, 0, 0, 0, 0, Cols({18, 19, -1, -1, -1}, 0)},
        {"destination clipped to the bitmap", -3, 0, 0, 0, 5, 1, 0, 0, 0, 0, Cols({3, 4, -1}, 0)},
        {"tiling with width 0 ends at once", 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, Cols({-1, -1}, 0)},
        {"tiling with height 0 ends at once", 0, 0, 0, 0, 3, 0, 0, 0, 5, 0, Cols({-1, -1}, 0)},
    };
    for (const test::RowKernels& k : test::AvailableRowKernels()) {
        for (const BlitCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " (" + k.name + ")");
            GfxHost g(20, 10, 0x00000000);
            test::UseRowKernels(*g.host, k);
            NumberSource(g);
            Blit(*g.host, kDst, c.dx, c.dy, kSrc, c.sx, c.sy, c.w, c.h, c.mode, c.xlim, c.ylim);
            for (size_t x = 0; x < c.cols.size(); ++x) {
                auto [ex, ey] = c.cols[x];
                uint32_t want = ex < 0 ? 0 : 0xFF070000u | uint32_t(ey) << 8 | uint32_t(ex);
                EXPECT_EQ(g.Px(kDst, int(x), c.row), want) << "x " << x;
            }
        }
    }
}

TEST(GfxBlit, ModesAndMarks) {
    for (const test::RowKernels& k : test::AvailableRowKernels()) {
        SCOPED_TRACE(k.name);
        GfxHost g(20, 10, 0xFF808080);
        Host& host = *g.host;
        test::UseRowKernels(host, k);
        g.Fill(kSrc, 0xFFFFFFFF);
        Blit(host, kDst, 0, 0, kSrc, 0, 0, 8, 2, 1, 0, 0);
        EXPECT_EQ(g.Px(kDst, 7, 1), 0xFF000000u) << "inverted white is black";
        EXPECT_EQ(g.Px(kDst, 8, 1), 0xFF808080u);
        EXPECT_EQ(host.gfx.dirty.right, 8);
        EXPECT_EQ(host.gfx.dirty.bottom, 2);
        g.Fill(kSrc, 0x00FFFFFF);
        Blit(host, kDst, 0, 0, kSrc, 0, 0, 20, 10, 0, 0, 0);
        Blit(host, kDst, 0, 0, kSrc, 0, 0, 20, 10, 1, 0, 0);
        EXPECT_EQ(g.Px(kDst, 9, 5), 0xFF808080u) << "alpha 0 leaves the destination in both modes";
        host.gfx.dirty = DirtyRect{};
        Blit(host, kDst, 4, 3, kSrc, 0, 0, 2, 2, 0, 30, 9);
        EXPECT_EQ(host.gfx.dirty.left, 4);
        EXPECT_EQ(host.gfx.dirty.right, 30) << "tiling marks up to the limits";
        EXPECT_EQ(host.gfx.dirty.bottom, 9);
    }
}

// A blit of width or height below 1 draws nothing, also when tiling would never advance; it
// still selects its views (a bad handle is reported) and marks the ScreenBitmap as every blit.
TEST(GfxBlit, EmptyBlitsSelectTheirViewsAndMark) {
    struct Case {
        const char* what;
        int32_t dx, w, h, xlim, ylim;
        DirtyRect marked;  // left, right, top, bottom
    } const cases[] = {
        {"width 0, column limit left of dx", 5, 0, 3, 2, 0, {2, 5, 5, 8}},
        {"width 0, column limit past dx", 5, 0, 3, 12, 0, {5, 12, 5, 8}},
        {"height 0, row limit past dy", 5, 3, 0, 0, 9, {5, 8, 5, 9}},
        {"negative width, no limits", 5, -2, 3, 0, 0, {3, 5, 5, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GfxHost g(20, 10, 0xFF808080);
        Host& host = *g.host;
        g.Fill(kSrc, 0xFFFFFFFF);
        Blit(host, kDst, c.dx, 5, kSrc, 0, 0, c.w, c.h, 0, c.xlim, c.ylim);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(g.Px(kDst, x, y), 0xFF808080u) << x << "," << y;
        EXPECT_EQ(host.gfx.dirty.left, c.marked.left);
        EXPECT_EQ(host.gfx.dirty.right, c.marked.right);
        EXPECT_EQ(host.gfx.dirty.top, c.marked.top);
        EXPECT_EQ(host.gfx.dirty.bottom, c.marked.bottom);

        Blit(host, 70000, c.dx, 5, kSrc, 0, 0, c.w, c.h, 0, c.xlim, c.ylim);
        ASSERT_EQ(g.platform().alerts.size(), 1u);
        EXPECT_EQ(g.platform().alerts[0], "LockHeap() failed") << "the destination names no block";
        EXPECT_FALSE(host.exitRequested);
    }
}

TEST(GfxBlit, SameBitmapCopyReadsWhatItWrote) {
    // A copy one pixel to the right within the ScreenBitmap smears the first column along.
    for (const test::RowKernels& k : test::AvailableRowKernels()) {
        GfxHost g(20, 10, 0xFF000000);
        test::UseRowKernels(*g.host, k);
        for (int x = 0; x < 20; ++x) g.SetPx(kDst, x, 0, 0xFF000000u | uint32_t(x));
        Blit(*g.host, kDst, 1, 0, kDst, 0, 0, 12, 1, 0, 0, 0);
        for (int x = 0; x <= 12; ++x) EXPECT_EQ(g.Px(kDst, x, 0), 0xFF000000u) << x << " " << k.name;
        EXPECT_EQ(g.Px(kDst, 13, 0), 0xFF00000Du);
    }
}

TEST(GfxBlit, StretchBlit) {
    GfxHost g(20, 10, 0xFF000000);
    Host& host = *g.host;
    // A uniform source area is reproduced exactly, at every scale.
    g.Fill(kSrc, 0xC8336699);
    struct Scale {
        int32_t dw, dh, sw, sh;
    };
    for (Scale s : {Scale{7, 3, 3, 2}, Scale{3, 2, 17, 9}, Scale{19, 9, 5, 7}, Scale{1, 1, 20, 10}}) {
        g.Fill(kDst, 0x00000000);
        StretchBlit(host, kDst, 0, 0, s.dw, s.dh, kSrc, 0, 0, s.sw, s.sh, 0, 0);
        // Every pixel: the blend of (0x99, 0x66, 0x33, 200) over transparent black.
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x)
                ASSERT_EQ(g.Px(kDst, x, y), 0x9C285078u) << s.dw << "x" << s.dh << " at " << x << "," << y;
    }
    // Two columns, black and white, halved: the average with the marker rule off.
    g.Fill(kSrc, 0xFF000000);
    g.SetPx(kSrc, 1, 0, 0xFFFFFFFF);
    g.Fill(kDst, 0xFF000000);
    StretchBlit(host, kDst, 0, 0, 1, 1, kSrc, 0, 0, 2, 1, 0, 0);
    EXPECT_EQ(g.Px(kDst, 0, 0), 0xFF7F7F7Fu);
    // Doubling: each destination pixel lies in one source pixel.
    StretchBlit(host, kDst, 0, 2, 4, 1, kSrc, 0, 0, 2, 1, 0, 0);
    EXPECT_EQ(g.Px(kDst, 1, 2), 0xFF000000u);
    EXPECT_EQ(g.Px(kDst, 2, 2), 0xFFFFFFFFu);
    // Sizes below 1 do nothing and mark nothing.
    host.gfx.dirty = DirtyRect{};
    StretchBlit(host, kDst, 0, 0, 0, 5, kSrc, 0, 0, 2, 2, 0, 0);
    EXPECT_TRUE(host.gfx.dirty.Empty());
}

TEST(GfxBlit, StretchBlitOfEqualSizeIsABlitWithTiling) {
    for (const test::RowKernels& k : test::AvailableRowKernels()) {
        GfxHost a(20, 10, 0xFF102030), b(20, 10, 0xFF102030);
        test::UseRowKernels(*a.host, k);
        test::UseRowKernels(*b.host, k);
        NumberSource(a);
        NumberSource(b);
        a.SetPx(kSrc, 1, 1, 0x80FFFFFF);
        b.SetPx(kSrc, 1, 1, 0x80FFFFFF);
        StretchBlit(*a.host, kDst, 1, 1, 3, 2, kSrc, 0, 0, 3, 2, 17, 9);
        Blit(*b.host, kDst, 1, 1, kSrc, 0, 0, 3, 2, 0, 17, 9);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(a.Px(kDst, x, y), b.Px(kDst, x, y)) << x << "," << y;
    }
}

// Tiled one-pixel-wide columns that each average 128 source pixels, 8400 times over: past the
// first million or so samples the columns are walked row by row instead of kept, with the same
// result.
TEST(GfxBlit, StretchBlitOfManyWideColumnsAveragesEachAlike) {
    constexpr int W = 8400, kSourceWidth = 128;
    GfxHost g(W, 2, 0xFF204060);
    std::mt19937 rng(3);
    for (int x = 0; x < kSourceWidth; ++x) g.SetPx(kSrc, x, 0, uint32_t(rng()) | 0x80000000u);
    StretchBlit(*g.host, kDst, 0, 0, 1, 1, kSrc, 0, 0, kSourceWidth, 1, W, 0);
    uint32_t first = g.Px(kDst, 0, 0);
    EXPECT_NE(first, 0xFF204060u);
    for (int x = 1; x < W; ++x) ASSERT_EQ(g.Px(kDst, x, 0), first) << x;
    EXPECT_EQ(g.Px(kDst, 0, 1), 0xFF204060u);
}

TEST(GfxBlit, StretchBlitSourceOutsideItsBitmapIsNotRead) {
    GfxHost g(20, 10, 0xFF000000);
    g.Fill(kSrc, 0xFFFFFFFF);
    // Half of each destination pixel's area lies left of the source bitmap.
    StretchBlit(*g.host, kDst, 0, 0, 2, 1, kSrc, -2, 0, 4, 1, 0, 0);
    EXPECT_EQ(g.Px(kDst, 0, 0), 0xFF000000u) << "an area wholly outside leaves the pixel";
    EXPECT_EQ(g.Px(kDst, 1, 0), 0xFFFFFFFFu) << "the pixels inside agree: the marker gives white";
}

TEST(GfxBlit, SetAlphaSelectors) {
    struct Case {
        const char* what;
        int64_t selector;
        uint8_t alpha;
        uint64_t count;
        uint32_t wantRed, wantOpaqueBlue, wantClear;
    };
    // Row 0: red opaque, blue opaque, green with alpha 0, grey with alpha 128; four pixels.
    const Case cases[] = {
        {"-1: those that differ", -1, 255, 2, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00},
        {"-1 with the alpha they have changes nothing", -1, 128, 3, 0x800000FF, 0x80FF0000, 0x8000FF00},
        {"-2: alpha not 0", -2, 7, 3, 0x070000FF, 0x07FF0000, 0x0000FF00},
        {"-3: opaque, counted even at 255", -3, 255, 2, 0xFF0000FF, 0xFFFF0000, 0x0000FF00},
        {"key red to 0 keeps its colour", 0x0000FF, 0, 1, 0x000000FF, 0xFFFF0000, 0x0000FF00},
        {"key with high bits set", int64_t(0x7F000000FF0000), 9, 1, 0xFF0000FF, 0x09FF0000, 0x0000FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GfxHost g(4, 1);
        g.SetPx(kDst, 0, 0, 0xFF0000FF);
        g.SetPx(kDst, 1, 0, 0xFFFF0000);
        g.SetPx(kDst, 2, 0, 0x0000FF00);
        g.SetPx(kDst, 3, 0, 0x80808080);
        EXPECT_EQ(SetAlpha(*g.host, kDst, 0, 0, 4, 1, c.selector, c.alpha), c.count);
        EXPECT_EQ(g.Px(kDst, 0, 0), c.wantRed);
        EXPECT_EQ(g.Px(kDst, 1, 0), c.wantOpaqueBlue);
        EXPECT_EQ(g.Px(kDst, 2, 0), c.wantClear);
    }
    // "-1 with the alpha they have" counted 3: the grey one already had 128.
}

TEST(GfxBlit, SetAlphaHonoursTheClip) {
    GfxHost g(20, 10, 0xFF000000);
    Host& host = *g.host;
    EXPECT_EQ(SetAlpha(host, kDst, -5, 0, 10, 1, -1, 0), 5u);
    EXPECT_EQ(g.Px(kDst, 4, 0), 0x00000000u);
    EXPECT_EQ(g.Px(kDst, 5, 0), 0xFF000000u);
    EXPECT_EQ(host.gfx.dirty.left, 0);
    EXPECT_EQ(host.gfx.dirty.right, 5);
    SetClip(host, kDst, 2, 0, 2, 10, 0);
    EXPECT_EQ(SetAlpha(host, kDst, 0, 1, 20, 1, -1, 0), 2u);
    EXPECT_EQ(g.Px(kDst, 1, 1), 0xFF000000u);
    EXPECT_EQ(g.Px(kDst, 2, 1), 0x00000000u);
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// StretchBlit as its steps read, one destination pixel at a time in 32-bit arithmetic, for
// source rectangles inside the source bitmap; the fast paths must give the same bytes.
void ReferenceStretch(GfxHost& g, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, int xlim,
                      int ylim) {
    auto src = [&](int X, int Y) { return g.Px(kSrc, X >> 5, Y >> 5); };
    int SX = sx * 32, SY = sy * 32, SW = sw * 32, SH = sh * 32;
    for (int bandTop = dy;; bandTop += dh) {
        for (int y = bandTop; y < bandTop + dh; ++y) {
            if (y < 0 || y >= 10 || (ylim != 0 && y >= ylim)) continue;
            int r = y - bandTop, top = r * SH / dh, bottom = (r + 1) * SH / dh;
            for (int tileLeft = dx;; tileLeft += dw) {
                for (int x = tileLeft; x < tileLeft + dw; ++x) {
                    if (x < 0 || x >= 20 || (xlim != 0 && x >= xlim)) continue;
                    int c = x - tileLeft, left = c * SW / dw, right = (c + 1) * SW / dw;
                    int AT = SY + top, AB = SY + bottom, AL = SX + left, AR = SX + right;
                    int area = (right - left) * (bottom - top);
                    uint32_t m = src(AL, AT);
                    int marker[4], S[4] = {0, 0, 0, 0};
                    for (int i = 0; i < 4; ++i) marker[i] = int((m >> (8 * i)) & 0xFF);
                    if (top < bottom) {
                        for (int Y = AT; Y < AB; Y = (Y & ~31) + 32) {
                            if (right <= left) continue;
                            int ys = std::min((Y & ~31) + 32, AB) - Y;
                            for (int X = AL; X < AR; X = (X & ~31) + 32) {
                                uint32_t p = src(X, Y);
                                int xs = std::min((X & ~31) + 32, AR) - X;
                                int weight = std::min(xs * ys, area);
                                if (weight < 0) weight = 0;
                                for (int i = 0; i < 4; ++i) {
                                    int pi = int((p >> (8 * i)) & 0xFF);
                                    S[i] += pi * weight / area;
                                    if (pi != marker[i]) marker[i] = 256;
                                }
                            }
                        }
                    }
                    uint32_t res[4];
                    for (int i = 0; i < 4; ++i) res[i] = uint32_t(marker[i] < 256 ? marker[i] : std::min(S[i], 255));
                    uint32_t a = res[3];
                    if (a == 0) continue;
                    uint32_t d = g.Px(kDst, x, y), out = 0;
                    for (int i = 0; i < 3; ++i)
                        out |= ((res[i] * a) / 255 + (((d >> (8 * i)) & 0xFF) * (255 - a)) / 255) << (8 * i);
                    out |= ((a * a) / 255 + ((d >> 24) * (255 - a)) / 255) << 24;
                    g.SetPx(kDst, x, y, out);
                }
                if (xlim == 0 || tileLeft + dw >= xlim) break;
            }
        }
        if (ylim == 0 || bandTop + dh >= ylim) break;
    }
}

// Blit as its steps read: bands and tiles, the destination clip, source pixels outside the
// source bitmap (srcW x srcH) skipped, each pixel laid over by the per-pixel copy rule in order,
// so that a source within the destination reads what was just written.
void ReferenceBlit(GfxHost& g, uint32_t src, int srcW, int srcH, int dx, int dy, int sx, int sy, int w, int h,
                   bool inverted, int xlim, int ylim, int clipX0, int clipY0, int clipX1, int clipY1) {
    for (int bandTop = dy;; bandTop += h) {
        int bandEnd = ylim != 0 && bandTop + h >= ylim ? ylim : bandTop + h;
        for (int y = bandTop; y < bandEnd; ++y) {
            if (y < clipY0 || y >= clipY1) continue;
            int sr = sy + (y - bandTop);
            for (int tileLeft = dx;; tileLeft += w) {
                int tileEnd = xlim != 0 && tileLeft + w >= xlim ? xlim : tileLeft + w;
                for (int x = tileLeft; x < tileEnd; ++x) {
                    int sc = sx + x - tileLeft;
                    if (x < clipX0 || x >= clipX1 || sc < 0 || sc >= srcW || sr < 0 || sr >= srcH) continue;
                    uint32_t sp = g.Px(src, sc, sr), dp = g.Px(kDst, x, y);
                    uint8_t d4[4], s4[4];
                    std::memcpy(d4, &dp, 4);
                    std::memcpy(s4, &sp, 4);
                    CopyPixel(d4, s4, inverted);
                    std::memcpy(&dp, d4, 4);
                    g.SetPx(kDst, x, y, dp);
                }
                if (xlim == 0 || tileEnd >= xlim) break;
            }
        }
        if (ylim == 0 || bandEnd >= ylim) break;
    }
}

TEST(GfxBlit, BlitMatchesItsStepByStepForm) {
    // Random sizes, offsets, modes, clips and tiling on a screen wide enough for the eight-pixel
    // groups and every tail length, with runs of clear, opaque and translucent source pixels;
    // every fourth copy reads from the ScreenBitmap itself, overlapping what it writes.
    constexpr int W = 48, H = 12;
    std::mt19937 rng(12);
    auto kernels = test::AvailableRowKernels();
    for (int round = 0; round < 600; ++round) {
        GfxHost a(W, H, 0), b(W, H, 0);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t c = uint32_t(rng());
                int kind = (x / 7 + y + round) % 3;
                c = kind == 0 ? c & 0xFFFFFF : kind == 1 ? c | 0xFF000000u : c;
                a.SetPx(kSrc, x, y, c);
                b.SetPx(kSrc, x, y, c);
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t d = uint32_t(rng());
                a.SetPx(kDst, x, y, d);
                b.SetPx(kDst, x, y, d);
            }
        int w = 1 + int(rng() % 40), h = 1 + int(rng() % 10);
        int dx = int(rng() % 60) - 10, dy = int(rng() % 16) - 4, sx = int(rng() % 56) - 4, sy = int(rng() % 20) - 2;
        int xlim = rng() % 3 == 0 ? dx + 1 + int(rng() % 70) : 0, ylim = rng() % 3 == 0 ? dy + 1 + int(rng() % 20) : 0;
        int cx = int(rng() % W), cy = int(rng() % H), cw = int(rng() % (W + 1)), ch = int(rng() % (H + 1));
        bool clipped = rng() % 2 == 0, inverted = rng() % 2 == 0, within = round % 4 == 3;
        uint32_t src = within ? kDst : kSrc;
        test::UseRowKernels(*a.host, kernels[size_t(round) % kernels.size()]);
        if (clipped) SetClip(*a.host, kDst, cx, cy, cw, ch, 0);
        Blit(*a.host, kDst, dx, dy, src, sx, sy, w, h, inverted ? 1 : 0, xlim, ylim);
        int x0 = clipped ? cx : 0, y0 = clipped ? cy : 0;
        int x1 = clipped ? std::min(cx + cw, W) : W, y1 = clipped ? std::min(cy + ch, H) : H;
        ReferenceBlit(b, src, W, within ? H : 256, dx, dy, sx, sy, w, h, inverted, xlim, ylim, x0, y0, x1, y1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(a.Px(kDst, x, y), b.Px(kDst, x, y))
                    << "round " << round << " at " << x << "," << y << ": " << w << "x" << h << " from " << sx << ","
                    << sy << " to " << dx << "," << dy << " lim " << xlim << "," << ylim;
    }
}

TEST(GfxBlit, StretchBlitMatchesItsStepByStepForm) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        GfxHost a(20, 10, 0), b(20, 10, 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                // Flat patches with some noise, so that both marker outcomes occur.
                uint32_t c = (rng() % 3 == 0) ? uint32_t(rng()) : 0x80402010u * uint32_t(1 + (x / 5) % 2);
                a.SetPx(kSrc, x, y, c);
                b.SetPx(kSrc, x, y, c);
                uint32_t d = uint32_t(rng());
                a.SetPx(kDst, x, y, d);
                b.SetPx(kDst, x, y, d);
            }
        int sw = 1 + int(rng() % 19), sh = 1 + int(rng() % 9);
        int sx = int(rng() % uint32_t(20 - sw + 1)), sy = int(rng() % uint32_t(10 - sh + 1));
        int dw = 1 + int(rng() % 24), dh = 1 + int(rng() % 12), dx = int(rng() % 24) - 4, dy = int(rng() % 12) - 3;
        int xlim = rng() % 3 == 0 ? dx + 1 + int(rng() % 30) : 0, ylim = rng() % 3 == 0 ? dy + 1 + int(rng() % 15) : 0;
        auto kernels = test::AvailableRowKernels();
        test::UseRowKernels(*a.host, kernels[size_t(round) % kernels.size()]);
        StretchBlit(*a.host, kDst, dx, dy, dw, dh, kSrc, sx, sy, sw, sh, xlim, ylim);
        if (dw == sw && dh == sh) continue;  // that is a Blit, tested above
        ReferenceStretch(b, dx, dy, dw, dh, sx, sy, sw, sh, xlim, ylim);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(a.Px(kDst, x, y), b.Px(kDst, x, y))
                    << "round " << round << " at " << x << "," << y << ": " << dw << "x" << dh << " from " << sw << "x"
                    << sh << " lim " << xlim << "," << ylim;
    }
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// The row-at-a-time averages against the pixel-by-pixel ones, on a screen wide enough for the
// eight-pixel steps: stretching up by 2, 1.5 and uneven ratios, down to half and below, with
// source rectangles that reach outside the source bitmap, clips and tiling.
TEST(GfxBlit, StretchBlitRowsMatchPixelByPixel) {
    constexpr int W = 64, H = 24;
    std::mt19937 rng(13);
    auto kernels = test::AvailableRowKernels();
    for (int round = 0; round < 400; ++round) {
        GfxHost a(W, H, 0), b(W, H, 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < W; ++x) {
                // Flat patches, runs of clear and opaque pixels, and noise.
                uint32_t c = rng() % 3 == 0 ? uint32_t(rng()) : 0x80402010u * uint32_t(1 + (x / 5 + y / 3) % 3);
                if ((x / 9 + y) % 5 == 0) c &= 0xFFFFFF;
                if ((x / 11 + y) % 7 == 0) c |= 0xFF000000u;
                a.SetPx(kSrc, x, y, c);
                b.SetPx(kSrc, x, y, c);
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t d = uint32_t(rng());
                a.SetPx(kDst, x, y, d);
                b.SetPx(kDst, x, y, d);
            }
        int sw = 1 + int(rng() % 40), sh = 1 + int(rng() % 30), dw, dh;
        switch (round % 5) {
            case 0: dw = 2 * sw, dh = 2 * sh; break;
            case 1: sw += sw % 2, sh += sh % 2, dw = sw * 3 / 2, dh = sh * 3 / 2; break;
            case 2: sw += sw % 2, sh += sh % 2, dw = sw / 2, dh = sh / 2; break;
            case 3: dw = 1 + int(rng() % 70), dh = 1 + int(rng() % 30); break;
            default: dw = sw + 1 + int(rng() % 5), dh = sh - int(rng() % uint32_t(sh)); break;
        }
        int sx = int(rng() % 70) - 5 - (round % 7 == 0 ? 40 : 0), sy = int(rng() % 44) - 4;
        int dx = int(rng() % 40) - 10, dy = int(rng() % 16) - 4;
        int xlim = rng() % 4 == 0 ? dx + 1 + int(rng() % 80) : 0, ylim = rng() % 4 == 0 ? dy + 1 + int(rng() % 30) : 0;
        const test::RowKernels& k = kernels[size_t(round) % kernels.size()];
        test::UseRowKernels(*a.host, k);
        test::UseRowKernels(*b.host, k);
        b.host->gfx.stretchRows = false;
        if (rng() % 3 == 0) {
            int cx = int(rng() % W), cy = int(rng() % H), cw = int(rng() % W), ch = int(rng() % H);
            SetClip(*a.host, kDst, cx, cy, cw, ch, 0);
            SetClip(*b.host, kDst, cx, cy, cw, ch, 0);
        }
        StretchBlit(*a.host, kDst, dx, dy, dw, dh, kSrc, sx, sy, sw, sh, xlim, ylim);
        StretchBlit(*b.host, kDst, dx, dy, dw, dh, kSrc, sx, sy, sw, sh, xlim, ylim);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(a.Px(kDst, x, y), b.Px(kDst, x, y))
                    << "round " << round << " (" << k.name << ") at " << x << "," << y << ": " << sw << "x" << sh
                    << " at " << sx << "," << sy << " to " << dw << "x" << dh << " at " << dx << "," << dy << " lim "
                    << xlim << "," << ylim;
    }
}

}  // namespace
}  // namespace velm
