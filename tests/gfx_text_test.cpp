// DrawText and its parts: the twelve faces, the result word (fitting, word break, cut, the UTF-8
// byte walk), the placed pixels over the three kinds of background, alignment and clipping,
// scratch-only rendering, FitFont, the FontCache's most-recently-used order, the coverage
// kernels, and SYS_TEXT's checks of its text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/shapes.h"
#include "gfx/text.h"
#include "host/host.h"
#include "support/gfx_support.h"
#include "support/heap_fixture.h"
#include "sys/dispatch.h"

namespace velm {
namespace {

using namespace text_flag;

// Pixel words hold red in the low byte, then green, blue and alpha, so 0xFF0000FF is opaque red.
constexpr uint32_t kGrey = 0xFF808080, kWhite = 0xFFFFFFFF, kRed = 0xFF0000FF, kBlack = 0xFF000000;

// The tests scan this 240 by 60 screen with literal loop limits, so a new size has to be carried
// into them. The grey fill differs from red, white and their blends, which lets ChangedColumns see
// everything that Draw puts down by default.
struct TextHost : test::GfxHost {
    explicit TextHost(uint32_t fill = kGrey) : GfxHost(240, 60, fill) {}
    // The pixel width of `s` in the font DrawText uses for (height, flags).
    double W(std::u16string_view s, int32_t height = 20, uint32_t flags = 0) {
        // Measuring goes through the font cache, so it shares the font with a draw of the same
        // height and style and also changes the cache's order. Without a font the width is -1.
        SizedFont* f = LookUpFont(*host, height, flags);
        return f ? MeasureText(*f, s) : -1;
    }
    int32_t Box(std::u16string_view fits, int32_t height = 20, uint32_t flags = 0) {
        // Rounding up keeps the box from being narrower than the text it must hold, whereas result
        // words round down: a width of 36.4 gives a box of 37 and a reported width of 36.
        return int32_t(std::ceil(W(fits, height, flags)));
    }
    uint32_t Draw(std::string_view s, int32_t x, int32_t y, int32_t box, uint32_t flags = 0, uint32_t bg = kRed,
                  uint32_t colour = kWhite, int32_t height = 20) {
        return DrawText(*host, kScreenBitmap, s, x, y, box, height, flags, bg, colour);
    }
    // The columns of row band [y, y + h) where any pixel differs from `fill`: [first, last + 1).
    std::pair<int, int> ChangedColumns(uint32_t fill, int y, int h) {
        // In an untouched band the start values survive and the added one turns them into {-1,
        // -1}, so callers look for a first column of -1. A pixel drawn in the fill colour itself
        // counts as unchanged.
        int first = -1, last = -2;
        for (int x = 0; x < 240; ++x)
            for (int r = y; r < y + h; ++r)
                if (Px(kScreenBitmap, x, r) != fill) {
                    if (first < 0) first = x;
                    last = x;
                }
        return {first, last + 1};
    }
};

// The width sits in the upper sixteen bits and the byte count in the lower: 44 pixels and 5 bytes
// make 0x002C0005.
uint32_t WidthOf(uint32_t result) { return result >> 16; }
uint32_t BytesOf(uint32_t result) { return result & 0xFFFF; }
uint32_t Trunc(double w) { return uint32_t(std::trunc(w)); }

TEST(GfxText, EachOfTheTwelveNamesHasItsOwnFace) {
    std::vector<std::string> log;
    FontLibrary lib(&log);
    ASSERT_TRUE(lib.HasFaces()) << "no fonts installed (scripts/deps.sh installs fonts-urw-base35)";
    std::set<std::string> files;
    for (int i = 0; i < kFaceCount; ++i) {
        std::string f = lib.FaceFile(i);
        EXPECT_FALSE(f.empty()) << FaceName(i);
        files.insert(f);
    }
    EXPECT_EQ(files.size(), size_t(kFaceCount)) << "two names share a face file";
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // log.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(FaceForFlags(kCourier | kTimes | kBold | kItalic), FaceIndex(FontFamily::Courier, true, true));
    EXPECT_EQ(FaceForFlags(kTimes | kItalic), FaceIndex(FontFamily::Times, false, true));
    // With no family flag the face is Helvetica, and underline and cut have no say in the choice.
    EXPECT_EQ(FaceForFlags(kUnderline | kCut), FaceIndex(FontFamily::Helvetica, false, false));
}

TEST(GfxText, ResultWords) {
    TextHost g;
    struct Case {
        const char* name;
        std::string text;
        int32_t box;
        uint32_t flags;
        uint32_t width, bytes;
    };
    // This is an integer division: 20 / 6 is 3 before it becomes a double, so the expected italic
    // widening is three whole pixels.
    const double italicExtra = 20 / 6;
    // Under word break the width covers the unit at the break while the byte count stops before
    // it: "ab cd" breaks at index 2, which gives the width of "ab " but 2 bytes. A long word
    // without a space behaves like a break at index 0, with the width of "a" and 0 bytes, unless
    // kCut lets it end after the last letter that fits.
    const Case cases[] = {
        {"zero box", "Hello", 0, 0, 0, 0},
        {"empty text", "", 100, 0, 0, 0},
        {"fits", "Hello", 200, 0, Trunc(g.W(u"Hello")), 5},
        {"fits, italic widened", "Hello", 200, kItalic, Trunc(g.W(u"Hello", 20, kItalic) + italicExtra), 5},
        {"too long, drawn whole", "Hello world", 10, 0, Trunc(g.W(u"Hello world")), 11},
        {"word break of ab cd", "ab cd", g.Box(u"ab c"), kWordBreak, Trunc(g.W(u"ab ")), 2},
        {"overflow on a space keeps it", "abc def", g.Box(u"abc"), kWordBreak, Trunc(g.W(u"abc ")), 3},
        {"one long word", "abcdefgh", g.Box(u"abc"), kWordBreak, Trunc(g.W(u"a")), 0},
        {"one long word, cut", "abcdefgh", g.Box(u"abc"), kWordBreak | kCut, Trunc(g.W(u"abc")), 3},
        {"cut of abcdef", "abcdef", g.Box(u"abcd"), kCut, Trunc(g.W(u"abcd")), 4},
        {"nothing fits", "Wide", 1, kCut, 0, 0},
        {"nothing fits, word break", "Wide", 1, kWordBreak, 0, 0},
        {"only a leading space would be drawn", " abcdef", g.Box(u" ab"), kWordBreak, 0, 0},
        {"text after a NUL is not read", std::string("ab\0cd", 5), 200, 0, Trunc(g.W(u"ab")), 2},
    };
    for (const Case& c : cases) {
        uint32_t r = g.Draw(c.text, 0, 0, c.box, c.flags);
        EXPECT_EQ(WidthOf(r), c.width) << c.name;
        EXPECT_EQ(BytesOf(r), c.bytes) << c.name;
    }
    // The byte count of "ab cd" lets the next call go on at the space.
    EXPECT_EQ(g.Box(u"ab c") < g.W(u"ab cd"), true);
}

TEST(GfxText, ByteCountsOfUtf8) {
    TextHost g;
    struct Case {
        const char* name;
        std::string text;
        size_t units;
        uint32_t fitBytes;  // bytes reported when the whole text fits
    };
    // Unit count and byte count part ways on malformed input: the stray 0x80 still decodes to a
    // unit of its own, four in all, but ends the byte walk after the 1 byte of "a". Literals are
    // split after an escape such as \x80 because a following b or c would be read as more hex
    // digits.
    const Case cases[] = {
        {"two-byte character", "\xC3\xA9x", 2, 3},
        {"stray continuation byte stops the count", "a\x80" "bc", 4, 1},
        {"lead byte without its continuation", "\xC3x", 2, 2},
        {"three-byte character cut short", "\xE2\x82x", 2, 3},
        {"character outside the BMP counts two units", "a\xF0\x9F\x98\x80" "b", 4, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeUtf8(c.text).size(), c.units) << c.name;
        EXPECT_EQ(BytesOf(g.Draw(c.text, 0, 0, 230)), c.fitBytes) << c.name;
    }
    // Cutting never splits a surrogate pair: with room for one and a half emoji, one is used.
    std::u16string one = DecodeUtf8("\xF0\x9F\x98\x80");
    std::string three = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
    int32_t box = g.Box(one) + int32_t(g.W(one) / 2);
    uint32_t r = g.Draw(three, 0, 0, box, kCut);
    // Each emoji is two units and four bytes, so a cut that counted single units could stop after
    // the third one, inside the second pair. The expected 4 bytes rule that out.
    EXPECT_EQ(BytesOf(r), 4u);
    EXPECT_EQ(Utf8BytesForUnits(three, 2), 4u);
}

TEST(GfxText, OpaqueBackgroundAsWideAsTheText) {
    TextHost g;
    uint32_t r = g.Draw("Hi there", 10, 20, 200, 0, kRed, kWhite);
    int tw2 = int(WidthOf(r));
    ASSERT_GT(tw2, 10);
    EXPECT_EQ(g.ChangedColumns(kGrey, 0, 60), std::make_pair(10, 10 + tw2));
    bool glyph = false;
    for (int y = 20; y < 40; ++y)
        for (int x = 10; x < 10 + tw2; ++x) {
            // White and red both have a full red byte, so blending leaves it at 255 while green
            // and blue rise together with the glyph's coverage. A green above 200 means that some
            // pixel is almost fully covered.
            uint32_t p = g.Px(kScreenBitmap, x, y);
            ASSERT_EQ(p & 0xFF0000FFu, 0xFF0000FFu) << "red and opaque at " << x << "," << y;
            ASSERT_EQ((p >> 8) & 0xFF, (p >> 16) & 0xFF) << "white over red keeps green = blue";
            glyph |= ((p >> 8) & 0xFF) > 200;
        }
    EXPECT_TRUE(glyph);
    for (int x = 0; x < 240; ++x) {
        EXPECT_EQ(g.Px(kScreenBitmap, x, 19), kGrey);
        EXPECT_EQ(g.Px(kScreenBitmap, x, 40), kGrey);
    }
    const DirtyRect& d = g.host->gfx.dirty;
    EXPECT_EQ(std::vector<int>({d.left, d.right, d.top, d.bottom}), std::vector<int>({10, 10 + tw2, 20, 40}));
}

TEST(GfxText, SeeThroughAndWhiteBackgrounds) {
    // Red 0x20, green 0x40 and blue 0x60 are unequal and lie below white. White text can therefore
    // only raise them, and any of this colour mixed into black on white would give a pixel that is
    // not grey.
    const uint32_t dest = 0xFF604020;
    {
        TextHost g(dest);
        uint32_t r = g.Draw("Hi there", 10, 20, 200, 0, 0, kWhite);
        bool glyph = false;
        for (int y = 20; y < 40; ++y)
            for (int x = 10; x < 10 + int(WidthOf(r)); ++x) {
                uint32_t p = g.Px(kScreenBitmap, x, y);
                for (int c = 0; c < 24; c += 8) ASSERT_GE((p >> c) & 0xFF, (dest >> c) & 0xFF);
                glyph |= p != dest;
            }
        EXPECT_TRUE(glyph) << "glyphs blended over the destination";
        EXPECT_EQ(g.Px(kScreenBitmap, 10, 20), dest) << "the destination shows around the glyphs";
    }
    {
        TextHost g(dest);
        uint32_t r = g.Draw("Hi there", 10, 20, 200, 0, 0xFFFFFFFF, kBlack);
        bool dark = false;
        for (int y = 20; y < 40; ++y)
            for (int x = 10; x < 10 + int(WidthOf(r)); ++x) {
                uint32_t p = g.Px(kScreenBitmap, x, y);
                ASSERT_TRUE((p & 0xFF) == ((p >> 8) & 0xFF) && (p & 0xFF) == ((p >> 16) & 0xFF)) << std::hex << p;
                dark |= (p & 0xFF) < 60;
            }
        EXPECT_TRUE(dark);
        EXPECT_EQ(g.Px(kScreenBitmap, 10, 20), kWhite);
    }
}

TEST(GfxText, AlignmentAndClipping) {
    TextHost g;
    const std::string text = "Hello wide world";
    const int32_t tw2 = int32_t(Trunc(g.W(u"Hello wide world")));
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t x, box;
        int first, end;
    };
    // A centred line starts at x + (box - width) / 2, and the division rounds toward zero even
    // when the text is wider than the box: a width of 141 in a box of 40 gives -50, so from x 100
    // it covers columns 50 to 190. Left-aligned text is held to its box instead, here columns 20
    // to 59.
    const Case cases[] = {
        {"left: cut at the box's right edge", 0, 20, 40, 20, 60},
        {"centred wider than the box: equally beyond both edges", kCentre, 100, 40, 100 + (40 - tw2) / 2,
         100 + (40 - tw2) / 2 + tw2},
        {"right", kRight, 20, 200, 220 - tw2, 220},
        {"centre wins over right", kCentre | kRight, 20, 200, 20 + (200 - tw2) / 2, 20 + (200 - tw2) / 2 + tw2},
        {"left edge of the bitmap clips", 0, -15, 200, 0, tw2 - 15},
    };
    for (const Case& c : cases) {
        // One host serves all cases, so without the refill the columns of the previous case would
        // be counted again.
        g.Fill(kScreenBitmap, kGrey);
        g.Draw(text, c.x, 10, c.box, c.flags);
        EXPECT_EQ(g.ChangedColumns(kGrey, 0, 60), std::make_pair(c.first, c.end)) << c.name;
    }
    // The destination's clip rectangle is honoured.
    g.Fill(kScreenBitmap, kGrey);
    // The clip spans columns 30 to 49, and the text starts at 20 and runs past them, so it is cut
    // on both sides.
    SetClip(*g.host, kScreenBitmap, 30, 0, 20, 60, 0);
    g.Draw(text, 20, 10, 200);
    EXPECT_EQ(g.ChangedColumns(kGrey, 0, 60), std::make_pair(30, 50));
}

TEST(GfxText, ScratchOnlyLeavesTheDestination) {
    TextHost g;
    // This draw supplies the result to match. Screen and dirty rectangle are then reset, or its
    // traces would be taken for those of the second draw.
    uint32_t placed = g.Draw("Score 100", 5, 5, 200);
    g.Fill(kScreenBitmap, kGrey);
    g.host->gfx.dirty = DirtyRect{};
    uint32_t r = g.Draw("Score 100", 5, 5, 200, kScratchOnly);
    EXPECT_EQ(r, placed);
    EXPECT_EQ(g.ChangedColumns(kGrey, 0, 60).first, -1);
    EXPECT_TRUE(g.host->gfx.dirty.Empty());
    // The line is in TextScratch: red background with white glyphs, at the top left.
    EXPECT_EQ(g.Px(kTextScratch, 0, 0), kRed);
    bool glyph = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < int(WidthOf(r)); ++x) glyph |= g.Px(kTextScratch, x, y) != kRed;
    EXPECT_TRUE(glyph);
}

TEST(GfxText, UnderlineAndItalicWidening) {
    TextHost g;
    g.Draw("under", 0, 0, 200, kUnderline, kRed, kWhite);
    // Some row below the baseline is white across the text's whole width.
    int32_t tw2 = int32_t(Trunc(g.W(u"under", 20, kUnderline)));
    bool line = false;
    // White glyphs leave gaps between them, so a row that is white throughout has to be the
    // underline. One column at either end is left out of the check, and the first full row ends
    // the search.
    for (int y = 10; y < 20 && !line; ++y) {
        bool full = true;
        for (int x = 1; x < tw2 - 1; ++x) full &= g.Px(kScreenBitmap, x, y) == kWhite;
        line = full;
    }
    EXPECT_TRUE(line);
    // Italic: the first fill reaches height + boxWidth columns into the scratch.
    g.Fill(kTextScratch, 0);
    // A height of 20 and a box of 10 make 30 filled columns, 0 to 29. The scratch was cleared to 0
    // first, so column 30 shows whether the fill went further.
    g.Draw("i", 0, 0, 10, kItalic | kScratchOnly, kRed, kWhite);
    EXPECT_EQ(g.Px(kTextScratch, 29, 0), kRed);
    EXPECT_EQ(g.Px(kTextScratch, 30, 0), 0u);
}

TEST(GfxText, MergedOpaquePreparationsDrawAsEveryStepWould) {
    struct Case {
        const char* name;
        std::string text;
        int32_t x, box, height;
        uint32_t flags, bg;
    };
    const Case cases[] = {
        {"left, cut by the box", "Jumpy quoll, fig", 5, 60, 20, 0, kRed},
        {"centred wider than the box", "Jumpy quoll, fig", 100, 40, 20, kCentre | kUnderline, kRed},
        {"right, italic widened fill", "Jumpy fig", 30, 120, 24, kRight | kItalic | kTimes, 0xFF00FFFF},
        {"white background", "Wavy jig", 5, 200, 16, kCourier | kBold, 0xFFFFFFFF},
        {"word break", "ab cdefg hij", 5, 50, 20, kWordBreak, kRed},
        {"nothing fits", "Wide", 5, 2, 20, kCut, kRed},
        {"only a space", " abcdef", 5, 8, 20, kWordBreak, kRed},
        {"taller than the scratch", "Qy", 0, 200, 400, kItalic, kRed},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> screens[2], scratches[2];
        uint32_t results[2];
        // Run 0 merges the opaque preparations and run 1 carries out each step, which makes it the
        // reference. A new host per run gives both the same start.
        for (int literal = 0; literal < 2; ++literal) {
            TextHost g;
            // The scratch starts with a colour that varies by position, so a pixel that one run
            // writes and the other leaves alone shows up, where a fill in the background's own
            // colour would hide it.
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 240; ++x) g.SetPx(kTextScratch, x, y, uint32_t(x * 7919 + y * 104729) | 0x3F000000);
            g.host->gfx.text.mergeOpaquePreparations = literal == 0;
            results[literal] = g.Draw(c.text, c.x, 10, c.box, c.flags, c.bg, kWhite, c.height);
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 240; ++x) screens[literal].push_back(g.Px(kScreenBitmap, x, y));
            const HostBitmap& s = g.host->gfx.textScratch;
            for (size_t i = 0; i < size_t(s.info.width) * s.info.height; ++i)
                scratches[literal].push_back(LoadU32(s.pixels.get() + 4 * i));
        }
        EXPECT_EQ(results[0], results[1]) << c.name;
        EXPECT_TRUE(screens[0] == screens[1]) << c.name;
        EXPECT_TRUE(scratches[0] == scratches[1]) << c.name;
    }
}

// The opaque second fill is a rectangle drawn into the scratch, so the scratch's clip rectangle
// limits it; beyond the clip the first rendering stays and the second one lands over it.
TEST(GfxText, ScratchClipLimitsTheOpaqueSecondFill) {
    for (int literal = 0; literal < 2; ++literal) {
        TextHost whole, clipped;
        whole.host->gfx.text.mergeOpaquePreparations = clipped.host->gfx.text.mergeOpaquePreparations = !literal;
        // The clip keeps scratch columns 0 to 5. The line begins at scratch column 0 and lands at
        // screen x 5, so these are screen columns 5 to 10, hence the test for x below 11.
        SetClip(*clipped.host, kTextScratch, 0, 0, 6, 256, 0);
        uint32_t r = whole.Draw("Wavy jig", 5, 10, 200);
        ASSERT_EQ(clipped.Draw("Wavy jig", 5, 10, 200), r) << literal;
        bool heavier = false;
        for (int y = 10; y < 30; ++y)
            for (int x = 5; x < 5 + int(WidthOf(r)); ++x) {
                uint32_t once = whole.Px(kScreenBitmap, x, y), twice = clipped.Px(kScreenBitmap, x, y);
                if (x < 11) {
                    ASSERT_EQ(twice, once) << literal << " inside the clip at " << x << "," << y;
                    continue;
                }
                // Green measures how much white covers the red, and a second rendering can only
                // add to it: a half-covered edge goes from about 128 to about 191. Empty and fully
                // covered pixels stay as they are, so only the edges can prove the double drawing.
                ASSERT_GE((twice >> 8) & 0xFF, (once >> 8) & 0xFF) << literal << " at " << x << "," << y;
                heavier |= ((twice >> 8) & 0xFF) > ((once >> 8) & 0xFF);
            }
        EXPECT_TRUE(heavier) << literal << ": glyph edges beyond the clip are drawn twice";
    }
}

// A run of lines and other drawing into the scratch: after every step, the scratch and the screen
// hold what every step done literally leaves there (the next line on the same background refills
// only what the last one drew, which must never miss a pixel another command changed).
TEST(GfxText, LinesAfterLinesDrawAsEveryStepWould) {
    enum Kind { kLine, kRectOnScratch, kBlitIntoScratch, kLineIntoScratch };
    // What box, height and bg mean depends on the kind. For the rectangle they are its width,
    // height and colour; for the blit, box and height give the area copied from the screen's top
    // left corner and bg is unused. Neither of these has a text or reads the flags.
    struct Step {
        Kind kind;
        const char* text;
        int32_t x, box, height;
        uint32_t flags, bg;
    };
    const Step steps[] = {
        {kLine, "Jumpy quoll, fig", 5, 200, 20, 0, kRed},
        {kLine, "Wavy jig", 5, 200, 20, kUnderline, kRed},                      // fewer glyphs, same box
        {kLine, "Quartz glyph jock", 40, 120, 24, kItalic | kTimes, kRed},       // taller, italic widening
        {kLine, "ab", 5, 60, 14, 0, kRed},                                       // smaller box and height
        {kLine, "Jumpy quoll, fig", 100, 40, 20, kCentre, kRed},                 // wider than its box
        {kRectOnScratch, nullptr, 3, 30, 12, 0, 0xFF00FF00},                     // a game draws into the scratch
        {kLine, "Foxy", 5, 100, 20, 0, kRed},
        {kBlitIntoScratch, nullptr, 0, 50, 20, 0, 0},                            // and copies into it
        {kLine, "Foxy", 5, 100, 20, kRight, kRed},
        {kLine, "Foxy", 5, 100, 20, 0, 0xFF00FFFF},                              // another background
        {kLine, "Quick", 5, 100, 20, kScratchOnly, 0xFF00FFFF},
        {kLine, "Bright", 5, 100, 20, 0, 0xFF00FFFF},
        {kLine, "Seen", 5, 100, 20, 0, 0xFFFFFFFF},                              // copies the destination
        {kLine, "Over", 5, 100, 20, 0, 0xFF00FFFF},
        {kLine, "Clear", 5, 100, 20, 0, 0},
        {kLine, "Again", 5, 100, 20, 0, 0xFF00FFFF},
        {kLineIntoScratch, "Inside", 30, 100, 20, 0, 0xFF00FFFF},
        {kLine, "After", 5, 100, 20, 0, 0xFF00FFFF},
        {kLine, "Wide", 5, 2, 20, kCut, 0xFF00FFFF},                             // nothing fits
        {kLine, "ab cdefg hij", 5, 50, 20, kWordBreak, 0xFF00FFFF},
        {kLine, "Last", 5, 230, 60, kBold | kUnderline, 0xFF00FFFF},
    };
    // Both hosts live through the whole sequence, because each step has to start from the scratch
    // and the state the earlier ones left. Moving or dropping a step therefore changes what the
    // following ones test.
    TextHost hosts[2];
    for (int literal = 0; literal < 2; ++literal) {
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 240; ++x)
                hosts[literal].SetPx(kTextScratch, x, y, uint32_t(x * 7919 + y * 104729) | 0x3F000000);
        hosts[literal].host->gfx.text.mergeOpaquePreparations = literal == 0;
    }
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& c = steps[i];
        std::vector<uint32_t> screens[2], scratches[2];
        // The rectangle and blit steps give no result, so the zeros keep the comparison below
        // defined for them.
        uint32_t results[2] = {0, 0};
        for (int literal = 0; literal < 2; ++literal) {
            TextHost& g = hosts[literal];
            switch (c.kind) {
                case kLine:
                    results[literal] = g.Draw(c.text, c.x, 10, c.box, c.flags, c.bg, kWhite, c.height);
                    break;
                case kRectOnScratch:
                    DrawRect(*g.host, kTextScratch, c.x, 2, c.box, c.height, c.bg, 0);
                    break;
                case kBlitIntoScratch:
                    Blit(*g.host, kTextScratch, c.x, 4, kScreenBitmap, 0, 0, c.box, c.height, 0, 0, 0);
                    break;
                case kLineIntoScratch:
                    // Here the scratch is both the place where the line is prepared and its
                    // destination.
                    results[literal] =
                        DrawText(*g.host, kTextScratch, c.text, c.x, 5, c.box, c.height, c.flags, c.bg, kWhite);
                    break;
            }
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 240; ++x) screens[literal].push_back(g.Px(kScreenBitmap, x, y));
            const HostBitmap& s = g.host->gfx.textScratch;
            for (size_t p = 0; p < size_t(s.info.width) * s.info.height; ++p)
                scratches[literal].push_back(LoadU32(s.pixels.get() + 4 * p));
        }
        EXPECT_EQ(results[0], results[1]) << "step " << i;
        EXPECT_TRUE(screens[0] == screens[1]) << "step " << i;
        EXPECT_TRUE(scratches[0] == scratches[1]) << "step " << i;
    }
}

TEST(GfxText, FitFontSizes) {
    TextHost g;
    for (int32_t h : {8, 20, 48, 200}) {
        std::unique_ptr<SizedFont> f = FitFont(*g.host, u"\u040Dy", 2048, h, 0);
        ASSERT_TRUE(f) << h;
        EXPECT_LT(f->metrics().lineHeight, h);
        // The same face one size larger must reach h. Together with the strict check above, this
        // shows that FitFont did not stop too early.
        std::unique_ptr<SizedFont> bigger = g.host->gfx.text.fonts->CreateFont(f->faceIndex(), f->size() + 1);
        EXPECT_GE(bigger->metrics().lineHeight, h) << "the largest whole size that fits " << h;
    }
    // Taller than the scratch: sized to half its height.
    std::unique_ptr<SizedFont> tall = FitFont(*g.host, u"\u040Dy", 2048, 300, kTimes);
    // Half of the request would be 150, so the bound of 128 shows that the scratch and not the
    // request sets the size.
    EXPECT_LT(tall->metrics().lineHeight, 128);
    EXPECT_EQ(tall->faceIndex(), FaceIndex(FontFamily::Times, false, false));
    // Tiny lines stop shrinking below size 6.
    EXPECT_EQ(FitFont(*g.host, u"\u040Dy", 2048, 5, 0)->size(), 4);
}

TEST(GfxText, FontCacheKeepsTheHundredMostRecentlyUsed) {
    TextHost g;
    TextState& t = g.host->gfx.text;
    // The search goes by height alone, so its answer is clear only while each height has one
    // entry. That holds until the bold font is added below.
    auto find = [&](int32_t h) {
        for (int i = 0; i < kFontCacheSize; ++i)
            if (t.cache[i].height == h) return i;
        return -1;
    };
    for (int32_t h = 1; h <= 100; ++h) ASSERT_TRUE(LookUpFont(*g.host, h, 0));
    SizedFont* first = t.cache[find(1)].font.get();
    // This hit also leaves height 2 as the oldest entry, which decides the eviction below.
    EXPECT_EQ(LookUpFont(*g.host, 1, kCentre | kCut), first) << "flags outside the style key share the font";
    EXPECT_EQ(t.head, find(1)) << "a hit moves to the head";
    ASSERT_TRUE(LookUpFont(*g.host, 101, 0));
    EXPECT_EQ(find(2), -1) << "the least recently used entry was evicted";
    EXPECT_NE(find(1), -1);
    EXPECT_EQ(t.head, find(101));
    int n = 0;
    for (int i = t.head; i >= 0; i = t.cache[i].next) ++n;
    EXPECT_EQ(n, 100);
    // The full cache evicts height 3 this time, so first still points to a living font. Had that
    // font been freed, the new one could take its address and the comparison would prove nothing.
    ASSERT_TRUE(LookUpFont(*g.host, 1, kBold));
    EXPECT_NE(t.cache[t.head].font.get(), first) << "another style key is another entry";
    // The reset has to clear the heights in the slots as well as the head, since find reads the
    // slots directly.
    ResetFontCache(t);
    EXPECT_EQ(t.head, -1);
    EXPECT_EQ(find(1), -1);
}

TEST(GfxText, CoverageKernelsAgree) {
    // Full coverage gives the colour; none leaves the pixel; half over transparent black rises.
    uint8_t px[16] = {1, 2, 3, 4, 10, 20, 30, 40, 0, 0, 0, 0, 50, 60, 70, 255};
    const uint8_t cov[4] = {255, 0, 128, 255};
    // This is one row of four pixels. Alpha is blended like the colours: over four zero bytes,
    // white at a coverage of 128 leaves 128 in each.
    CompositeCoverage(px, 16, cov, 4, 4, 1, 0xFFFFFFFF, false, false);
    const uint8_t want[16] = {255, 255, 255, 255, 10, 20, 30, 40, 128, 128, 128, 128, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(px, px + 16), std::vector<uint8_t>(want, want + 16));
    std::mt19937 rng(14);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 0 to 69, which takes in the empty row and rows that end partway through
        // a vector.
        int n = int(rng() % 70);
        std::vector<uint8_t> dst(size_t(n) * 4), c(static_cast<size_t>(n));
        for (auto& b : dst) b = uint8_t(rng());
        for (auto& b : c) b = uint8_t(rng() % 3 == 0 ? 0 : rng());
        uint32_t colour = rng();
        std::vector<uint8_t> want = dst;
        // The portable code, with both flags off, gives the expected bytes. The call blends in
        // place, so each kernel needs its own copy of dst to start from.
        CompositeCoverage(want.data(), 0, c.data(), 0, n, 1, colour, false, false);
        for (const test::RowKernels& k : test::AvailableRowKernels()) {
            std::vector<uint8_t> got = dst;
            CompositeCoverage(got.data(), 0, c.data(), 0, n, 1, colour, k.simd, k.avx2);
            ASSERT_EQ(got, want) << k.name << ", round " << round;
        }
    }
    // Whole images: several rows with runs of no and full coverage, and rows narrower than a group.
    for (int round = 0; round < 30; ++round) {
        // The coverage stride is rounded up to a multiple of four and each pixel row has two spare
        // pixels: a width of 5 gives a stride of 8 and a pitch of 28. The spare bytes are compared
        // too, so a write past a row's end shows.
        int w = int(rng() % 40) + 1, h = int(rng() % 5) + 1, stride = (w + 3) & ~3, pitch = 4 * w + 8;
        std::vector<uint8_t> dst(size_t(pitch) * h), c(size_t(stride) * h, 0);
        for (auto& b : dst) b = uint8_t(rng());
        for (int i = 0; i < stride * h; ++i) {
            // The runs count through the padded buffer and not by row, so they can begin at other
            // columns from row to row: with a stride of 20, row 1 starts at byte 20, inside a run
            // of mixed coverage.
            int run = (i / 8) % 3;  // eight bytes of none, of full, then of any coverage
            c[size_t(i)] = run == 0 ? 0 : run == 1 ? 255 : uint8_t(rng());
        }
        uint32_t colour = rng();
        std::vector<uint8_t> portable = dst;
        CompositeCoverage(portable.data(), size_t(pitch), c.data(), size_t(stride), w, h, colour, false, false);
        for (const test::RowKernels& k : test::AvailableRowKernels()) {
            std::vector<uint8_t> got = dst;
            CompositeCoverage(got.data(), size_t(pitch), c.data(), size_t(stride), w, h, colour, k.simd, k.avx2);
            ASSERT_EQ(got, portable) << k.name << ", image round " << round;
        }
    }
}

TEST(GfxText, SysTextChecksItsText) {
    TextHost g;
    Host& host = *g.host;
    VmAddr args = g.Scratch(40);
    VmAddr text = g.Scratch(16);
    std::memcpy(host.vm.base + text, "Hi", 3);
    // The words follow DrawText's arguments from the bitmap to the colour. Word 1 is the text's
    // address, which the second half of the test replaces at offset 4.
    const uint32_t words[9] = {0, text, 1, 2, 100, 20, 0, kRed, kWhite};
    for (int i = 0; i < 9; ++i) StoreU32(host.vm.base + args + 4 * i, words[i]);
    // The low half starts at zero, so the nonzero word expected there can only come from the call.
    // The upper half is not checked.
    SetReg(host.vm, 14, 0xAAAAAAAA00000000ull);
    SysGraphicsGroup(host, 16, args);
    EXPECT_EQ(uint32_t(Reg(host.vm, 14)), (Trunc(g.W(u"Hi")) << 16) + 2);
    EXPECT_TRUE(g.platform().alerts.empty());
    // A text whose NUL would lie past the end of machine memory is refused.
    uint32_t end = uint32_t(host.vm.size) - 3;
    // The three letters fill memory up to its last byte, so no NUL is left to end the text.
    std::memset(host.vm.base + end, 'x', 3);
    StoreU32(host.vm.base + args + 4, end);
    // A known value in the register shows that a refused call leaves no result at all, not even
    // zero.
    SetReg(host.vm, 14, 0x1234);
    SysGraphicsGroup(host, 16, args);
    EXPECT_EQ(Reg(host.vm, 14), 0x1234u);
    ASSERT_EQ(g.platform().alerts.size(), 1u);
    EXPECT_NE(g.platform().alerts[0].find("SYS_TEXT"), std::string::npos) << g.platform().alerts[0];
}

TEST(GfxText, HeapBitmapsAndNamesOfNoBitmap) {
    test::HeapFixture f(1 << 20);
    Host& host = f.host();
    f.platform().echo = false;
    // In a new heap the first allocation gets handle 0, so this one makes sure that the bitmap
    // below gets another.
    AllocHeap(host, 4);
    ASSERT_TRUE(CreateHostBitmap(host.gfx.screen, 64, 48));
    InitTextScratch(host);
    host.launch.hostReady = true;
    uint32_t hb = CreateBitmap(host, 100, 30);
    // Two steps lead to the pixels: the bitmap's block holds, at offset 28, the handle of a second
    // block, and that block's record holds the address. The pointer goes stale if a compaction
    // moves the block.
    uint8_t* pixels = host.vm.base + host.heap.records[LoadU32(host.vm.base + host.heap.records[hb].address + 28)].address;
    std::memset(pixels, 0x80, 100 * 30 * 4);
    uint32_t r = DrawText(host, hb, "Hi", 3, 4, 100, 20, 0, kRed, kWhite);
    EXPECT_GT(WidthOf(r), 0u);
    // Row 4, column 3 is the line's top left pixel; the one to its left must keep its 0x80 bytes.
    EXPECT_EQ(LoadU32(pixels + (4 * 100 + 3) * 4), kRed);
    EXPECT_EQ(LoadU32(pixels + (4 * 100 + 2) * 4), 0x80808080u);
    EXPECT_TRUE(host.gfx.dirty.Empty()) << "only the ScreenBitmap marks the DirtyRect";
    EXPECT_TRUE(f.platform().alerts.empty());
    // A name that holds no block is reported by the heap; nothing stays selected or locked.
    DrawText(host, 777, "Hi", 0, 0, 100, 20, 0, kRed, kWhite);
    EXPECT_FALSE(f.platform().alerts.empty());
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
    EXPECT_EQ(host.gfx.hDST, kNoView);
    EXPECT_EQ(host.gfx.hSRC, kNoView);
}

TEST(GfxText, NoFontsGiveOneAlertAndDrawNothing) {
    test::TempDir dir;
    std::string conf = dir / "fonts.conf";
    test::WriteFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    const char* old = std::getenv("FONTCONFIG_FILE");
    // The value is copied because setenv may invalidate the string getenv returned. Afterwards old
    // only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    {
        // The variable is set before the host exists, so its font library cannot have read the
        // usual configuration first.
        TextHost g;
        EXPECT_EQ(g.Draw("Hello", 0, 0, 100), 0u);
        // The second draw has to fail in the same way without adding an alert.
        EXPECT_EQ(g.Draw("Hello", 0, 0, 100), 0u);
        EXPECT_EQ(g.ChangedColumns(kGrey, 0, 60).first, -1);
        ASSERT_EQ(g.platform().alerts.size(), 1u);
        EXPECT_EQ(g.platform().alerts[0], "No fonts were found: text cannot be drawn.");
    }
    if (old) setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else unsetenv("FONTCONFIG_FILE");
}

}  // namespace
}  // namespace velm
