// Input through a real window: build/velm runs the recorder program on a virtual X server
// (Xvfb) started and stopped here, xdotool types keys, clicks and turns the wheel into its
// window through the X server's test extension, and the messages the program received (written
// when Escape ends it) are checked against the sequence the handlers must post. Pointer
// positions (message 15) depend on when the X server reports motion and are left out, but for
// where the pointer came to rest.
// Skips, saying why, when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
    std::vector<Message> out;
    for (const Message& m : test::ReadMessageLog(path))
        if (m.code != 15) out.push_back(m);
    return out;
}

// A virtual X server for each test, and a recorder program that Play runs on it. No window
// manager runs: the test gives the window the keyboard focus itself.
class InputXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (test::RunCommand(std::string("command -v ") + tool).status != 0)
                GTEST_SKIP() << tool << " is not installed: no real-window input test";
        xvfb_ = std::make_unique<test::Xvfb>(dir_);
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start: " << test::ReadFile(dir_ / "xvfb.log");
        xdo_ = "DISPLAY=" + xvfb_->display() + " xdotool ";
    }
    // Runs the program assembled from `source` in a window titled `title` and gives the window
    // the keyboard focus; the window's id, "" when none appeared.
    std::string Play(const std::string& source, const std::string& title) {
        std::string game = dir_ / title;
        test::AssembleToFile(source, game + "/MAIN.GX");
        // In the sanitizer build the leak report stays in the log but does not change the exit
        // status: the system libraries behind the window (D-Bus, the X11 drivers) keep their
        // allocations until the process ends.
        velm_ = std::make_unique<Child>(std::vector<std::string>{test::BuiltTool("velm"), "--save-dir", dir_ / "save", game},
                                        std::vector<std::string>{"DISPLAY=" + xvfb_->display(), "LSAN_OPTIONS=exitcode=0"},
                                        dir_ / "velm.log");
        std::string window;
        for (auto end = Clock::now() + kPatience; velm_->started() && Clock::now() < end && window.empty(); Nap()) {
            test::RunResult r = test::RunCommand(xdo_ + "search --name " + title);
            if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
        }
        if (!window.empty() && test::RunCommand(xdo_ + "windowfocus --sync " + window).status != 0) window.clear();
        return window;
    }
    // Waits for the program to end on Escape; its log of input messages.
    std::string Ended() {
        int status = -2;
        EXPECT_TRUE(velm_->WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir_ / "velm.log");
        EXPECT_EQ(status, 0) << test::ReadFile(dir_ / "velm.log");
        return dir_ / "save/input.log";
    }
    std::string Recorder() const {
        return test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s");
    }

    test::TempDir dir_;
    std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<Child> velm_;
    std::string xdo_;
};

TEST_F(InputXvfb, KeysClicksAndWheelThroughARealWindow) {
    std::string window = Play(Recorder(), "InpRecorder");
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir_ / "velm.log");
    const std::string& xdo = xdo_;
    std::string input = xdo + "key a keydown shift key a keyup shift key Left keydown ctrl key q keyup ctrl && " + xdo +
                        "mousemove --window " + window + " 10 11 click 1 click 3 click 4 && " + xdo + "key Escape";
    ASSERT_EQ(test::RunCommand(input).status, 0);
    std::string log = Ended();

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
    EXPECT_EQ(ReadLog(log), want);
}

// The pointer's last position reaches the game when the pointer stops, also when the game was
// busy as the last movements came (a movement that finds a message waiting is not reported):
// the recorder runs with a 16 ms program timer, whose ticks keep the queue busy now and then.
// Six times the pointer moves in ten steps and rests; an A key (0x41) then marks the rest, and
// the position reported last before it must be the last step's.
TEST_F(InputXvfb, ThePointersLastPositionReachesABusyGame) {
    std::string source = Recorder();
    const std::string entry = "main:   enter 0, 0\n";
    ASSERT_NE(source.find(entry), std::string::npos);
    source.insert(source.find(entry) + entry.size(),
                  "        cmp.d [FP + 12], MSG_STARTUP2\n        bne .run\n        sys SYS_TIMER, 16\n.run:\n");
    std::string window = Play(source, "BusyRecorder");
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir_ / "velm.log");
    const std::string& xdo = xdo_;
    std::vector<uint32_t> want;
    for (uint32_t burst = 1; burst <= 6; ++burst) {
        std::string moves;
        for (uint32_t step = 0; step < 10; ++step)
            moves += xdo + "mousemove --window " + window + " " + std::to_string(100 * burst + 3 * step) + " 200; ";
        ASSERT_EQ(test::RunCommand(moves + "sleep 0.3; " + xdo + "key a").status, 0);
        want.push_back(200u << 16 | (100 * burst + 27));
    }
    ASSERT_EQ(test::RunCommand(xdo + "key Escape").status, 0);
    std::string bytes = test::ReadFile(Ended());

    std::vector<uint32_t> got;  // y << 16 | x of the last message 15 before each A
    uint32_t last = 0;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        if (LoadU32(p) == 15) last = LoadU32(p + 8) << 16 | LoadU32(p + 4);
        if (LoadU32(p) == 12 && LoadU32(p + 4) == 0x41) got.push_back(last);
    }
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velm
