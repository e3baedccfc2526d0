// Input through a real window: build/velm runs the recorder program on a virtual X server
// (Xvfb) started and stopped here, xdotool types keys, clicks and turns the wheel into its
// window through the X server's test extension, and the messages the program received (written
// when Escape ends it) are checked against the sequence the handlers must post. Pointer
// positions (message 15) depend on when the X server reports motion and are left out, but for
// where the pointer came to rest.
// Skips, saying why, when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

std::vector<Message> ReadLog(const std::string& path) {
    std::string bytes = test::ReadFile(path);
    std::vector<Message> out;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        Message m{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)};
        if (m.code != 15) out.push_back(m);
    }
    return out;
}

TEST(InputXvfb, KeysClicksAndWheelThroughARealWindow) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (test::RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed: no real-window input test";
    test::TempDir dir;
    test::Xvfb xvfb(dir);
    const std::string& display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    std::string game = dir / "InpRecorder";  // the window's title
    test::AssembleToFile(test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s"),
                         game + "/MAIN.GX");
    // In the sanitizer build the leak report stays in the log but does not change the exit
    // status: the system libraries behind the window (D-Bus, the X11 drivers) keep their
    // allocations until the process ends.
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", game},
               {"DISPLAY=" + display, "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());

    std::string xdo = "DISPLAY=" + display + " xdotool ";
    std::string window;
    for (auto end = Clock::now() + kPatience; Clock::now() < end && window.empty(); Nap()) {
        test::RunResult r = test::RunCommand(xdo + "search --name InpRecorder");
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");
    // No window manager runs: the test gives the window the keyboard focus itself.
    ASSERT_EQ(test::RunCommand(xdo + "windowfocus --sync " + window).status, 0);
    std::string input = xdo + "key a keydown shift key a keyup shift key Left keydown ctrl key q keyup ctrl && " + xdo +
                        "mousemove --window " + window + " 10 11 click 1 click 3 click 4 && " + xdo + "key Escape";
    ASSERT_EQ(test::RunCommand(input).status, 0);
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir / "velm.log");
    EXPECT_EQ(status, 0) << test::ReadFile(dir / "velm.log");

    uint32_t pos = 11u << 16 | 10;
    std::vector<Message> want = {
        {12, 0x41, 1, 0}, {14, 'a', 0, 0}, {13, 0x41, 1, 0},                                   // a
        {12, 16, 0, 0},   {12, 0x41, 1, 0}, {14, 'A', 0, 0},  {13, 0x41, 1, 0}, {13, 16, 0, 0},  // Shift-A
        {12, 0x25, 1, 0}, {14, 0x1C, 0, 0}, {13, 0x25, 1, 0},                                  // left arrow
        {12, 17, 0, 0},   {12, 0x51, 1, 0}, {14, 'q', 0, 0},  {13, 0x51, 1, 0}, {13, 17, 0, 0},  // Ctrl-Q: Command-Q
        {12, 1, 1, pos},  {13, 1, 0, pos},                                                      // left click
        {12, 2, 2, pos},  {13, 2, 0, pos},                                                      // right click
    };
    for (int i = 0; i < 7; ++i) want.push_back({12, 0x8003, 1, pos});  // one wheel notch up: 7 steps, not 10
    want.push_back({12, 0x1B, 1, 0});
    EXPECT_EQ(ReadLog(dir / "save/input.log"), want);
}

// The pointer's last position reaches the game when the pointer stops, also when the game was
// busy as the last movements came (a movement that finds a message waiting is not reported):
// the recorder runs with a 16 ms program timer, whose ticks keep the queue busy now and then.
// Six times the pointer moves in ten steps and rests; an A key (0x41) then marks the rest, and
// the position reported last before it must be the last step's.
TEST(InputXvfb, ThePointersLastPositionReachesABusyGame) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (test::RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed: no real-window input test";
    test::TempDir dir;
    test::Xvfb xvfb(dir);
    const std::string& display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    std::string source = test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s");
    const std::string entry = "main:   enter 0, 0\n";
    ASSERT_NE(source.find(entry), std::string::npos);
    source.insert(source.find(entry) + entry.size(),
                  "        cmp.d [FP + 12], MSG_STARTUP2\n        bne .run\n        sys SYS_TIMER, 16\n.run:\n");
    std::string game = dir / "BusyRecorder";
    test::AssembleToFile(source, game + "/MAIN.GX");
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", game},
               {"DISPLAY=" + display, "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    std::string xdo = "DISPLAY=" + display + " xdotool ";
    std::string window;
    for (auto end = Clock::now() + kPatience; Clock::now() < end && window.empty(); Nap()) {
        test::RunResult r = test::RunCommand(xdo + "search --name BusyRecorder");
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");
    ASSERT_EQ(test::RunCommand(xdo + "windowfocus --sync " + window).status, 0);
    std::vector<uint32_t> want;
    for (uint32_t burst = 1; burst <= 6; ++burst) {
        std::string moves;
        for (uint32_t step = 0; step < 10; ++step)
            moves += xdo + "mousemove --window " + window + " " + std::to_string(100 * burst + 3 * step) + " 200; ";
        ASSERT_EQ(test::RunCommand(moves + "sleep 0.3; " + xdo + "key a").status, 0);
        want.push_back(200u << 16 | (100 * burst + 27));
    }
    ASSERT_EQ(test::RunCommand(xdo + "key Escape").status, 0);
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir / "velm.log");

    std::vector<uint32_t> got;  // y << 16 | x of the last message 15 before each A
    uint32_t last = 0;
    std::string bytes = test::ReadFile(dir / "save/input.log");
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        if (LoadU32(p) == 15) last = LoadU32(p + 8) << 16 | LoadU32(p + 4);
        if (LoadU32(p) == 12 && LoadU32(p + 4) == 0x41) got.push_back(last);
    }
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velm
