// Shapes: line patterns, Bresenham positions, clipping and marks of lines, rectangle fills and
// frames, ellipse rows, the HSV square's corners.
#include <gtest/gtest.h>

#include <random>

#include "gfx/shapes.h"
#include "support/gfx_support.h"

namespace velm {
namespace {

using test::GfxHost;
// Draws one shape at a time on a small, opaque black screen and compares the painted pixels, the
// dirty rectangle and the line pattern with worked-out values. The pattern and the dirty rectangle
// live in the host and carry over from one call to the next, so table cases build a new GfxHost
// each. Colours hold alpha in the top byte and red in the lowest: 0xFF0000FF is opaque red.
// Translucent colours serve to count how often a pixel was blended.
constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

// The positions (x, y) holding `colour`, row by row.
std::vector<std::pair<int, int>> Painted(GfxHost& g, int w, int h, uint32_t colour = kWhite) {
    // The scan goes by rows, so expected lists are sorted by y and then x, whichever way a line
    // was drawn. The match is exact: a blended pixel is found by its resulting colour, not by the
    // colour passed to the drawing call.
    std::vector<std::pair<int, int>> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (g.Px(kScreenBitmap, x, y) == colour) v.push_back({x, y});
    return v;
}

TEST(GfxShapes, LinePatternBitsAndRotation) {
    struct Case {
        const char* what;
        uint32_t pattern;
        int length;
        std::vector<int> drawn;
        uint32_t after;
    };
    // Bit 31 decides the current pixel, then the pattern rotates left by one. With 0x40000000 the
    // first bit is 0 and the second is 1, so column 1 alone is drawn; after three steps bit 30 has
    // come round to bit 1, giving 0x00000002.
    const Case cases[] = {
        {"16 pixels of F0F0F0F0", 0xF0F0F0F0, 16, {0, 1, 2, 3, 8, 9, 10, 11}, 0xF0F0F0F0},
        {"4 pixels rotate by four", 0xF0F0F0F0, 4, {0, 1, 2, 3}, 0x0F0F0F0F},
        {"solid", 0xFFFFFFFF, 3, {0, 1, 2}, 0xFFFFFFFF},
        {"bit 31 first", 0x40000000, 3, {1}, 0x00000002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GfxHost g(40, 4);
        SetLinePattern(*g.host, c.pattern);
        // Both ends of a line are drawn, so the end column is length - 1.
        DrawLine(*g.host, kScreenBitmap, 0, 1, c.length - 1, 1, kWhite);
        std::vector<int> xs;
        for (auto [x, y] : Painted(g, 40, 4)) xs.push_back(x);
        EXPECT_EQ(xs, c.drawn);
        // SetLinePattern returns the pattern it replaces, which is how the rotated value is read
        // here.
        EXPECT_EQ(SetLinePattern(*g.host, 0), c.after);
    }
}

TEST(GfxShapes, LinesPlotAndMark) {
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> points;
        DirtyRect mark;  // left, right, top, bottom; Empty for none
    };
    // Marks are half-open: a line ending in column 4 has right = 5. Halfway positions stay on the
    // previous row or column, as at (1, 0) and (3, 1) of the shallow line. The vertical line is
    // marked after clipping, with top 0 instead of -5, while the diagonal marks its full box even
    // past the 6 x 6 bitmap.
    const Case cases[] = {
        {"shallow Bresenham", 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}, {0, 5, 0, 3}},
        {"steep going up-left", 2, 4, 0, 0, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}, {0, 3, 0, 5}},
        {"diagonal marks its box", 0, 0, 10, 10, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, {0, 11, 0, 11}},
        {"vertical clipped to the bitmap", 3, -5, 3, 2, {{3, 0}, {3, 1}, {3, 2}}, {3, 4, 0, 3}},
        {"horizontal going left", 4, 1, 2, 1, {{2, 1}, {3, 1}, {4, 1}}, {2, 5, 1, 2}},
        {"vertical left of the clip", -1, 0, -1, 5, {}, DirtyRect{}},
        {"point outside", 20, 20, 20, 20, {}, DirtyRect{}},
        {"point inside", 1, 1, 1, 1, {{1, 1}}, {1, 2, 1, 2}},
        {"far end: marks it all, draws the part inside", 0, 0, 2000000000, 1,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {0, 2000000001, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GfxHost g(6, 6);
        DrawLine(*g.host, kScreenBitmap, c.x1, c.y1, c.x2, c.y2, kWhite);
        EXPECT_EQ(Painted(g, 6, 6), c.points);
        const DirtyRect& d = g.host->gfx.dirty;
        EXPECT_EQ(d.left, c.mark.left);
        EXPECT_EQ(d.right, c.mark.right);
        EXPECT_EQ(d.top, c.mark.top);
        EXPECT_EQ(d.bottom, c.mark.bottom);
        // All ones stay all ones under rotation, so this holds however many pixels were drawn.
        EXPECT_EQ(g.host->gfx.linePattern, 0xFFFFFFFFu);
    }
}

TEST(GfxShapes, PositionsOutsideTheClipUseNoPatternBits) {
    GfxHost g(10, 10);
    SetClip(*g.host, kScreenBitmap, 0, 0, 10, 10, 0);
    SetLinePattern(*g.host, 0xAAAAAAAA);
    DrawLine(*g.host, kScreenBitmap, -1, 2, -1, 8, kWhite);  // wholly left of the clip
    EXPECT_EQ(g.host->gfx.linePattern, 0xAAAAAAAAu);
    // Ten positions, x from -5 to 4, of which x = 0 to 4 lie inside. The count matters: five
    // rotations turn 0xAAAAAAAA into 0x55555555, while counting all ten would give back the old
    // value.
    DrawLine(*g.host, kScreenBitmap, -5, 0, 4, 9, kWhite);  // Bresenham: five positions inside
    EXPECT_EQ(g.host->gfx.linePattern, 0x55555555u) << "rotated by five";
}

TEST(GfxShapes, PolylineSegmentsAndCounts) {
    GfxHost g(8, 8);
    Host& host = *g.host;
    // Three points of two 32-bit words each, 24 bytes.
    VmAddr pts = g.Scratch(24);
    const int32_t xy[6] = {0, 0, 3, 0, 3, 3};
    for (int i = 0; i < 6; ++i) StoreU32(host.vm.base + pts + 4 * i, uint32_t(xy[i]));
    DrawPolyline(host, kScreenBitmap, pts, 1, kWhite);
    DrawPolyline(host, kScreenBitmap, pts, -3, kWhite);
    EXPECT_TRUE(Painted(g, 8, 8).empty()) << "fewer than two points draw nothing";
    // Two points need 16 bytes and the list starts 8 bytes before the end of memory, so its second
    // point would lie outside.
    DrawPolyline(host, kScreenBitmap, host.vm.size - 8, 2, kWhite);
    EXPECT_TRUE(Painted(g, 8, 8).empty()) << "a list past machine memory is not read";
    // The shared corner is blended twice.
    DrawPolyline(host, kScreenBitmap, pts, 3, 0x80FFFFFF);
    EXPECT_EQ(g.Px(kScreenBitmap, 1, 0), 0xBF808080u);
    // Alpha is blended like the colours. The first pass at alpha 0x80 takes black to 0x80 and
    // alpha 0xFF to about 128 * 128 / 255 + 255 * 127 / 255 = 191, 0xBF. The second takes 0x80 to
    // 0xBF and alpha 0xBF to 0x9F.
    EXPECT_EQ(g.Px(kScreenBitmap, 3, 0), 0x9FBFBFBFu);
    EXPECT_EQ(g.Px(kScreenBitmap, 3, 2), 0xBF808080u);
}

TEST(GfxShapes, RectangleFillsAndFrames) {
    struct Case {
        const char* what;
        uint32_t fill, frame;
        size_t filled, framed;  // pixels of the fill colour and of the frame colour
    };
    const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000;
    // A one-pixel frame on 10 x 10 has 4 * 10 - 4 = 36 pixels and leaves 8 x 8 = 64 for the fill.
    // Alpha 0 means "do not draw", whatever the other bytes hold; without a frame the fill takes
    // the full size.
    const Case cases[] = {
        {"fill and frame: inner 8 x 8", red, blue, 64, 36},
        {"no frame: fills 10 x 10", red, 0x00FFFFFF, 100, 0},
        {"frame only", 0, blue, 0, 36},
        {"neither", 0x00FFFFFF, 0x00FFFFFF, 0, 0},
    };
    // The same cases run with each set of row kernels available here, since all must paint the
    // same pixels.
    for (const test::RowKernels& k : test::AvailableRowKernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " (" + k.name + ")");
            GfxHost g(12, 12);
            test::UseRowKernels(*g.host, k);
            DrawRect(*g.host, kScreenBitmap, 1, 1, 10, 10, c.fill, c.frame);
            EXPECT_EQ(Painted(g, 12, 12, red).size(), c.filled);
            EXPECT_EQ(Painted(g, 12, 12, blue).size(), c.framed);
            EXPECT_EQ(g.Px(kScreenBitmap, 0, 0), kBlack);
            EXPECT_EQ(g.host->gfx.dirty.left, 1) << "marked even when nothing was drawn";
            EXPECT_EQ(g.host->gfx.dirty.right, 11);
        }
    }
    // A translucent frame blends the corners twice.
    GfxHost g(12, 12);
    DrawRect(*g.host, kScreenBitmap, 1, 1, 10, 10, 0, 0x80FFFFFF);
    EXPECT_EQ(g.Px(kScreenBitmap, 1, 1), 0x9FBFBFBFu);
    EXPECT_EQ(g.Px(kScreenBitmap, 5, 1), 0xBF808080u);
    EXPECT_EQ(g.Px(kScreenBitmap, 10, 10), 0x9FBFBFBFu);
    // The fill honours the clip rectangle.
    GfxHost k(12, 12);
    SetClip(*k.host, kScreenBitmap, 0, 0, 4, 3, 0);
    DrawRect(*k.host, kScreenBitmap, -5, -5, 30, 30, kWhite, 0);
    // The rectangle covers the whole bitmap, so what remains is the clip, 4 x 3 = 12 pixels.
    EXPECT_EQ(Painted(k, 12, 12).size(), 12u);
}

// Widths of the painted rows of an ellipse, and its painted column range.
struct Rows {
    // Rows without a painted pixel add no entry, so the number of widths is the number of painted
    // rows.
    std::vector<int> widths;
    // Start values beyond any real column; maxX stays -1 when nothing is painted.
    int minX = 1 << 30, maxX = -1;
};
Rows EllipseRows(int w, int h, uint32_t fill, uint32_t frame) {
    GfxHost g(40, 40);
    // Drawn at (2, 2) so that a pixel too far left or up would still be on the bitmap and be
    // counted; the columns are turned back by subtracting 2.
    DrawEllipse(*g.host, kScreenBitmap, 2, 2, w, h, fill, frame);
    Rows r;
    for (int y = 0; y < 40; ++y) {
        int n = 0;
        for (int x = 0; x < 40; ++x) {
            if (g.Px(kScreenBitmap, x, y) == kBlack) continue;
            ++n;
            r.minX = std::min(r.minX, x - 2);
            r.maxX = std::max(r.maxX, x - 2);
        }
        if (n) r.widths.push_back(n);
    }
    return r;
}

TEST(GfxShapes, EllipseRows) {
    struct Case {
        int w, h;
        std::vector<int> widths;
        int minX, maxX;
    };
    // The 9 x 1 ellipse shrinks to its middle column, 4. An empty width list, as for 15 x 7, means
    // that just the column range is checked.
    const Case cases[] = {
        {9, 9, {3, 7, 7, 9, 9, 9, 7, 7, 3}, 0, 8},
        {10, 10, {4, 8, 8, 10, 10, 10, 10, 8, 8, 4}, 0, 9},
        {9, 1, {1}, 4, 4},
        {9, 3, {5, 7, 5}, 1, 7},
        {15, 7, {}, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Outline and size must not depend on whether there is a rim, so both frame colours are
        // held to the same widths.
        for (uint32_t frame : {0xFF0000FFu, 0u}) {
            Rows r = EllipseRows(c.w, c.h, kWhite, frame);
            if (!c.widths.empty()) {
                EXPECT_EQ(r.widths, c.widths);
            }
            EXPECT_EQ(r.minX, c.minX);
            EXPECT_EQ(r.maxX, c.maxX);
        }
    }
}

TEST(GfxShapes, EllipseBlendsEachPixelOnceAndMarks) {
    GfxHost g(20, 20);
    DrawEllipse(*g.host, kScreenBitmap, 0, 0, 9, 9, 0x80FFFFFF, 0);
    // The sum of the 9 x 9 row widths, 61. A pixel blended twice would be 0x9FBFBFBF and drop out
    // of the count.
    EXPECT_EQ(Painted(g, 20, 20, 0xBF808080).size(), size_t(3 + 7 + 7 + 9 + 9 + 9 + 7 + 7 + 3));
    // The mark reaches one column and one row further than the painted pixels, which end at 8.
    EXPECT_EQ(g.host->gfx.dirty.right, 10);
    EXPECT_EQ(g.host->gfx.dirty.bottom, 10);
    // Width 0: a vertical line from (x, y) to (x, y + h) in the rim colour.
    GfxHost v(20, 20);
    DrawEllipse(*v.host, kScreenBitmap, 3, 2, 0, 4, 0xFF00FF00, kWhite);
    EXPECT_EQ(Painted(v, 20, 20), (std::vector<std::pair<int, int>>{{3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}}));
}

// A clip rectangle only masks an ellipse: inside it the pixels are those of the unclipped
// drawing, outside it nothing changes, also when the walk ends early because the remaining rows
// lie past the clip. A tall ellipse over a small bitmap ends at once instead of walking its rows.
TEST(GfxShapes, ClippedEllipsesAreTheUnclippedOnesMasked) {
    // A fixed seed gives the same 300 rounds on each run.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        int x = pick(-20, 50), y = pick(-20, 50), w = pick(-4, 70), h = pick(-4, 70);
        int cx = pick(0, 40), cy = pick(0, 40), cw = pick(1, 30), ch = pick(1, 30);
        // Cycles through fill and rim, fill alone, rim alone and, when the round divides by 6,
        // neither.
        uint32_t fill = round % 3 ? 0x80FFFFFFu : 0, frame = round % 2 ? 0xFF0000FFu : 0;
        SCOPED_TRACE(::testing::Message() << x << "," << y << " " << w << "x" << h << " clip " << cx << ","
                                          << cy << " " << cw << "x" << ch);
        GfxHost whole(64, 64), clipped(64, 64);
        DrawEllipse(*whole.host, kScreenBitmap, x, y, w, h, fill, frame);
        SetClip(*clipped.host, kScreenBitmap, cx, cy, cw, ch, 0);
        DrawEllipse(*clipped.host, kScreenBitmap, x, y, w, h, fill, frame);
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                bool inside = px >= cx && px < cx + cw && py >= cy && py < cy + ch;
                ASSERT_EQ(clipped.Px(kScreenBitmap, px, py), inside ? whole.Px(kScreenBitmap, px, py) : kBlack)
                    << "at " << px << "," << py;
            }
    }
    // Columns -3 to 1 only: whatever its rows hold, nothing lands from column 2 on.
    GfxHost g(16, 8);
    // A height of 2^31 - 1 would mean some two billion rows if the walk did not stop at the
    // bitmap's edge.
    DrawEllipse(*g.host, kScreenBitmap, -3, -3, 5, 0x7FFFFFFF, kWhite, 0);
    for (int py = 0; py < 8; ++py)
        for (int px = 2; px < 16; ++px) ASSERT_EQ(g.Px(kScreenBitmap, px, py), kBlack);
    // No pixel is compared after this call: what counts is that it returns, with both sizes at the
    // largest int.
    DrawEllipse(*g.host, kScreenBitmap, -3, -3, 0x7FFFFFFF, 0x7FFFFFFF, kWhite, 0);
}

TEST(GfxShapes, HSVSquare) {
    GfxHost g(8, 8, 0x00000000);
    Host& host = *g.host;
    DrawHSVSquare(host, kScreenBitmap, 0, 0, 8, 8, 0);
    EXPECT_EQ(g.Px(kScreenBitmap, 0, 0), 0xFF000000u) << "top left black";
    EXPECT_EQ(g.Px(kScreenBitmap, 0, 7), 0xFFFFFFFFu) << "bottom left white";
    // Down the left column saturation is 0 and the grey rises with the row: 255 * 3 / 7 = 109,
    // 0x6D.
    EXPECT_EQ(g.Px(kScreenBitmap, 0, 3), 0xFF6D6D6Du) << "greys down the left column";
    EXPECT_EQ(g.Px(kScreenBitmap, 7, 7), 0xFF0006FFu) << "(255, 6, 0) bottom right";
    // Mirrored: negative width puts saturation 0 at the right.
    DrawHSVSquare(host, kScreenBitmap, 0, 0, -8, 8, 0);
    EXPECT_EQ(g.Px(kScreenBitmap, 7, 7), 0xFFFFFFFFu);
    // One pixel high: a black row.
    g.Fill(kScreenBitmap, 0x12345678);
    // A single row is the top one, where the value is 0, so the hue of 100 cannot show.
    DrawHSVSquare(host, kScreenBitmap, 0, 2, 8, 1, 100);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(g.Px(kScreenBitmap, x, 2), 0xFF000000u) << x;
    EXPECT_EQ(g.Px(kScreenBitmap, 0, 3), 0x12345678u);
    // Zero size: nothing drawn, marked with the absolute sizes.
    host.gfx.dirty = DirtyRect{};
    DrawHSVSquare(host, kScreenBitmap, 5, 5, 0, -3, 0);
    EXPECT_EQ(host.gfx.dirty.top, 5);
    // Height -3 is marked as 3 rows down from y: 5 + 3 = 8.
    EXPECT_EQ(host.gfx.dirty.bottom, 8);
}

}  // namespace
}  // namespace velm
