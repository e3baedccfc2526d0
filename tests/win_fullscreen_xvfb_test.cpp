// Full screen through a real window under a window manager: build/velm runs on a virtual X
// server (Xvfb) with openbox, both started and stopped here by their process ids. Full screen is
// entered and left twice over: by the player's F11, and by the window manager itself (wmctrl
// asks it, as its own key binding would). The window manager gives the window its new size only
// after the state change, and the messages 9 the program gets must carry the sizes in order: the
// display's size with mode 2 on entering, the restored windowed size with mode 3 on leaving; in
// full screen SYS_GETWINDOW reports the windowed frame and the full-screen flag.
// Skips, saying why, when Xvfb, openbox, xdotool, xprop or wmctrl is missing.
#include <gtest/gtest.h>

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

// The commands, after DISPLAY=..., that take the active window into full screen and out again.
struct Toggles {
    const char* name;
    const char* enter;
    const char* leave;
};
void PrintTo(const Toggles& t, std::ostream* os) { *os << t.name; }
class WinFullScreenXvfb : public ::testing::TestWithParam<Toggles> {};

TEST_P(WinFullScreenXvfb, DidHandlersRunOnceTheWindowHasItsNewSize) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "xdotool", "xprop", "wmctrl"})
        if (test::RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed: no full-screen test under a window manager";
    test::TempDir dir;
    test::Xvfb xvfb(dir);
    const std::string& display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    const std::string env = "DISPLAY=" + display + " ";
    test::Openbox wm(dir, display);
    ASSERT_TRUE(wm.managing()) << "openbox did not start: " << test::ReadFile(dir / "openbox.log")
                                   << "; the X server: " << test::ReadFile(dir / "xvfb.log");

    std::string game = dir / "FsRecorder";  // the window's title
    test::AssembleToFile(test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/win_size_recorder.s"),
                        game + "/MAIN.GX");
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", game},
               {"DISPLAY=" + display, "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    std::string xdo = env + "xdotool ";
    const std::string window = test::VisibleWindow(display, "FsRecorder");
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");
    // Waits until the window's content has this size.
    auto waitForSize = [&](const std::string& size) {
        for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap())
            if (test::RunCommand(xdo + "getwindowgeometry " + window).out.find("Geometry: " + size) !=
                std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitForSize("1000x600"));
    ASSERT_EQ(test::RunCommand(xdo + "windowactivate --sync " + window).status, 0);
    // F11 is the host's full-screen key and never reaches the game, so an A key press marks
    // where each phase starts in the game's log.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(test::RunCommand(xdo + "key a").status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(test::RunCommand(env + GetParam().enter).status, 0);
    ASSERT_TRUE(waitForSize("1920x1080")) << test::ReadFile(dir / "velm.log");
    // Past the did-handler's wait: the key goes to a settled window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(test::RunCommand(xdo + "key a").status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(test::RunCommand(env + GetParam().leave).status, 0);
    ASSERT_TRUE(waitForSize("1000x600")) << test::ReadFile(dir / "velm.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(test::RunCommand(xdo + "key a").status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(test::RunCommand(xdo + "key Escape").status, 0);
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir / "velm.log");
    EXPECT_EQ(status, 0) << test::ReadFile(dir / "velm.log");
    wm.Stop();

    // The messages 9 after each marker (key code 0x41), up to the next marker or Escape.
    std::vector<std::vector<Message>> phases(1);
    std::vector<Message> windows;  // SYS_GETWINDOW at each marker
    for (const Message& m : test::ReadMessageLog(dir / "save/fs.log")) {
        if (m.code == 12 && (m.p1 == 0x41 || m.p1 == 0x1B)) phases.emplace_back();
        else if (m.code == 9) phases.back().push_back(m);
        else if (m.code == 100) windows.push_back(m);
    }
    ASSERT_EQ(phases.size(), 5u) << "three markers and Escape";
    ASSERT_EQ(windows.size(), 3u);
    // Windowed, in full screen, windowed again: the same windowed frame throughout, with the
    // full-screen flag only in full screen.
    EXPECT_EQ(windows[0].p3, 0u);
    EXPECT_LT(windows[0].p1, 1920u);
    EXPECT_EQ(windows[1], (Message{100, windows[0].p1, windows[0].p2, 1}));
    EXPECT_EQ(windows[2], windows[0]);
    const std::vector<Message>& in = phases[1];
    const std::vector<Message>& out = phases[2];
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(out.empty());
    SCOPED_TRACE(::testing::PrintToString(in) + " then " + ::testing::PrintToString(out));
    // Entering: the did-handler's 9 comes last with the display's size and mode 2, and nothing
    // in between reports the windowed size in full screen.
    EXPECT_EQ(in.back(), (Message{9, 1920, 1080, 2}));
    for (const Message& m : in) EXPECT_NE(m.p3, 3u);
    // Leaving: the last 9 is the restored windowed size with mode 3, the only mode 3.
    EXPECT_EQ(out.back(), (Message{9, 1000, 600, 3}));
    for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_NE(out[i].p3, 3u);
}

// The host's own key; the window manager changing full screen by itself; and the host's key
// leaving the full screen the window manager entered.
constexpr const char* kHostKey = "xdotool key F11";
constexpr const char* kWindowManager = "wmctrl -r :ACTIVE: -b toggle,fullscreen";
INSTANTIATE_TEST_SUITE_P(, WinFullScreenXvfb,
                         ::testing::Values(Toggles{"HostKey", kHostKey, kHostKey},
                                           Toggles{"WindowManager", kWindowManager, kWindowManager},
                                           Toggles{"WindowManagerThenHostKey", kWindowManager, kHostKey}),
                         [](const ::testing::TestParamInfo<Toggles>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm
