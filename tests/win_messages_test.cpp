// What the window handlers tell the program: message 9 coalescing, the size the frame-change
// handler delivers at once, positions (8, negative x as 0), minimising (7), full screen (9 with
// modes 2 and 3), the host's own changes posting nothing, message 16 after WAITPAINT, and the
// close handshake (3).
#include <gtest/gtest.h>

#include "host/view.h"
#include "win_support.h"

namespace velm::test {
namespace {

// Callers run QueuePosts first, so that the messages stay in the queue, in list order, for the
// handler under test to find.
void PostAll(Host& host, std::initializer_list<Message> msgs) {
    for (const Message& m : msgs) PostMessage(host, m.code, m.p1, m.p2, m.p3);
}

TEST(WinMessages, ResizeCoalescesMessage9) {
    struct Case {
        const char* name;
        // An initializer_list only points at its elements. Here they live as long as the cases
        // array, because its members are initialised in place; a Case copied out of the test would
        // be left pointing at nothing.
        std::initializer_list<Message> queued;
        bool fullScreen, startupDone, settingFrame, liveResize;
        const char* after;
    };
    const Case cases[] = {
        {"a new 9 when none waits", {{12, 65, 0, 0}}, false, true, false, false, "12(65,0,0) 9(800,472,0)"},
        {"the first waiting 9 takes the size, its mode stays",
         {{9, 1, 2, 3}, {12, 65, 0, 0}, {9, 4, 5, 0}},
         false,
         true,
         false,
         false,
         "9(800,472,3) 12(65,0,0) 9(4,5,0)"},
        {"in full screen the mode is 2", {}, true, true, false, false, "9(1920,1080,2)"},
        {"nothing before start-up is done", {}, false, false, false, false, ""},
        {"nothing for the host's own change", {}, false, true, true, false, ""},
        {"nothing while the user drags an edge", {}, false, true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        if (c.fullScreen) {
            w.platform.ToggleFullScreen();
            w.platform.windowEvents.clear();
        } else {
            w.platform.SetWindowFrame({100, 100, 800, 500});
            w.platform.windowEvents.clear();
        }
        w.QueuePosts();
        PostAll(*w.host, c.queued);
        // The flags are set after the queue is filled, so that they act on the handler call alone.
        // In the cases that post nothing a single flag differs from the normal state, which shows
        // that each one is enough to stop the post.
        w.host->launch.startupDone = c.startupDone;
        w.host->shell.settingFrame = c.settingFrame;
        w.host->shell.inLiveResize = c.liveResize;
        didResizeNotification(*w.host);
        EXPECT_EQ(w.QueuedText(), c.after);
        if (!c.fullScreen) {
            EXPECT_EQ(w.host->shell.viewWidth, 800u);  // followed in every case
        }
    }
}

TEST(WinMessages, FrameChangeDeliversTheNewSizeAtOnce) {
    struct Case {
        const char* name;
        std::initializer_list<Message> queued;
        const char* after;
    };
    // In the first case the waiting 9 becomes 9(800,472,0) in its place and one delivery takes the
    // 11 ahead of it. In the second a 9 is added behind 11, 12 and 13, and two deliveries take 11
    // and 12. Either way the new size can still be waiting when the handler returns.
    const Case cases[] = {
        // An updated 9 is one message more to deliver; a new one is two.
        {"a waiting 9 is updated, one message delivered", {{11, 0, 0, 0}, {9, 1, 1, 0}}, "9(800,472,0)"},
        {"a new 9, two messages delivered",
         {{11, 0, 0, 0}, {12, 65, 0, 0}, {13, 65, 0, 0}},
         "13(65,0,0) 9(800,472,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w;
        w.platform.SetWindowFrame({100, 100, 800, 500});
        w.platform.windowEvents.clear();
        w.QueuePosts();
        PostAll(*w.host, c.queued);
        w.host->gfx.dirty = DirtyRect{0, 10, 0, 10};
        didFrameChangeNotification(*w.host);
        EXPECT_EQ(w.QueuedText(), c.after);
        EXPECT_EQ(w.host->shell.viewWidth, 800u);
        EXPECT_EQ(w.host->shell.viewHeight, 472u);
        EXPECT_TRUE(w.host->gfx.dirty.Empty()) << "the screen is shown at the new size";
    }
}

TEST(WinMessages, FrameChangeReportsEachSizeOnce) {
    WinHost w;
    w.QueuePosts();
    w.platform.SetWindowFrame({100, 100, 800, 500});
    w.platform.windowEvents.clear();
    didFrameChangeNotification(*w.host);
    // The first call has posted its 9 and delivered it, so the queue is empty here. This 12 is a
    // probe: if the second call took 800 x 500 for a new size, it would post a 9 and deliver the
    // 12.
    PostMessage(*w.host, 12, 1, 0, 0);
    didFrameChangeNotification(*w.host);  // the same size again: nothing
    EXPECT_EQ(w.QueuedText(), "12(1,0,0)");
    w.host->shell.titleChanging = true;  // setting the title moves nothing
    w.platform.SetWindowFrame({100, 100, 900, 500});
    didFrameChangeNotification(*w.host);
    EXPECT_EQ(w.QueuedText(), "12(1,0,0)");
    // The 900-point width is not recorded either, so the last reported width stays 800.
    EXPECT_EQ(w.host->shell.lastFrameWidth, 800u);
}

TEST(WinMessages, TheUsersChangesArePosted) {
    WinHost w;
    w.QueuePosts();
    // The size equals the launch frame's, so no message 9 comes with the move; x = -40 is reported
    // as 0 and y = 300 as it is.
    w.UserSetsFrame({-40, 300, 1000, 628});  // moved only, onto a display left of the main one
    EXPECT_EQ(w.QueuedText(), "8(0,300,0)");
    // Setting head to tail empties the queue without delivering anything, so the next check shows
    // the minimise messages alone.
    w.host->msg.head = w.host->msg.tail;
    w.platform.windowEvents = {WindowEvent::Miniaturize, WindowEvent::Deminiaturize};
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_EQ(w.QueuedText(), "7(1,0,0) 7(0,0,0)");
}

TEST(WinMessages, TheHostsOwnFrameChangePostsNothing) {
    WinHost w;
    w.QueuePosts();
    w.host->shell.requestedGeometry = {100, 100, 800, 500, 0};
    SetWindowGeometry(*w.host);
    EXPECT_EQ(w.QueuedText(), "");
    EXPECT_EQ(Text(w.WindowFrame()), "100,100,800,500");
    EXPECT_EQ(w.host->shell.viewHeight, 472u);
}

TEST(WinMessages, FullScreenTransitions) {
    WinHost w(2560, 1440);
    WindowGeometry g;
    GetWindowGeometry(*w.host, g);  // the windowed frame, as the move handler also records it
    w.QueuePosts();
    PostMessage(*w.host, 9, 1, 1, 0);
    w.platform.ToggleFullScreen();
    w.platform.PumpWindowEvents(*w.host);
    // The frame change delivers the waiting 9 at the new size; the resize and entering full
    // screen post one each (the latter never coalesced).
    EXPECT_EQ(w.QueuedText(), "9(2560,1440,2) 9(2560,1440,2)");
    w.host->msg.head = w.host->msg.tail;
    w.platform.ToggleFullScreen();
    w.platform.PumpWindowEvents(*w.host);
    // On leaving, the resize's 9 has mode 0 and the 8 carries the restored origin. The closing 9
    // with mode 3 is a message of its own: merged into the waiting 9 it would lose its mode, since
    // coalescing changes only the size.
    EXPECT_EQ(w.QueuedText(), "9(1000,600,0) 8(100,100,0) 9(1000,600,3)");
}

// With two displays, full screen fills the one that holds the window, and the usable size and
// message 9 are that display's, not the first one's.
TEST(WinMessages, FullScreenOnTheSecondDisplayReportsItsSize) {
    WinHost w(1920, 1080);
    w.platform.AddDisplay({1920, 0, 1280, 1024});
    // x = 2000 lies inside the second display, which spans 1920 to 3200, so the toggle must fill
    // that one.
    w.UserSetsFrame({2000, 100, 1000, 628});
    w.QueuePosts();
    w.host->msg.head = w.host->msg.tail;
    w.platform.ToggleFullScreen();
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_EQ(Text(w.WindowFrame()), "1920,0,1280,1024");
    EXPECT_EQ(w.host->shell.viewWidth, 1280u);
    EXPECT_EQ(w.host->shell.viewHeight, 1024u);
    EXPECT_EQ(w.QueuedText(), "9(1280,1024,2) 9(1280,1024,2)");
}

TEST(WinMessages, LeavingFullScreenWithATinyViewReportsTheRescuedSize) {
    WinHost w(2560, 1440);
    w.platform.ToggleFullScreen();
    w.platform.PumpWindowEvents(*w.host);
    // A width of 10 is under the limit of 20, so leaving replaces this frame by one with a
    // 216-point margin. The view is then 1008 - 28 = 980 points high, and the last message must
    // carry that size, not the 10-point one.
    w.platform.window.windowedFrame = {40, 40, 10, 328};
    w.QueuePosts();
    w.platform.ToggleFullScreen();
    w.platform.PumpWindowEvents(*w.host);
    EXPECT_EQ(Text(w.WindowFrame()), "216,216,2128,1008");
    EXPECT_EQ(w.host->shell.viewWidth, 2128u);
    EXPECT_EQ(w.host->shell.viewHeight, 980u);
    ASSERT_FALSE(w.Queued().empty());
    // Queued returns a new vector on each call, so the message is copied out; a reference into it
    // would dangle after this line.
    const Message last = w.Queued().back();
    EXPECT_EQ(last.code, 9u);
    EXPECT_EQ(last.p1, 2128u);
    EXPECT_EQ(last.p2, 980u);
    EXPECT_EQ(last.p3, 3u);
}

TEST(WinMessages, PaintNotifyPostsMessage16AfterTheNextDrawing) {
    WinHost w;
    w.QueuePosts();
    w.host->shell.paintNotify = true;
    w.host->gfx.dirty = DirtyRect{0, 10, 0, 10};
    FlushDirtyRect(*w.host);
    EXPECT_TRUE(w.host->shell.paintNotify) << "the flush only asks; the drawing comes at the refresh";
    EXPECT_EQ(w.QueuedText(), "");
    // The flag is cleared as the 16 is posted, so a further drawing adds no message until the flag
    // is raised again.
    RunRedisplay(*w.host);
    EXPECT_FALSE(w.host->shell.paintNotify);
    EXPECT_EQ(w.QueuedText(), "16(0,0,0)");
    w.host->gfx.dirty = DirtyRect{0, 10, 0, 10};
    FlushDirtyRect(*w.host);
    RunRedisplay(*w.host);
    EXPECT_EQ(w.QueuedText(), "16(0,0,0)") << "only once";
}

TEST(WinMessages, CloseHandshake) {
    struct Case {
        const char* name;
        int answer;
        bool exits;
        uint64_t questions;  // message 3 asked once for the close, once more for the quit
    };
    // The handler counts each message 3 in R13 and leaves the answer in the Result byte. With 0
    // the close ends after one question; with 1 the quit that follows asks once more, which makes
    // 2.
    const Case cases[] = {
        {"answered 0: the window stays", 0, false, 1},
        {"answered 1: asked again for the quit, the process ends with 0", 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinHost w(1920, 1080, true, c.answer);
        w.platform.windowEvents = {WindowEvent::Close};
        w.platform.PumpWindowEvents(*w.host);
        EXPECT_EQ(w.host->exitRequested, c.exits);
        if (c.exits) {
            EXPECT_EQ(w.host->exitStatus, 0);
        }
        EXPECT_EQ(w.CloseQuestions(), c.questions);
        // Even an accepted close leaves the window in place here: it shows only as exitRequested
        // with status 0.
        EXPECT_TRUE(w.platform.window.exists);
    }
}

TEST(WinMessages, ARefusedCloseIsAskedAgainNextTime) {
    WinHost w(1920, 1080, true, 0);
    for (int k = 0; k < 2; ++k) {
        w.platform.windowEvents = {WindowEvent::Close};
        w.platform.PumpWindowEvents(*w.host);
    }
    // One question for each close: the first refusal is not remembered, and no quit follows to ask
    // a second time.
    EXPECT_EQ(w.CloseQuestions(), 2u);
    EXPECT_FALSE(w.host->exitRequested);
}

TEST(WinMessages, ACloseDuringADeliveryIsAskedAfterIt) {
    WinHost w(1920, 1080, true, 1);
    // Stands for a program handler that is still running. The close is then only noted in
    // closeRequestPending, and RunViewTasks leaves it waiting until inGX drops; the next run asks
    // the program, whose answer 1 ends the process.
    w.host->msg.inGX = true;
    CloseRequested(*w.host);
    EXPECT_FALSE(w.host->exitRequested);
    EXPECT_TRUE(w.host->shell.closeRequestPending);
    RunViewTasks(*w.host);
    EXPECT_FALSE(w.host->exitRequested) << "still running";
    w.host->msg.inGX = false;
    EXPECT_TRUE(ViewTasksPending(*w.host));
    RunViewTasks(*w.host);
    EXPECT_TRUE(w.host->exitRequested);
}

}  // namespace
}  // namespace velm::test
