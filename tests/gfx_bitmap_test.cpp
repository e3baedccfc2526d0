// Bitmaps: screen set-up, the DirtyRect, view selection and its checks, SetClip and
// GetBitmapInfo on the host bitmaps.
#include <gtest/gtest.h>

#include "gfx/bitmap.h"
#include "support/gfx_support.h"

namespace velm {
namespace {

// Checks the set-up and selection of the host bitmaps against a headless platform. The early tests
// build the screen from the displays and size the text scratch after it; the next ones feed marks
// into the dirty rectangle, which grows only once the host is ready. The rest open and close the
// destination and source views, each of which must be ended before it can be started again, and
// move the clip rectangle, reading it back through GetBitmapInfo. Fatal errors show up as recorded
// alerts and an exit status, so a test can go on after one and inspect the host.
TEST(GfxBitmap, InitScreenMakesBlackScreenAndTextScratch) {
    test::TestHost t;
    Host& host = *t.host;
    ASSERT_TRUE(InitScreen(host));
    const HostBitmap& s = host.gfx.screen;
    EXPECT_EQ(s.info.width, 1920u);
    EXPECT_EQ(s.info.height, 1080u);
    EXPECT_EQ(s.info.pitch, 1920u * 4);
    EXPECT_EQ(s.info.clipWidth, 1920u);
    EXPECT_EQ(s.info.clipHeight, 1080u);
    EXPECT_EQ(host.gfx.screenBitmapWidth, 1920u);
    EXPECT_EQ(host.shell.pendingHeight, 1080u);
    EXPECT_EQ(host.gfx.textScratch.info.width, 1920u);
    EXPECT_EQ(host.gfx.textScratch.info.height, 256u);
    // The pitch checked above is exactly four bytes per pixel, so rows have no padding and one
    // running index reaches every pixel.
    for (size_t i = 0; i < size_t(1920) * 1080; ++i) {
        uint32_t px = LoadU32(s.pixels.get() + 4 * i);
        // FAIL leaves the test at the first wrong pixel; an EXPECT here could print about two
        // million messages.
        if (px != 0xFF000000u) FAIL() << "pixel " << i << " is " << std::hex << px;
    }
    EXPECT_TRUE(host.gfx.dirty.Empty()) << "HostReady is down during screen set-up";
    EXPECT_TRUE(t.platform.alerts.empty());
}

// Displays side by side: the ScreenBitmap spans their widths and the tallest height; the visible
// frame is the main (first) display's.
class TwoDisplays : public HeadlessPlatform {
public:
    TwoDisplays() : HeadlessPlatform(HeadlessOptions{}, nullptr) { echo = false; }
    std::vector<DisplayInfo> Displays() override {
        DisplayInfo a, b;
        // The widths add up, 1920 + 1280 = 3200, while the height is the larger of 1080 and 1024.
        // The visible area is 30 rows shorter than the bounds, so the test can tell which of the
        // two is used.
        a.bounds = {0, 0, 1920, 1080};
        a.visible = {0, 0, 1920, 1050};
        b.bounds = {1920, 0, 1280, 1024};
        b.visible = b.bounds;
        return {a, b};
    }
};

TEST(GfxBitmap, ScreenBitmapSpansAllDisplays) {
    TwoDisplays platform;
    Host host(platform);
    ASSERT_TRUE(InitScreen(host));
    EXPECT_EQ(host.gfx.screen.info.width, 3200u);
    EXPECT_EQ(host.gfx.screen.info.height, 1080u);
    EXPECT_EQ(host.gfx.visibleFrameWidth, 1920);
    EXPECT_EQ(host.gfx.visibleFrameHeight, 1050);
    EXPECT_EQ(host.gfx.textScratch.info.width, 3200u);
}

TEST(GfxBitmap, TextScratchHeightFollowsScreenHeight) {
    struct Case {
        uint32_t w, h, scratchW, scratchH;
    };
    // The expected heights fit a fifteenth of the screen height, truncated, with a floor of 256:
    // 4000 / 15 gives 266, 3839 / 15 gives 255 and is raised to 256, and 3840 / 15 is exactly 256.
    const Case cases[] = {{1920, 1080, 1920, 256}, {5120, 4000, 5120, 266}, {800, 3839, 800, 256},
                          {800, 3840, 800, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        test::TestHost t;
        // Only the screen bitmap is created here, without InitScreen, so any size can be tried
        // without a display to match.
        ASSERT_TRUE(CreateHostBitmap(t.host->gfx.screen, c.w, c.h));
        InitTextScratch(*t.host);
        EXPECT_EQ(t.host->gfx.textScratch.info.width, c.scratchW);
        EXPECT_EQ(t.host->gfx.textScratch.info.height, c.scratchH);
    }
}

TEST(GfxBitmap, InitScreenWithoutDisplaySizeIsFatal) {
    HeadlessPlatform zero(HeadlessOptions{0, 0}, nullptr);
    zero.echo = false;
    Host host(zero);
    EXPECT_FALSE(InitScreen(host));
    ASSERT_EQ(zero.alerts.size(), 1u);
    EXPECT_EQ(zero.alerts[0], "Failed creating screen BITMAP. Terminating. So sorry!");
    EXPECT_TRUE(host.exitRequested);
    EXPECT_EQ(host.exitStatus, 1);
}

TEST(GfxBitmap, MarkDirtyGrowsTheRectangle) {
    struct Case {
        const char* what;
        std::vector<std::array<int32_t, 4>> marks;
        DirtyRect want;  // left, right, top, bottom
    };
    // Worked through: x 10 with width -4 covers 6 to 10. Two marks keep the smallest left and the
    // largest right, here 50 + 10 = 60. In the last case the right edge would be -20 + 5 = -15,
    // which is below the empty value -1, so the maximum stays -1.
    const Case cases[] = {
        {"negative width reaches left", {{10, 10, -4, 3}}, {6, 10, 10, 13}},
        {"negative height reaches up", {{10, 10, 2, -5}}, {10, 12, 5, 10}},
        {"two marks join", {{0, 0, 1, 1}, {50, 40, 10, 10}}, {0, 60, 0, 50}},
        {"left of the bitmap: right and bottom stay at their empty -1", {{-20, -30, 5, 5}}, {-20, -1, -30, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestHost t;
        // Without this flag MarkDirty ignores every mark and the rectangle would stay empty.
        t.host->launch.hostReady = true;
        for (auto& m : c.marks) MarkDirty(*t.host, m[0], m[1], m[2], m[3]);
        const DirtyRect& d = t.host->gfx.dirty;
        EXPECT_EQ(d.left, c.want.left);
        EXPECT_EQ(d.right, c.want.right);
        EXPECT_EQ(d.top, c.want.top);
        EXPECT_EQ(d.bottom, c.want.bottom);
    }
}

TEST(GfxBitmap, MarkDirtyDoesNothingBeforeHostReady) {
    test::TestHost t;
    MarkDirty(*t.host, 1, 2, 3, 4);
    const DirtyRect& d = t.host->gfx.dirty;
    // The empty rectangle is inverted, with a large minimum and a maximum of -1, so an ordinary
    // first mark replaces all four edges without a special case.
    EXPECT_EQ(d.left, 30000);
    EXPECT_EQ(d.right, -1);
    EXPECT_EQ(d.top, 30000);
    EXPECT_EQ(d.bottom, -1);
}

TEST(GfxBitmap, HostBitmapsSelectWithoutLocking) {
    test::GfxHost g(20, 10);
    Host& host = *g.host;
    for (uint32_t hBM : {kScreenBitmap, kTextScratch}) {
        SCOPED_TRACE(hBM);
        PixelView& v = StartDST(host, hBM);
        EXPECT_FALSE(v.Empty());
        EXPECT_FALSE(v.recordLocked || v.pixelsLocked);
        EXPECT_EQ(host.gfx.hDST, int64_t(hBM));
        EndDST(host);
        EXPECT_EQ(host.gfx.hDST, kNoView);
        EXPECT_EQ(host.heap.hostPointerCount, 0u);
    }
    // Source and destination are separate slots, so one bitmap may fill both at once; the two
    // views then share the same pixels.
    StartDSTSRC(host, kScreenBitmap, kScreenBitmap);
    EXPECT_EQ(host.gfx.srcView.pixels, host.gfx.dstView.pixels);
    EndDSTSRC(host);
    EXPECT_EQ(host.gfx.hDST, kNoView);
    EXPECT_EQ(host.gfx.hSRC, kNoView);
}

TEST(GfxBitmap, SecondStartIsFatal) {
    test::GfxHost g(4, 4);
    Host& host = *g.host;
    StartDST(host, kScreenBitmap);
    StartDST(host, kScreenBitmap);
    ASSERT_EQ(g.platform().alerts.size(), 1u);
    EXPECT_EQ(g.platform().alerts[0], "StartDST() already started");
    EXPECT_EQ(host.exitStatus, 1);
    EndDST(host);
    StartSRC(host, kScreenBitmap);
    // A different bitmap is refused too: what counts is that the source view is already in use,
    // not which bitmap it holds.
    StartSRC(host, kTextScratch);
    EXPECT_EQ(g.platform().alerts.back(), "StartSRC() already started");
    EndSRC(host);
}

TEST(GfxBitmap, NotCreatedHostBitmapIsEmpty) {
    // A plain TestHost has had no InitScreen call, so its screen bitmap does not exist yet.
    test::TestHost t;
    PixelView& v = StartDST(*t.host, kScreenBitmap);
    EXPECT_TRUE(v.Empty());
    EXPECT_EQ(v.clipX1, 0);
    EndDST(*t.host);
}

TEST(GfxBitmap, SetClipClampsToTheBitmap) {
    struct Case {
        const char* what;
        int32_t x, y, w, h;
        std::array<uint32_t, 4> want;
    };
    // On the 20 x 10 screen, the first case moves x from -5 to 0 and cuts the width to 20; y stays
    // 3, which leaves 10 - 3 = 7 rows. In the second, x 30 is pulled back to 20, where no columns
    // remain, yet the height of 5 is kept.
    const Case cases[] = {
        {"left clamped, size cut", -5, 3, 50, 50, {0, 3, 20, 7}},
        {"right of the bitmap: empty", 30, 0, 5, 5, {20, 0, 0, 5}},
        {"negative size: empty", 2, 2, -4, -1, {2, 2, 0, 0}},
        {"inside", 1, 2, 3, 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::GfxHost g(20, 10);
        Host& host = *g.host;
        // Six words: width and height, then the clip's x, y, width and height, which is why the
        // clip comparisons start at index 2.
        uint32_t before[6];
        GetBitmapInfo(host, kScreenBitmap, before);
        // The previous clip is returned through machine memory, as four 32-bit words at this
        // address.
        VmAddr old = g.Scratch(16);
        SetClip(host, kScreenBitmap, c.x, c.y, c.w, c.h, old);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(LoadU32(host.vm.base + old + 4 * i), before[2 + i]);
        uint32_t info[6];
        GetBitmapInfo(host, kScreenBitmap, info);
        EXPECT_EQ(info[0], 20u);
        EXPECT_EQ(info[1], 10u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(info[2 + i], c.want[i]) << i;
    }
}

TEST(GfxBitmap, SetClipWithoutOldAndOnTextScratch) {
    test::GfxHost g(20, 10);
    Host& host = *g.host;
    SetClip(host, kTextScratch, 1, 1, 5, 5, 0);
    uint32_t info[6];
    GetBitmapInfo(host, kTextScratch, info);
    EXPECT_EQ(info[0], 20u);
    EXPECT_EQ(info[1], 256u);
    EXPECT_EQ(info[2], 1u);
    EXPECT_EQ(info[4], 5u);
    GetBitmapInfo(host, kScreenBitmap, info);
    EXPECT_EQ(info[4], 20u) << "the screen's clip is its own";
    // The old rectangle is written only where all sixteen bytes lie inside machine memory.
    SetClip(host, kScreenBitmap, 0, 0, 4, 4, host.vm.size - 8);
    // With only eight bytes left before the end of memory, the old rectangle is dropped without an
    // alert.
    EXPECT_TRUE(g.platform().alerts.empty());
}

}  // namespace
}  // namespace velm
