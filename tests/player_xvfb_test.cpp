// The player's zoom, screenshot key and host keys through a real window on a virtual X server:
// at --zoom 2 the window shows every screen-bitmap pixel of the graphics test card as a 2 x 2
// block; F12 saves a PNG equal to the visible part of the screen bitmap (as a headless run of
// the same game leaves it) and does not reach the game; with --no-host-keys the game gets F12;
// a click lands on the point whose block it hits; Alt+- and Alt+= change the zoom at once; the
// window carries our icon. On a display too small for the zoomed window the window fills the
// display and the game is told of the smaller view.
// Skips, saying why, when Xvfb, xdotool, xwd or ImageMagick is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "host/keyboard.h"
#include "vm/machine.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace velm::test {
namespace {

constexpr int kViewW = 1000, kViewH = 600;  // the window's content at launch, in points

bool HaveTools() {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert"})
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null").status != 0) return false;
    return true;
}

// RGB bytes of an image file (any format ImageMagick reads), "" when it cannot be converted.
std::string RgbOf(const std::string& image, const TempDir& dir) {
    std::string raw = dir / "image.rgb";
    if (RunCommand("convert " + ShellQuote(image) + " -depth 8 rgb:" + ShellQuote(raw)).status != 0) return "";
    return ReadFile(raw);
}

std::string WindowRgb(const std::string& display, const std::string& title, const TempDir& dir) {
    std::string xwd = dir / "window.xwd";
    if (RunCommand("xwd -silent -display " + display + " -name " + ShellQuote(title) + " -out " + ShellQuote(xwd))
            .status != 0)
        return "";
    return RgbOf(xwd, dir);
}

// The first pixel where `got` (gw x ...) differs from `want` scaled by `n`, or "".
std::string FirstBlockDifference(const std::string& got, int gw, int gh, const std::string& want, int ww, int n) {
    if (got.size() != size_t(gw) * gh * 3) return "window image of " + std::to_string(got.size()) + " bytes";
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            if (std::memcmp(&got[(size_t(y) * gw + x) * 3], &want[(size_t(y / n) * ww + x / n) * 3], 3) != 0)
                return "device pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not point (" +
                       std::to_string(x / n) + ", " + std::to_string(y / n) + ")";
    return "";
}

class PlayerXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTools()) GTEST_SKIP() << "Xvfb, xdotool, xwd or ImageMagick is missing: no real-window test";
        xvfb_ = std::make_unique<Xvfb>(dir_, Screen());
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start: " << ReadFile(dir_ / "xvfb.log");
        xdo_ = "DISPLAY=" + xvfb_->display() + " xdotool ";
    }
    std::unique_ptr<Child> Start(const std::vector<std::string>& options, const std::string& game) {
        std::vector<std::string> args{BuiltTool("velm"), "--save-dir", dir_ / "save"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(game);
        return std::make_unique<Child>(args,
                                       std::vector<std::string>{"DISPLAY=" + xvfb_->display(), "HOME=" + dir_ / "home",
                                                                "XDG_CONFIG_HOME=" + dir_ / "config",
                                                                "LSAN_OPTIONS=exitcode=0"},
                                       dir_ / "velm.log");
    }
    // The window's id once it is mapped, focused by the test (no window manager runs).
    std::string FocusWindow(const std::string& title) {
        std::string window = VisibleWindow(xvfb_->display(), title);
        if (!window.empty()) RunCommand(xdo_ + "windowfocus --sync " + window);
        return window;
    }

    // Room for a 1000 x 600 point window at zoom 2.
    virtual std::string Screen() const { return "2560x1600x24"; }

    TempDir dir_;
    std::unique_ptr<Xvfb> xvfb_;
    std::string xdo_;
};

TEST_F(PlayerXvfb, ZoomTwoShowsBlocksAndF12SavesTheVisiblePart) {
    std::string source = std::string(VELM_SOURCE_DIR) + "/tests/golden/testcard.s";
    if (!Exists(source)) GTEST_SKIP() << "no graphics test card in this tree";
    std::string game = dir_ / "TestCard";
    WriteFile(game + "/MAIN.GX", AssembleToFile(ReadFile(source), dir_ / "card.gx"));

    // The screen bitmap as the game leaves it, from a headless run on a display of the same size
    // in points (2560 x 1600 pixels at zoom 2).
    std::string headless = dir_ / "headless.png";
    RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --display 1280x800 --run-ms 500 --save-dir " +
                             ShellQuote(dir_ / "hsave") + " --screenshot " + ShellQuote(headless) + " " +
                             ShellQuote(game));
    ASSERT_EQ(r.status, 124) << r.err;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(headless) + " -crop " + std::to_string(kViewW) + "x" +
                         std::to_string(kViewH) + "+0+0 +repage " + ShellQuote(dir_ / "visible.png"))
                  .status,
              0);
    std::string visible = RgbOf(dir_ / "visible.png", dir_);
    ASSERT_EQ(visible.size(), size_t(kViewW) * kViewH * 3);

    auto velm = Start({"--zoom", "2"}, game);
    ASSERT_TRUE(velm->started());
    std::string window = FocusWindow("TestCard");
    ASSERT_FALSE(window.empty()) << "no window appeared: " << ReadFile(dir_ / "velm.log");
    std::string difference = "no picture";
    for (auto end = Clock::now() + kPatience; Clock::now() < end && !difference.empty(); Nap())
        difference = FirstBlockDifference(WindowRgb(xvfb_->display(), "TestCard", dir_), 2 * kViewW, 2 * kViewH,
                                          visible, kViewW, 2);
    EXPECT_EQ(difference, "") << ReadFile(dir_ / "velm.log");
    // The window system shows our 64 x 64 icon beside the title.
    RunResult icon = RunCommand("DISPLAY=" + xvfb_->display() + " xprop -id " + window + " _NET_WM_ICON");
    EXPECT_NE(icon.out.find("Icon (64 x 64)"), std::string::npos) << icon.out.substr(0, 80);

    // Alt+- and Alt+= step the zoom: the window shrinks and grows around the same points.
    for (int zoom : {1, 2}) {
        ASSERT_EQ(RunCommand(xdo_ + (zoom == 1 ? "key alt+minus" : "key alt+equal")).status, 0);
        difference = "no picture";
        for (auto end = Clock::now() + kPatience; Clock::now() < end && !difference.empty(); Nap())
            difference = FirstBlockDifference(WindowRgb(xvfb_->display(), "TestCard", dir_), zoom * kViewW,
                                              zoom * kViewH, visible, kViewW, zoom);
        EXPECT_EQ(difference, "") << "zoom " << zoom << ": " << ReadFile(dir_ / "velm.log");
    }

    ASSERT_EQ(RunCommand(xdo_ + "key F12").status, 0);
    std::string shot = dir_ / "home/Pictures/TestCard-0001.png";
    for (auto end = Clock::now() + kPatience; Clock::now() < end && !Exists(shot); Nap()) {
    }
    ASSERT_TRUE(Exists(shot)) << ReadFile(dir_ / "velm.log");
    EXPECT_TRUE(RgbOf(shot, dir_) == visible) << "the screenshot is not the visible part of the screen bitmap";
    EXPECT_NE(ReadFile(dir_ / "velm.log").find("screenshot saved: " + shot), std::string::npos);
}

// The recorder program logs every input message it gets and ends on Escape: the presses
// (message 12) as (p1, p3).
std::vector<std::pair<uint32_t, uint32_t>> PressesSeen(const std::string& log) {
    std::vector<std::pair<uint32_t, uint32_t>> presses;
    for (size_t i = 0; i + 16 <= log.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(log.data() + i);
        if (LoadU32(p) == 12) presses.push_back({LoadU32(p + 4), LoadU32(p + 12)});
    }
    return presses;
}

// At zoom 2 F12 is the host's (a screenshot) unless host keys are off; a click on device pixel
// (21, 23) is point (10, 11) either way.
TEST_F(PlayerXvfb, F12ReachesTheGameOnlyWithoutHostKeys) {
    std::string game = dir_ / "KeyRecorder";
    AssembleToFile(ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s"), game + "/MAIN.GX");
    const uint32_t f12 = ProgramKeyCode(KeyInfoOf(KeyPosition::F12).platformCode);
    const uint32_t pos = 11u << 16 | 10;
    for (bool hostKeys : {true, false}) {
        SCOPED_TRACE(hostKeys ? "host keys on" : "--no-host-keys");
        std::vector<std::string> options{"--zoom", "2"};
        if (!hostKeys) options.push_back("--no-host-keys");
        auto velm = Start(options, game);
        std::string window = FocusWindow("KeyRecorder");
        ASSERT_FALSE(window.empty()) << ReadFile(dir_ / "velm.log");
        ASSERT_EQ(RunCommand(xdo_ + "key F12 && " + xdo_ + "mousemove --window " + window + " 21 23 click 1 && " +
                             xdo_ + "key Escape")
                      .status,
                  0);
        int status = -2;
        ASSERT_TRUE(velm->WaitExit(status)) << ReadFile(dir_ / "velm.log");
        std::vector<std::pair<uint32_t, uint32_t>> want = {{1, pos}, {0x1B, 0}};
        if (!hostKeys) want.insert(want.begin(), {f12, 0});
        EXPECT_EQ(PressesSeen(ReadFile(dir_ / "save/input.log")), want);
        EXPECT_EQ(Exists(dir_ / "home/Pictures/KeyRecorder-0001.png"), hostKeys);
        RunCommand("rm -rf " + ShellQuote(dir_ / "save") + " " + ShellQuote(dir_ / "home"));
    }
}

// A display with no room for a 1000 x 600 point window at zoom 2.
class PlayerXvfbSmallDisplay : public PlayerXvfb {
  protected:
    std::string Screen() const override { return "1280x800x24"; }
};

// Zooming in on a display too small for the zoomed window: the window fills the display instead
// of reaching past it, and the game is told of the smaller view; zooming out gives the player's
// own size back, and the game is told of that too. The game's messages 9 up to each A key
// (0x41) that marks the end of a step, and the window's size in device pixels after it.
TEST_F(PlayerXvfbSmallDisplay, ZoomInKeepsTheWindowOnTheDisplayAndReportsTheView) {
    std::string game = dir_ / "SizeRecorder";
    AssembleToFile(ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/win_size_recorder.s"), game + "/MAIN.GX");
    auto velm = Start({}, game);
    std::string window = FocusWindow("SizeRecorder");
    ASSERT_FALSE(window.empty()) << ReadFile(dir_ / "velm.log");
    auto waitForSize = [&](const std::string& size) {
        for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap())
            if (RunCommand(xdo_ + "getwindowgeometry " + window).out.find("Geometry: " + size + "\n") !=
                std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitForSize("1000x600"));
    ASSERT_EQ(RunCommand(xdo_ + "key alt+equal").status, 0);
    EXPECT_TRUE(waitForSize("1280x800")) << RunCommand(xdo_ + "getwindowgeometry " + window).out;
    ASSERT_EQ(RunCommand(xdo_ + "key a alt+minus").status, 0);
    EXPECT_TRUE(waitForSize("1000x600")) << RunCommand(xdo_ + "getwindowgeometry " + window).out;
    ASSERT_EQ(RunCommand(xdo_ + "key a Escape").status, 0);
    int status = -2;
    ASSERT_TRUE(velm->WaitExit(status)) << ReadFile(dir_ / "velm.log");

    std::vector<std::vector<std::vector<uint32_t>>> steps(1);  // the messages 9 of each step
    std::string log = ReadFile(dir_ / "save/fs.log");
    for (size_t i = 0; i + 16 <= log.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(log.data() + i);
        if (LoadU32(p) == 12 && (LoadU32(p + 4) == 0x41 || LoadU32(p + 4) == 0x1B)) steps.emplace_back();
        else if (LoadU32(p) == 9) steps.back().push_back({LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)});
    }
    // Up to the first marker: start-up and the zoom in; then the zoom out; then nothing.
    ASSERT_EQ(steps.size(), 4u) << "two markers and Escape";
    SCOPED_TRACE(::testing::PrintToString(steps));
    ASSERT_FALSE(steps[0].empty() || steps[1].empty());
    EXPECT_EQ(steps[0].back(), (std::vector<uint32_t>{640, 400, 0}));
    EXPECT_EQ(steps[1].back(), (std::vector<uint32_t>{1000, 600, 0}));
    EXPECT_TRUE(steps[2].empty());
}

}  // namespace
}  // namespace velm::test
