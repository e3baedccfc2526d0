// The first window fits its display: build/velm runs on a virtual X server (Xvfb) of a given
// size with openbox, both started and stopped here by their process ids. Where the launch frame
// (or its zoom) reaches past the display, the window is moved inside it, title bar and borders
// included, and made smaller only where it cannot fit; the game is then told the view it has
// (message 9, mode 0) and reads a frame inside the display with SYS_GETWINDOW. Where the window
// fits, it keeps its launch frame and the game gets the messages it always did.
// Skips, saying why, when Xvfb, openbox, xdotool, xprop or xwininfo is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "inp_support.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace velm {
namespace {

using test::Child;
using test::Clock;
using test::kPatience;
using test::Nap;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct FitCase {
    const char* name;
    int displayW, displayH;
    int zoom;
    int pixelW, pixelH;  // the content area on the display
    // The view the game is told of at start, in points; 0 x 0 where the window fits and the game
    // gets only the start-up messages 9 (0, 0, 0).
    uint32_t viewW, viewH;
    // The content's top-left corner in X's coordinates, -1 where it only has to lie inside.
    int contentX, contentY;
    bool windowManager = true;  // openbox runs (else the window has no decorations)
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class WinFitXvfb : public ::testing::TestWithParam<FitCase> {};

TEST_P(WinFitXvfb, FirstWindowLiesInsideTheDisplay) {
    const FitCase& c = GetParam();
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "xdotool", "xprop", "xwininfo"})
        if (test::RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed: no window test under a window manager";
    test::TempDir dir;
    test::Xvfb xvfb(dir, std::to_string(c.displayW) + "x" + std::to_string(c.displayH) + "x24");
    const std::string& display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    const std::string env = "DISPLAY=" + display + " ";
    std::unique_ptr<test::Openbox> wm;
    if (c.windowManager) {
        wm = std::make_unique<test::Openbox>(dir, display);
        ASSERT_TRUE(wm->managing()) << "openbox did not start: " << test::ReadFile(dir / "openbox.log")
                                   << "; the X server: " << test::ReadFile(dir / "xvfb.log");
    }

    std::string game = dir / "FitRecorder";  // the window's title
    test::AssembleToFile(test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/win_size_recorder.s"),
                         game + "/MAIN.GX");
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", "--zoom", std::to_string(c.zoom), game},
               {"DISPLAY=" + display, "HOME=" + dir.path(), "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    std::string xdo = env + "xdotool ";
    const std::string window = test::VisibleWindow(display, "FitRecorder");
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");

    // The content area in X's coordinates and the decorations around it, once the window
    // manager has framed the window.
    auto content = [&] {
        Rect r;
        std::string out = test::RunCommand(env + "xwininfo -id " + window).out;
        auto number = [&](const char* label, int& v) {
            size_t at = out.find(label);
            if (at != std::string::npos) v = std::atoi(out.c_str() + at + std::strlen(label));
        };
        number("Absolute upper-left X:", r.x);
        number("Absolute upper-left Y:", r.y);
        number("Width:", r.w);
        number("Height:", r.h);
        return r;
    };
    int left = 0, right = 0, top = 0, bottom = 0;
    for (auto end = Clock::now() + kPatience; c.windowManager && Clock::now() < end && top <= 0; Nap()) {
        std::string out = test::RunCommand(env + "xprop -id " + window + " _NET_FRAME_EXTENTS").out;
        std::sscanf(out.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom);
    }
    if (c.windowManager) {
        ASSERT_GT(top, 0) << "openbox gave the window no title bar";
    }
    const int wantW = c.pixelW, wantH = c.pixelH;
    Rect r;
    for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap()) {
        r = content();
        if (r.w == wantW && r.h == wantH && (c.contentX < 0 || (r.x == c.contentX && r.y == c.contentY))) break;
    }
    std::ostringstream where;
    where << "content " << r.x << "," << r.y << " " << r.w << "x" << r.h << ", decorations " << left << " " << right
          << " " << top << " " << bottom;
    SCOPED_TRACE(where.str());
    EXPECT_EQ(r.w, wantW);
    EXPECT_EQ(r.h, wantH);
    if (c.contentX >= 0) {
        EXPECT_EQ(r.x, c.contentX);
        EXPECT_EQ(r.y, c.contentY);
    }
    // The whole frame, title bar included, lies on the display.
    EXPECT_GE(r.x - left, 0);
    EXPECT_GE(r.y - top, 0);
    EXPECT_LE(r.x + r.w + right, c.displayW);
    EXPECT_LE(r.y + r.h + bottom, c.displayH);

    // An A marks the end of start-up in the game's log (and has it read its window); at zoom 2
    // Alt+- then gives back the launch size, and a second A marks that.
    ASSERT_EQ(test::RunCommand(xdo + (c.windowManager ? "windowactivate --sync " : "windowfocus --sync ") + window)
                  .status,
              0);
    ASSERT_EQ(test::RunCommand(xdo + "key a").status, 0);
    if (c.zoom == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(test::RunCommand(xdo + "key alt+minus").status, 0);
        for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap())
            if (Rect z = content(); z.w == 1000 && z.h == 600) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(test::RunCommand(xdo + "key a").status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(test::RunCommand(xdo + "key Escape").status, 0);
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir / "velm.log");
    if (wm) wm->Stop();

    std::vector<std::vector<Message>> phases(1);  // the messages 9 up to each marker
    std::vector<Message> windows;                 // SYS_GETWINDOW at each marker
    for (const Message& m : test::ReadMessageLog(dir / "save/fs.log")) {
        if (m.code == 12 && (m.p1 == 0x41 || m.p1 == 0x1B)) phases.emplace_back();
        else if (m.code == 9) phases.back().push_back(m);
        else if (m.code == 100) windows.push_back(m);
    }
    ASSERT_EQ(phases.size(), c.zoom == 2 ? 4u : 3u) << test::ReadFile(dir / "velm.log");
    SCOPED_TRACE(::testing::PrintToString(phases));
    const std::vector<Message>& start = phases[0];
    if (c.viewW == 0) {
        // As on any display with room: the start-up's two messages 9 and nothing else.
        EXPECT_EQ(start, (std::vector<Message>{{9, 0, 0, 0}, {9, 0, 0, 0}}));
    } else {
        ASSERT_FALSE(start.empty());
        EXPECT_EQ(start.back(), (Message{9, c.viewW, c.viewH, 0}));
    }
    // The frame the game reads is the one on the display, in points.
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows[0].p1, uint32_t((r.w + left + right) / c.zoom));
    EXPECT_EQ(windows[0].p2, uint32_t((r.h + top + bottom) / c.zoom));
    EXPECT_EQ(windows[0].p3, 0u);
    if (c.zoom == 2) {
        ASSERT_FALSE(phases[1].empty());
        EXPECT_EQ(phases[1].back(), (Message{9, 1000, 600, 0}));
    }
}

// openbox's decorations: 1 pixel left and right, a 20-pixel title bar, 5 pixels below.
INSTANTIATE_TEST_SUITE_P(
    Displays, WinFitXvfb,
    ::testing::Values(
        // Room enough: the launch frame (its top-left at (100, 380) with the decorations).
        FitCase{"Room", 1920, 1080, 1, 1000, 600, 0, 0, 101, 400},
        // Too narrow for the launch position: moved left, same size, same messages.
        FitCase{"MovedLeft", 1024, 700, 1, 1000, 600, 0, 0, 23, 20},
        // Too small for the window: as large as the display holds, the game told of that.
        FitCase{"Smaller", 800, 600, 1, 798, 575, 798, 575, 1, 20},
        // Zoom 2 on a 1920 x 1080 display: 1918 x 1055 pixels hold 959 x 527 points.
        FitCase{"ZoomTwo", 1920, 1080, 2, 1918, 1055, 959, 527, 1, 20},
        // Without a window manager there are no decorations: the display itself.
        FitCase{"SmallerWithoutWindowManager", 800, 600, 1, 800, 600, 800, 600, 0, 0, false}),
    [](const ::testing::TestParamInfo<FitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velm
