// The windowed host for real, under a virtual X server (Xvfb) this test starts and stops:
// build/velm opens its window, the window shows the screen bitmap pixel for pixel in its
// visible area (a screenshot with xwd, converted by ImageMagick), and the close button asks the
// program: an answer of 0 keeps the window, 1 ends the process with status 0.
// Skips, saying why, when Xvfb, xwd, xwininfo or ImageMagick is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/asm_helper.h"
#include "support/test_support.h"
#include "support/xvfb.h"
#include "vm/control_block.h"

namespace velm::test {
namespace {

bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + name).status == 0;
}

constexpr int kViewW = 1000, kViewH = 600;  // the window's content at launch

// Draws three rectangles at start-up (one reaching past the window's right edge, one below its
// bottom) and, on the close request, a white square before answering ANSWER.
std::string CardSource(int answer) {
    return "ANSWER = " + std::to_string(answer) + R"(
        .stacksize 65536
        .heapsize  1048576
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .notstart
        sys SYS_RECT, 0, 10, 10, 100, 100, 0xFF0000FF, 0
        sys SYS_RECT, 0, 900, 20, 300, 40, 0xFF00FF00, 0
        sys SYS_RECT, 0, 300, 550, 50, 200, 0xFFFF0000, 0
        ret
.notstart:
        cmp.d [FP + 12], MSG_CLOSE
        bne .done
        sys SYS_RECT, 0, 500, 300, 20, 20, 0xFFFFFFFF, 0
        mov.b [CB_RESULT], ANSWER
.done:  ret
)";
}

// What the window must show: RGB bytes, top row first.
std::vector<uint8_t> ExpectedView(bool drawn, bool closeAsked) {
    std::vector<uint8_t> rgb(size_t(kViewW) * kViewH * 3, 0);
    auto fill = [&](int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int py = std::max(y, 0); py < std::min(y + h, kViewH); ++py)
            for (int px = std::max(x, 0); px < std::min(x + w, kViewW); ++px) {
                uint8_t* p = &rgb[(size_t(py) * kViewW + px) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    if (drawn) {
        fill(10, 10, 100, 100, 255, 0, 0);
        fill(900, 20, 300, 40, 0, 255, 0);
        fill(300, 550, 50, 200, 0, 0, 255);
    }
    if (drawn && closeAsked) fill(500, 300, 20, 20, 255, 255, 255);
    return rgb;
}

// A screenshot of the window named `title`, as RGB bytes; empty when it cannot be taken.
std::vector<uint8_t> Screenshot(const std::string& display, const std::string& title, const TempDir& dir) {
    std::string xwd = dir / "shot.xwd", raw = dir / "shot.rgb";
    std::string cmd = "(xwd -silent -display " + display + " -name " + ShellQuote(title) + " -out " +
                      ShellQuote(xwd) + " && convert " + ShellQuote(xwd) +
                      " -depth 8 rgb:" + ShellQuote(raw) + ")";
    if (RunCommand(cmd).status != 0) return {};
    std::string bytes = ReadFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Waits until the window shows `want`; false (with the last screenshot in `got`) otherwise.
bool WaitForPicture(const std::string& display, const std::string& title, const TempDir& dir,
                    const std::vector<uint8_t>& want, std::vector<uint8_t>& got) {
    for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap()) {
        got = Screenshot(display, title, dir);
        if (got == want) return true;
    }
    return false;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got.size() != want.size())
        return "screenshot of " + std::to_string(got.size()) + " bytes, expected " +
               std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i += 3)
        if (std::memcmp(&got[i], &want[i], 3) != 0) {
            size_t px = i / 3;
            return "first difference at (" + std::to_string(px % kViewW) + ", " +
                   std::to_string(px / kViewW) + "): " + std::to_string(got[i]) + "," +
                   std::to_string(got[i + 1]) + "," + std::to_string(got[i + 2]) + " instead of " +
                   std::to_string(want[i]) + "," + std::to_string(want[i + 1]) + "," +
                   std::to_string(want[i + 2]);
        }
    return "";
}

// The game folder "WinCard" (so the window's title) for a program answering `answer`. The
// answer is also left in the image's Result byte, for a build whose machine runs no code.
std::string MakeGame(const TempDir& dir, int answer) {
    std::string game = dir / "WinCard";
    std::string image = AssembleOrDie(CardSource(answer));
    image[cb::kResult] = char(answer);
    WriteFile(game + "/MAIN.GX", image);
    return game;
}

// True when this build's machine runs programs (a HALT at start-up ends the run with 0).
bool MachineRunsPrograms(const TempDir& dir) {
    WriteFile(dir / "halt/MAIN.GX", AssembleOrDie("main: halt\n"));
    RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --run-ms 2000 --save-dir " +
                             ShellQuote(dir / "halt-save") + " " + ShellQuote(dir / "halt"));
    return r.status == 0;
}

class WinWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwd", "xwininfo", "convert"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed: no real-window test";
        xvfb_ = std::make_unique<Xvfb>(dir_);
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start: " << ReadFile(dir_ / "xvfb.log");
        drawn_ = MachineRunsPrograms(dir_);
    }
    std::unique_ptr<Child> StartGame(int answer) { return StartGameIn(MakeGame(dir_, answer)); }
    std::unique_ptr<Child> StartGameIn(const std::string& game) {
        auto velm = std::make_unique<Child>(
            std::vector<std::string>{BuiltTool("velm"), "--save-dir", dir_ / "save", game},
            std::vector<std::string>{"DISPLAY=" + xvfb_->display()}, dir_ / "velm.log");
        return velm;
    }
    bool SendClose() {
#ifdef VELM_WIN_XCLOSE
        return RunCommand("DISPLAY=" + xvfb_->display() + " " + ShellQuote(VELM_WIN_XCLOSE) + " WinCard")
                   .status == 0;
#else
        return false;
#endif
    }

    TempDir dir_;
    std::unique_ptr<Xvfb> xvfb_;
    bool drawn_ = false;
};

TEST_F(WinWindow, TheWindowShowsTheScreenBitmap) {
    auto velm = StartGame(0);
    ASSERT_TRUE(velm->started());
    std::vector<uint8_t> got, want = ExpectedView(drawn_, false);
    EXPECT_TRUE(WaitForPicture(xvfb_->display(), "WinCard", dir_, want, got))
        << FirstDifference(got, want) << "\nvelm said: " << ReadFile(dir_ / "velm.log");
    if (!drawn_) std::printf("note: this build's machine runs no programs; the screen is only cleared\n");
}

// The graphics test card (320 x 240 at the top left, the rest of the screen left black) as the
// window shows it, against the card's golden picture.
TEST_F(WinWindow, TheTestCardShowsPixelForPixel) {
    std::string source = std::string(VELM_SOURCE_DIR) + "/tests/golden/testcard.s";
    std::string golden = std::string(VELM_SOURCE_DIR) + "/tests/golden/testcard.png";
    if (!Exists(source) || !Exists(golden)) GTEST_SKIP() << "no graphics test card in this tree";
    if (!drawn_) GTEST_SKIP() << "this build's machine runs no programs";
    std::string game = dir_ / "TestCard";
    WriteFile(game + "/MAIN.GX", AssembleToFile(ReadFile(source), dir_ / "card.gx"));
    ASSERT_EQ(
        RunCommand("convert " + ShellQuote(golden) + " -depth 8 rgb:" + ShellQuote(dir_ / "card.rgb")).status,
        0);
    std::string card = ReadFile(dir_ / "card.rgb");
    constexpr int kCardW = 320, kCardH = 240;
    ASSERT_EQ(card.size(), size_t(kCardW) * kCardH * 3);
    std::vector<uint8_t> want(size_t(kViewW) * kViewH * 3, 0);
    for (int y = 0; y < kCardH; ++y)
        std::memcpy(&want[size_t(y) * kViewW * 3], &card[size_t(y) * kCardW * 3], size_t(kCardW) * 3);
    auto velm = StartGameIn(game);
    std::vector<uint8_t> got;
    EXPECT_TRUE(WaitForPicture(xvfb_->display(), "TestCard", dir_, want, got))
        << FirstDifference(got, want) << "\nvelm said: " << ReadFile(dir_ / "velm.log");
}

// The program sets its window to (200, 150, 800, 500) in its own coordinates (origin at the
// bottom left of the display) and draws what it reads back: a white box x by y, a red bar as
// wide as the frame, a green bar as long as its height. X11 (no window manager, so no
// decorations) then has the window at (200, 1080 - 150 - 500) from the top left.
TEST_F(WinWindow, GeometryInTheProgramsCoordinates) {
    if (!drawn_) GTEST_SKIP() << "this build's machine runs no programs";
    std::string game = dir_ / "WinGeometry";
    WriteFile(game + "/MAIN.GX", AssembleOrDie(R"(
        .stacksize 65536
        .heapsize  1048576
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .done
        sys SYS_SETWINDOW, want
        sys SYS_GETWINDOW, got
        sys SYS_RECT, 0, 0, 0, [got], [got + 4], 0xFFFFFFFF, 0
        sys SYS_RECT, 0, 0, 200, [got + 8], 4, 0xFF0000FF, 0
        sys SYS_RECT, 0, 0, 210, [got + 12], 4, 0xFF00FF00, 0
.done:  ret
        .align 4
want:   .dword 200, 150, 800, 500, 0
got:    .dword 0, 0, 0, 0, 0
)"));
    auto velm = StartGameIn(game);
    constexpr int kW = 800, kH = 500;
    std::vector<uint8_t> want(size_t(kW) * kH * 3, 0);
    auto fill = [&](int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int py = y; py < std::min(y + h, kH); ++py)
            for (int px = x; px < std::min(x + w, kW); ++px) {
                uint8_t* p = &want[(size_t(py) * kW + px) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    fill(0, 0, 200, 150, 255, 255, 255);
    fill(0, 200, 800, 4, 255, 0, 0);
    fill(0, 210, 500, 4, 0, 255, 0);
    std::vector<uint8_t> got;
    bool shown = WaitForPicture(xvfb_->display(), "WinGeometry", dir_, want, got);
    EXPECT_TRUE(shown) << (got.size() == want.size() ? "the picture differs" : "the window is not 800 x 500")
                       << "\nvelm said: " << ReadFile(dir_ / "velm.log");
    RunResult info = RunCommand("xwininfo -display " + xvfb_->display() + " -name WinGeometry");
    EXPECT_NE(info.out.find("Absolute upper-left X:  200\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Absolute upper-left Y:  430\n"), std::string::npos) << info.out;
}

TEST_F(WinWindow, CloseAnswered0KeepsTheWindow) {
#ifndef VELM_WIN_XCLOSE
    GTEST_SKIP() << "no X11 development files: the close helper was not built";
#endif
    auto velm = StartGame(0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(WaitForPicture(xvfb_->display(), "WinCard", dir_, ExpectedView(drawn_, false), got))
        << ReadFile(dir_ / "velm.log");
    ASSERT_TRUE(SendClose());
    int status = 0;
    if (drawn_) {
        // The program drew its square on message 3: the request was asked and answered.
        EXPECT_TRUE(WaitForPicture(xvfb_->display(), "WinCard", dir_, ExpectedView(true, true), got))
            << FirstDifference(got, ExpectedView(true, true));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_FALSE(velm->Exited(status)) << "ended with " << status << ": " << ReadFile(dir_ / "velm.log");
    EXPECT_FALSE(Screenshot(xvfb_->display(), "WinCard", dir_).empty()) << "the window is gone";
}

TEST_F(WinWindow, CloseAnswered1EndsWithStatus0) {
#ifndef VELM_WIN_XCLOSE
    GTEST_SKIP() << "no X11 development files: the close helper was not built";
#endif
    auto velm = StartGame(1);
    std::vector<uint8_t> got;
    ASSERT_TRUE(WaitForPicture(xvfb_->display(), "WinCard", dir_, ExpectedView(drawn_, false), got))
        << ReadFile(dir_ / "velm.log");
    ASSERT_TRUE(SendClose());
    int status = -2;
    ASSERT_TRUE(velm->WaitExit(status)) << "still running after the close: " << ReadFile(dir_ / "velm.log");
    EXPECT_EQ(status, 0) << ReadFile(dir_ / "velm.log");
}

// A game whose second start-up message never returns, and one animated by message 16.
const char kHungSource[] = "main: enter 0, 0\n cmp.d [FP + 12], MSG_STARTUP2\n bne .done\n.spin: add.d R1, 1\n jmp .spin\n.done: ret\n";
const char kAnimationSource[] = R"(
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .painted
.frame: add.d R1, 1
        and.d R1, 255
        sys SYS_RECT, 0, R1, 0, 8, 8, 0xFF0000FF, 0xFF000000
        waitpaint
        jmp .frame
.painted:
        cmp.d [FP + 12], MSG_PAINTED
        bne .close
        resume
.close: cmp.d [FP + 12], MSG_CLOSE
        bne .done
        mov.b [CB_RESULT], 1
.done:  ret
)";

TEST_F(WinWindow, AHungGameEndsOnACloseRequestWithStatus1) {
#ifndef VELM_WIN_XCLOSE
    GTEST_SKIP() << "no X11 development files: the close helper was not built";
#endif
    if (!drawn_) GTEST_SKIP() << "this build's machine runs no programs";
    WriteFile(dir_ / "hung/WinCard/MAIN.GX", AssembleOrDie(kHungSource));
    auto velm = StartGameIn(dir_ / "hung/WinCard");
    if (!HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed: the alert cannot be answered";
    // The window is shown before the start-up messages: the close request reaches it while the
    // game hangs, and after 2 s the host ends the game with its alert, a window with the game's
    // title; Return answers it, after which the process ends.
    bool closed = false;
    for (auto end = Clock::now() + kPatience; !closed && Clock::now() < end; Nap()) closed = SendClose();
    ASSERT_TRUE(closed) << "no window: " << ReadFile(dir_ / "velm.log");
    int status = -2;
    bool exited = false;
    for (auto end = Clock::now() + kPatience; !exited && Clock::now() < end; Nap()) {
        const std::string tree = RunCommand("DISPLAY=" + xvfb_->display() + " xwininfo -root -tree").out;
        for (size_t at = tree.find("\"WinCard\""); at != std::string::npos; at = tree.find("\"WinCard\"", at + 1)) {
            const size_t line = tree.rfind('\n', at) + 1;
            const std::string id = tree.substr(tree.find("0x", line), tree.find(' ', tree.find("0x", line)) - tree.find("0x", line));
            RunCommand("DISPLAY=" + xvfb_->display() + " xdotool key --window " + id + " Return");
        }
        exited = velm->Exited(status);
    }
    ASSERT_TRUE(exited) << "still running after the close requests: " << ReadFile(dir_ / "velm.log");
    EXPECT_EQ(status, 1) << ReadFile(dir_ / "velm.log");
}

TEST_F(WinWindow, AnAnimationDrivenByMessage16KeepsAnsweringTheCloseRequest) {
#ifndef VELM_WIN_XCLOSE
    GTEST_SKIP() << "no X11 development files: the close helper was not built";
#endif
    WriteFile(dir_ / "anim/WinCard/MAIN.GX", AssembleOrDie(kAnimationSource));
    auto velm = StartGameIn(dir_ / "anim/WinCard");
    // Let it animate for a while (every frame a delivery of message 16), then close it.
    bool found = false;
    for (auto end = Clock::now() + kPatience; !found && Clock::now() < end; Nap())
        found = !Screenshot(xvfb_->display(), "WinCard", dir_).empty();
    ASSERT_TRUE(found) << ReadFile(dir_ / "velm.log");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int status = -2;
    EXPECT_FALSE(velm->Exited(status)) << "ended with " << status << ": " << ReadFile(dir_ / "velm.log");
    ASSERT_TRUE(SendClose());
    ASSERT_TRUE(velm->WaitExit(status)) << "still running after the close: " << ReadFile(dir_ / "velm.log");
    EXPECT_EQ(status, 0) << ReadFile(dir_ / "velm.log");
}

TEST(WinNoDisplay, OneLineAndStatus2) {
    TempDir dir;
    // A game that never ends by itself: a host that ran it in a window nobody can see would not
    // come back.
    WriteFile(dir / "g/MAIN.GX", AssembleOrDie("main: enter 0, 0\n ret\n"));
    struct Case {
        const char* environment;
        const char* err;
    } const cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY ", "velm: no display server (DISPLAY is not set); run with --headless\n"},
        // DISPLAY names a server that is not there: SDL would fall back to its offscreen driver.
        {"env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9737 ",
         "velm: cannot open the display: the display server did not answer\n"},
    };
    for (const Case& c : cases) {
        RunResult r = RunCommand("timeout -s KILL 60 " + std::string(c.environment) + ShellQuote(BuiltTool("velm")) +
                                 " --save-dir " + ShellQuote(dir / "s") + " " + ShellQuote(dir / "g"));
        EXPECT_EQ(r.status, 2) << c.environment;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.environment << r.err;
    }
}

}  // namespace
}  // namespace velm::test
