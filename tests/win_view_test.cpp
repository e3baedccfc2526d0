// The view against the virtual window: which bitmap rectangle a redisplay shows where, the log
// lines of the requests it cuts or refuses, the deferral during a delivery, the DirtyRect's
// flush, RefreshScreen's hold and pause, the title and the cursor.
#include <gtest/gtest.h>

#include "gfx/image_files.h"
#include "gfx/png_codec.h"
#include "host/view.h"
#include "win_support.h"

namespace velm::test {
namespace {

struct DrawCase {
    const char* name;
    int viewHeight;           // content view height in points (window 1000 wide)
    uint32_t hostViewHeight;  // ViewHeight
    double x, y, w, h;        // the redisplay request, view coordinates (bottom-left origin)
    const char* log;          // the expected log line, "" for none
    bool drawn;
    Frame src, dst;  // bitmap pixels; view points from the top left
};

// clang-format off
const DrawCase kDrawCases[] = {
    {"inside the view", 600, 600, 10, 20, 100, 50, "", true, {10, 530, 100, 50}, {10, 530, 100, 50}},
    {"reaching left of and below the view is clipped", 600, 600, -10, -5, 100, 50, "", true,
     {0, 555, 90, 45}, {0, 555, 90, 45}},
    {"wholly left of the view", 600, 600, -200, 0, 100, 50, "return dr w=-100.000000 h=50.000000", false, {}, {}},
    {"wholly below the view", 600, 600, 0, -60, 100, 50, "return dr w=100.000000 h=-10.000000", false, {}, {}},
    {"cut at ViewHeight, rows 200 to 799", 800, 600, 0, 0, 100, 800, "", true, {0, 200, 100, 600},
     {0, 200, 100, 600}},
    {"past the bitmap's right edge stretches the rest", 600, 600, 1900, 0, 100, 10, "sr.size.width 100 => 20",
     true, {1900, 590, 20, 10}, {1900, 590, 100, 10}},
    {"taller than the bitmap", 1200, 1200, 0, 0, 10, 1200, "sr.size.height 1200 => 1080", true,
     {0, 0, 10, 1080}, {0, 0, 10, 1200}},
    {"above ViewHeight leaves no source", 600, 600, 0, 700, 10, 10, "return sr w=10.000000 h=-100.000000", false,
     {}, {}},
};
// clang-format on

TEST(WinView, DrawRectShowsTheBitmapTopLeftAligned) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        w.UserSetsFrame({100, 100, 1000, c.viewHeight + 28});
        w.host->shell.viewHeight = c.hostViewHeight;
        w.platform.logLines.clear();
        w.platform.presented.clear();
        drawRect(*w.host, c.x, c.y, c.w, c.h);
        if (*c.log) {
            ASSERT_EQ(w.platform.logLines.size(), 1u);
            EXPECT_EQ(w.platform.logLines[0], c.log);
        } else {
            EXPECT_TRUE(w.platform.logLines.empty());
        }
        ASSERT_EQ(w.platform.presented.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(Text(w.platform.presented[0].src), Text(c.src));
            EXPECT_EQ(Text(w.platform.presented[0].dst), Text(c.dst));
        }
    }
}

TEST(WinView, DrawRectDuringADeliveryIsMergedIntoTheDirtyRect) {
    WinHost w;
    w.host->msg.inGX = true;
    drawRect(*w.host, 0, 0, 1000, 600);
    EXPECT_TRUE(w.platform.presented.empty());
    const DirtyRect& d = w.host->gfx.dirty;
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.right, 1000);
    EXPECT_EQ(d.bottom, 600);
    // A second, smaller request only widens it; the bottom-left origin turns into rows.
    drawRect(*w.host, 900, 550, 200, 100);
    EXPECT_EQ(d.right, 1100);
    EXPECT_EQ(d.top, -50);
    // The delivery's end shows it.
    w.host->msg.inGX = false;
    FlushDirtyRect(*w.host);
    EXPECT_TRUE(w.platform.presented.empty()) << "shown at the display's refresh";
    RunRedisplay(*w.host);
    ASSERT_EQ(w.platform.presented.size(), 1u);
    EXPECT_EQ(Text(w.platform.presented[0].dst), "0,0,1000,600");  // cut at the view's edge
}

TEST(WinView, DrawRectIsNotDeferredWhileTheProgramAskedForIt) {
    struct Case {
        const char* name;
        bool paintNotify, displayHold, inLiveResize;
    };
    const Case cases[] = {
        {"PaintNotify", true, false, false},
        {"DisplayHold", false, true, false},
        {"live resize", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        w.host->msg.inGX = true;
        w.host->shell.paintNotify = c.paintNotify;
        w.host->shell.displayHold = c.displayHold;
        w.host->shell.inLiveResize = c.inLiveResize;
        drawRect(*w.host, 0, 0, 50, 50);
        EXPECT_EQ(w.platform.presented.size(), 1u);
        EXPECT_TRUE(w.host->gfx.dirty.Empty());
        EXPECT_FALSE(w.host->shell.paintNotify);  // a completed drawing lowers it
    }
}

TEST(WinView, FlushDirtyRect) {
    struct Case {
        const char* name;
        DirtyRect dirty;
        bool drawn;
        Frame dst;  // view points from the top left
    };
    const Case cases[] = {
        {"negative top starts at row 0", {10, 50, -4, 30}, true, {10, 0, 40, 30}},
        {"inside", {5, 25, 100, 200}, true, {5, 100, 20, 100}},
        {"empty", DirtyRect{}, false, {}},
        {"no height", {10, 50, 30, 30}, false, {}},
        {"past the view's right edge is cut there, not stretched",
         {900, 2000, 0, 10},
         true,
         {900, 0, 100, 10}},
        {"wholly right of the view shows nothing", {1200, 1300, 0, 10}, false, {}},
        {"below the view is cut at its bottom", {0, 10, 500, 700}, true, {0, 500, 10, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        w.host->gfx.dirty = c.dirty;
        FlushDirtyRect(*w.host);
        RunRedisplay(*w.host);
        EXPECT_TRUE(w.host->gfx.dirty.Empty());
        EXPECT_EQ(w.host->gfx.dirty.left, 30000);
        EXPECT_EQ(w.host->gfx.dirty.bottom, -1);
        ASSERT_EQ(w.platform.presented.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(Text(w.platform.presented[0].dst), Text(c.dst));
            EXPECT_EQ(Text(w.platform.presented[0].src), Text(c.dst)) << "one pixel per point";
        }
    }
}

TEST(WinView, FlushAsksTheViewRectangleOfTheDirtyRect) {
    // Flushing left 10, top -4, right 50, bottom 30 with a view 600 high redisplays the view
    // rectangle (10, 570, 40, 30): bitmap rows 0 to 29.
    WinHost w;
    w.host->gfx.dirty = DirtyRect{10, 50, -4, 30};
    FlushDirtyRect(*w.host);
    RunRedisplay(*w.host);
    ASSERT_EQ(w.platform.presented.size(), 1u);
    EXPECT_EQ(Text(w.platform.presented[0].src), "10,0,40,30");
}

TEST(WinView, RefreshScreenHoldsTheDisplay) {
    WinHost w;
    w.host->gfx.dirty = DirtyRect{0, 10, 0, 10};
    RefreshScreen(*w.host, 5);
    EXPECT_TRUE(w.host->shell.displayHold);
    EXPECT_EQ(w.platform.sleptMicros, 50000u);
    EXPECT_EQ(w.platform.presented.size(), 1u);
    // A pause of 0 hands the flush to the main loop; only that lowers the hold.
    w.host->gfx.dirty = DirtyRect{0, 20, 0, 20};
    RefreshScreen(*w.host, 0);
    EXPECT_TRUE(w.host->shell.displayHold);
    EXPECT_TRUE(ViewTasksPending(*w.host));
    EXPECT_EQ(w.platform.presented.size(), 1u);
    RunViewTasks(*w.host);
    EXPECT_FALSE(w.host->shell.displayHold);
    EXPECT_FALSE(ViewTasksPending(*w.host));
    EXPECT_EQ(w.platform.presented.size(), 2u);
}

TEST(WinView, RefreshScreenPauseWrapsAt32Bits) {
    WinHost w;
    RefreshScreen(*w.host, 429497);  // 4 294 970 000 microseconds wraps to 2704
    EXPECT_EQ(w.platform.sleptMicros, 2704u);
}

TEST(WinView, TasksWaitWhileADeliveryRuns) {
    WinHost w;
    RefreshScreen(*w.host, 0);
    w.host->msg.inGX = true;
    RunViewTasks(*w.host);
    EXPECT_TRUE(w.host->shell.refreshTaskPending);
    w.host->msg.inGX = false;
    RunViewTasks(*w.host);
    EXPECT_FALSE(w.host->shell.refreshTaskPending);
}

TEST(WinView, WindowTitle) {
    struct Case {
        const char* name;
        std::string title, shown;
    };
    const Case cases[] = {
        {"plain", "Chess", "Chess"},
        {"UTF-8 kept", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"stray byte replaced", "A\xE9Z", "A\xEF\xBF\xBDZ"},
        {"cut sequence replaced", "AB\xE2\x82", "AB\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong replaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        std::string before = w.platform.windowTitle;
        SetWindowTitle(*w.host, c.title);
        EXPECT_EQ(w.platform.windowTitle, before);  // shown by the main loop, not at once
        RunViewTasks(*w.host);
        EXPECT_EQ(w.platform.windowTitle, c.shown);
        EXPECT_FALSE(w.host->shell.titleChanging);
    }
}

TEST(WinView, CursorShapes) {
    const std::pair<uint16_t, int> cases[] = {{2, 2}, {1, 0}, {0, 0}, {0xFFFF, 0}};
    for (auto [shape, shown] : cases) {
        WinHost w;
        SetCursorShape(*w.host, shape);
        EXPECT_EQ(w.platform.cursorShape, shown) << "shape " << shape;
    }
}

// The screenshot is what the player sees: the view's part of the screen bitmap (1000 x 600 of a
// 1920 x 1080 bitmap here), from its top left; after the player widens the window, more of it.
TEST(WinView, TheScreenshotIsTheVisiblePartOfTheScreen) {
    WinHost w;
    TempDir out;
    struct Case {
        Frame frame;  // the window frame the player gives, title bar included
        uint32_t width, height;
    } const cases[] = {{{100, 100, 1000, 628}, 1000, 600}, {{0, 0, 2500, 1228}, 1920, 1080}};
    for (const Case& c : cases) {
        w.UserSetsFrame(c.frame);
        std::string reason;
        ASSERT_TRUE(SaveScreenshotPNG(*w.host, out / "shot.png", &reason)) << reason;
        std::string f = ReadFile(out / "shot.png");
        RgbaImage image;
        ASSERT_TRUE(DecodePNGBuffer(reinterpret_cast<const uint8_t*>(f.data()), f.size(), nullptr, image));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    }
    std::string reason;
    EXPECT_FALSE(SaveScreenshotPNG(*w.host, out / "no/such/folder/shot.png", &reason));
    EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace velm::test
