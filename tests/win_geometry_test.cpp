// Window geometry against the virtual window: the program's requests and their rules, what it
// reads back (in and out of full screen, negative coordinates), leaving full screen too narrow,
// the watchdog and the player's full-screen key.
#include <gtest/gtest.h>

#include "host/timers.h"
#include "win_support.h"

namespace velm::test {
namespace {

// SetWindowGeometry takes no frame of its own: it reads the request from shell.requestedGeometry,
// so the store has to come first. The rules write their result back into the same field, which is
// why tests look at it again after the call.
void Request(Host& host, WindowGeometry g) {
    host.shell.requestedGeometry = g;
    SetWindowGeometry(host);
}

// The sevens show whether the host wrote anything: a call that leaves g alone gives back
// 7,7,7,7,7. Reading also has an effect on the host, which keeps the geometry as the one a later
// zero request falls back to.
WindowGeometry Read(Host& host) {
    WindowGeometry g{7, 7, 7, 7, 7};
    GetWindowGeometry(host, g);
    return g;
}

TEST(WinGeometry, RequestRules) {
    struct Case {
        const char* name;
        bool readFirst;  // the program read the geometry before setting it
        WindowGeometry request;
        Frame frame;  // the window frame afterwards
    };
    // A width under 600 or a height under 400 discards the position too: {700, 300, 500, 900} ends
    // at 30,20 with 600 x 400, not at 700,300. The limits themselves still pass.
    const Case cases[] = {
        {"a usable request is applied", false, {100, 100, 800, 500, 0}, {100, 100, 800, 500}},
        {"zero before any read becomes the minimum", false, {0, 0, 0, 0, 0}, {30, 20, 600, 400}},
        {"zero after a read falls back to the last geometry", true, {5, 6, 0, 0, 0}, {100, 100, 1000, 628}},
        {"too narrow becomes the minimum wherever asked", false, {700, 300, 500, 900, 0}, {30, 20, 600, 400}},
        {"too low becomes the minimum", false, {700, 300, 900, 399, 0}, {30, 20, 600, 400}},
        {"exactly the minimum is kept", false, {700, 300, 600, 400, 0}, {700, 300, 600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        // Called for its effect alone: with the launch frame remembered, the request {5, 6, 0, 0,
        // 0} ends as 100,100,1000,628 (600 points of content plus the 28-point title bar). A new
        // host for each case keeps that memory from reaching the next one.
        if (c.readFirst) Read(*w.host);
        Request(*w.host, c.request);
        EXPECT_EQ(Text(w.WindowFrame()), Text(c.frame));
        EXPECT_FALSE(w.host->shell.settingFrame);
    }
}

TEST(WinGeometry, TheHostsOwnChangeStillUpdatesTheViewSize) {
    WinHost w;
    Request(*w.host, {100, 100, 800, 500, 0});
    EXPECT_EQ(w.host->shell.viewWidth, 800u);
    EXPECT_EQ(w.host->shell.viewHeight, 472u);  // below the 28-point title bar
    EXPECT_EQ(w.host->shell.pendingWidth, 800u);
    EXPECT_EQ(w.host->shell.pendingHeight, 472u);
}

TEST(WinGeometry, NothingBeforeHostReady) {
    WinHost w(1920, 1080, /*started*/ false);
    WindowGeometry g = Read(*w.host);
    EXPECT_EQ(Text(g), "7,7,7,7,7");  // untouched
    // 300 x 300 is under the minimum, so the stored request is rewritten to 30,20,600,400 while
    // the window itself keeps its launch frame.
    Request(*w.host, {100, 100, 300, 300, 0});
    EXPECT_EQ(Text(w.WindowFrame()), "100,100,1000,628");
    EXPECT_EQ(Text(w.host->shell.requestedGeometry), "30,20,600,400,0");  // the rules still apply
}

TEST(WinGeometry, ReadingReportsNegativeCoordinatesAsZero) {
    WinHost w;
    w.UserSetsFrame({-50, -20, 800, 600});
    EXPECT_EQ(Text(Read(*w.host)), "0,0,800,600,0");
    EXPECT_EQ(Text(w.host->shell.requestedGeometry), "0,0,0,0,0");  // the move handler took x, y
}

TEST(WinGeometry, FullScreenReadsTheLastWindowedFrame) {
    WinHost w;
    Request(*w.host, {200, 150, 800, 600, 1});
    EXPECT_EQ(w.platform.window.fullScreenToggles, 1);
    w.platform.PumpWindowEvents(*w.host);  // the transition's notifications follow later
    EXPECT_TRUE(w.host->shell.isFullScreen);
    EXPECT_TRUE(w.host->shell.fullScreenPhase);
    EXPECT_EQ(w.host->shell.viewWidth, 1920u);
    EXPECT_EQ(w.host->shell.viewHeight, 1080u);
    EXPECT_EQ(Text(Read(*w.host)), "200,150,800,600,1");
    // Asking for full screen again toggles nothing.
    Request(*w.host, {200, 150, 800, 600, 1});
    EXPECT_EQ(w.platform.window.fullScreenToggles, 1);
    // Back to a window at a new frame.
    Request(*w.host, {300, 200, 900, 700, 0});
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_FALSE(w.host->shell.isFullScreen);
    EXPECT_FALSE(w.host->shell.fullScreenPhase);
    EXPECT_EQ(Text(w.WindowFrame()), "300,200,900,700");
    EXPECT_EQ(Text(Read(*w.host)), "300,200,900,700,0");
}

TEST(WinGeometry, LeavingFullScreenTooNarrowUsesAMarginOfTheDisplay) {
    struct Case {
        const char* name;
        int viewWidth;
        Frame frame;
    };
    // The limit is a width of 20. Below it the window gets a margin of 216 points on each side of
    // the 2560 x 1440 display: 2560 - 2 * 216 = 2128 wide and 1440 - 2 * 216 = 1008 high.
    const Case cases[] = {
        {"10 points wide", 10, {216, 216, 2128, 1008}},
        {"19 points wide", 19, {216, 216, 2128, 1008}},
        {"20 points wide is kept", 20, {40, 40, 20, 328}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w(2560, 1440);
        w.platform.ToggleFullScreen();
        w.platform.PumpWindowEvents(*w.host);
        // The narrow frame is planted while the window is in full screen, because this is the
        // frame the second toggle restores.
        w.platform.window.windowedFrame = {40, 40, c.viewWidth, 328};
        w.platform.ToggleFullScreen();
        w.platform.PumpWindowEvents(*w.host);
        EXPECT_EQ(Text(w.WindowFrame()), Text(c.frame));
        EXPECT_FALSE(w.host->shell.fullScreenPhase);
    }
}

TEST(WinGeometry, WatchdogRescuesATooNarrowWindow) {
    struct Case {
        const char* name;
        int width;
        bool started, queueEmpty;
        Frame frame;
    };
    const Case cases[] = {
        {"9 points wide", 9, true, true, {30, 20, 600, 400}},
        {"10 points wide is left", 10, true, true, {100, 100, 10, 300}},
        {"not before start-up is done", 9, false, true, {100, 100, 9, 300}},
        {"not while messages wait", 9, true, false, {100, 100, 9, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        w.UserSetsFrame({100, 100, c.width, 300});
        // Set only after the user's resize, so that the handlers run as after start-up and the
        // watchdog alone sees the case's value.
        w.host->launch.startupDone = c.started;
        // The queue is empty when head equals tail, so moving the tail makes a message seem to
        // wait without posting one.
        if (!c.queueEmpty) w.host->msg.tail = 1;
        WindowWatchdog(*w.host);
        EXPECT_EQ(Text(w.WindowFrame()), Text(c.frame));
    }
}

TEST(WinGeometry, TheProgramTimersTickRunsTheWatchdog) {
    WinHost w;
    w.UserSetsFrame({100, 100, 4, 300});
    // A width of 4 is under the watchdog's limit of 10, so the tick alone has to bring the minimum
    // frame.
    OnTimer(*w.host);
    EXPECT_EQ(Text(w.WindowFrame()), "30,20,600,400");
}

TEST(WinGeometry, PlayerKeyTogglesFullScreenAndBack) {
    WinHost w;
    w.UserSetsFrame({250, 120, 900, 650});
    ToggleFullScreenByPlayer(*w.host);
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_TRUE(w.platform.window.fullScreen);
    EXPECT_EQ(Text(Read(*w.host)), "250,120,900,650,1");
    ToggleFullScreenByPlayer(*w.host);
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_FALSE(w.platform.window.fullScreen);
    EXPECT_EQ(Text(w.WindowFrame()), "250,120,900,650");
}

TEST(WinGeometry, LiveResizeFlag) {
    WinHost w;
    // While this flag is up the resize handler posts no message 9, so an end that did not clear it
    // would silence later resizes.
    willStartLiveResizeNotification(*w.host);
    EXPECT_TRUE(w.host->shell.inLiveResize);
    didEndLiveResizeNotification(*w.host);
    EXPECT_FALSE(w.host->shell.inLiveResize);
}

}  // namespace
}  // namespace velm::test
