// Colour: the two conversions and Colorize, with the worked examples and the alpha byte kept.
#include <gtest/gtest.h>

#include "gfx/color.h"
#include "support/gfx_support.h"

namespace velm {
namespace {

// Checks both directions on packed words that hold red in the low byte for RGB, and hue,
// saturation, value and alpha from the low byte up for HSV. Primaries sit 84 hue steps apart, so
// the six sectors take 42 steps each and cover hues 0 to 251.
TEST(GfxColor, Conversions) {
    struct Case {
        const char* what;
        uint32_t rgb, hsv;
        bool roundTrip;  // HSVtoRGB(hsv) == rgb
    };
    // In the last row red is 255 and green 128, giving hue 42 * 128 / 255 = 21 (0x15). One hue
    // step spans about six channel levels, so the way back is not checked there.
    const Case cases[] = {
        {"opaque red", 0xFF0000FF, 0xFFFFFF00, true},
        {"grey", 0x00808080, 0x00800000, true},
        {"black", 0x7F000000, 0x7F000000, true},
        {"green is hue 84", 0xFF00FF00, 0xFFFFFF54, true},
        {"blue is hue 168", 0xFFFF0000, 0xFFFFFFA8, true},
        {"yellow-ish", 0x00000080FF, 0x00FFFF15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RGBtoHSV(c.rgb), c.hsv);
        if (c.roundTrip) {
            EXPECT_EQ(HSVtoRGB(c.hsv), c.rgb);
        }
    }
    // Hue 252 lies just past the sixth sector, so it selects no colour unless saturation is 0,
    // where hue plays no part.
    EXPECT_EQ(HSVtoRGB(0x42FF10FC), 0x42000000u) << "hue 252 with saturation: black, alpha kept";
    EXPECT_EQ(HSVtoRGB(0x42FF00FC), 0x42FFFFFFu) << "hue 252 without saturation: the grey";
}

TEST(GfxColor, Colorize) {
    struct Case {
        const char* what;
        uint32_t pixel;
        int32_t hue, sat, bright, contrast;
        uint32_t want;
    };
    // A hue or saturation of -1 keeps the pixel's own. With saturation 0 every channel takes the
    // largest one: 0x0A, 0xC8 and 0x1E all become 0xC8.
    const Case cases[] = {
        {"pure red unchanged", 0x110000FF, -1, -1, 0, 0, 0x110000FF},
        {"pure green gains blue 5", 0x2200FF00, -1, -1, 0, 0, 0x2205FF00},
        {"saturation 0 gives the value grey", 0x331EC80A, -1, 0, 0, 0, 0x33C8C8C8},
        {"saturation 256: only the low byte counts", 0x331EC80A, -1, 256, 0, 0, 0x33C8C8C8},
        {"grey with hue 0, saturation 255", 0x44646464, 0, 255, 0, 0, 0x44000064},
        {"contrast 255 maps 200 to 255", 0xFFC8C8C8, -1, -1, 0, 255, 0xFFFFFFFF},
        {"contrast 255 maps 50 to 0", 0xFF323232, -1, -1, 0, 255, 0xFF000000},
        {"brightness -255 gives black", 0xFF3399CC, -1, -1, -255, 0, 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::GfxHost g(3, 2);
        g.SetPx(kScreenBitmap, 1, 1, c.pixel);
        Colorize(*g.host, kScreenBitmap, 1, 1, 1, 1, c.hue, c.sat, c.bright, c.contrast);
        EXPECT_EQ(g.Px(kScreenBitmap, 1, 1), c.want);
        // The right edge is exclusive, and the area is marked even when the pixel keeps its
        // colour, as in the first row.
        EXPECT_EQ(g.host->gfx.dirty.left, 1);
        EXPECT_EQ(g.host->gfx.dirty.right, 2);
    }
}

TEST(GfxColor, ColorizeHonoursTheClipAndMarksNothingWhenEmpty) {
    test::GfxHost g(4, 4, 0xFF0000FF);
    Host& host = *g.host;
    // The clip admits columns 2 and 3 only, so the first call changes column 2 and leaves column 1
    // red.
    SetClip(host, kScreenBitmap, 2, 0, 2, 4, 0);
    Colorize(host, kScreenBitmap, 0, 0, 4, 1, -1, 0, 0, 0);
    EXPECT_EQ(g.Px(kScreenBitmap, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(g.Px(kScreenBitmap, 2, 0), 0xFFFFFFFFu);
    // The first call marked an area, so it must be cleared for the check below to see only the
    // second call, whose columns 0 and 1 miss the clip.
    host.gfx.dirty = DirtyRect{};
    Colorize(host, kScreenBitmap, 0, 0, 2, 4, -1, 0, 0, 0);
    EXPECT_TRUE(host.gfx.dirty.Empty());
}

}  // namespace
}  // namespace velm
