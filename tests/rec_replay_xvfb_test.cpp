// Record in a real window, replay headless: the shipped demo is played with xdotool keys in its
// window on a virtual X server and recorded; the headless replay ends on the same screen bitmap
// (the replay checks the recorded digest) with the same save folder, and a changed demo stops
// where it diverges. Skips, saying why, when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/recording.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace velm::test {
namespace {

bool HaveTools() {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null").status != 0) return false;
    return true;
}

std::string FolderFiles(const std::string& folder) {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) all += e.path().lexically_relative(folder).string() + "=" + ReadFile(e.path().string()) + ";";
    return all;
}

TEST(RecordReplayXvfb, AWindowedDemoSessionReplaysHeadlessToTheSameScreenAndSaves) {
    if (!HaveTools()) GTEST_SKIP() << "Xvfb or xdotool is missing: no real-window test";
    TempDir dir;
    Xvfb xvfb(dir);
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start: " << ReadFile(dir / "xvfb.log");
    const std::string xdo = "DISPLAY=" + xvfb.display() + " xdotool ";
    WriteFile(dir / "save/notes/kept.txt", "a file the game finds at its start\n");
    const std::string recording = dir / "window.rec";
    const std::string demo = BuiltTool("games/demo");

    Child velm({BuiltTool("velm"), "--save-dir", dir / "save", "--record", recording, demo},
               {"DISPLAY=" + xvfb.display(), "HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "config",
                "LSAN_OPTIONS=exitcode=0"},
               dir / "velm.log");
    std::string window;
    for (auto end = Clock::now() + kPatience; Clock::now() < end && window.empty(); Nap()) {
        RunResult r = RunCommand(xdo + "search --onlyvisible --name Paddle");
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << ReadFile(dir / "velm.log");
    ASSERT_EQ(RunCommand(xdo + "windowfocus --sync " + window).status, 0);
    ASSERT_EQ(RunCommand(xdo + "keydown Right && sleep 0.4 && " + xdo + "keyup Right && sleep 0.2 && " + xdo +
                         "keydown Left && sleep 0.3 && " + xdo + "keyup Left && sleep 0.2 && " + xdo + "key Escape")
                  .status,
              0);
    int status = -1;
    ASSERT_TRUE(velm.WaitExit(status)) << "Escape ends the demo";
    ASSERT_EQ(status, 0) << ReadFile(dir / "velm.log");

    Recording rec;
    std::string error;
    ASSERT_TRUE(LoadRecording(recording, rec, error)) << error;
    ASSERT_TRUE(rec.hasScreen && rec.hasEnd);
    EXPECT_EQ(rec.endStatus, 0);
    int keys = 0;
    for (const RecordedMessage& m : rec.messages) keys += m.code == 12 && m.p1 == 0x1B;
    EXPECT_EQ(keys, 1) << "the Escape press was recorded";

    // No display for the replay: it is headless by itself.
    RunResult r = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(BuiltTool("velm")) + " --replay " +
                             ShellQuote(recording) + " --save-dir " + ShellQuote(dir / "again") + " --screenshot " +
                             ShellQuote(dir / "replay.png") + " " + ShellQuote(demo));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the final screen matched the recorded digest";
    EXPECT_TRUE(Exists(dir / "replay.png"));
    EXPECT_EQ(FolderFiles(dir / "again"), FolderFiles(dir / "save"));

    // The demo changed to draw its paddle one extra time: the first frame it draws diverges.
    std::string source = ReadFile(std::string(VELM_SOURCE_DIR) + "/games/demo/demo.s");
    const std::string paddle = "        sys SYS_RECT, 0, [padx], PAD_Y, PAD_W, PAD_H, FG_PAD, 0\n";
    size_t at = source.find(paddle);
    ASSERT_NE(at, std::string::npos);
    source.insert(at, paddle);
    TempDir changed;
    AssembleToFile(source, changed / "MAIN.GX");
    r = RunCommand(ShellQuote(BuiltTool("velm")) + " --replay " + ShellQuote(recording) + " --save-dir " +
                   ShellQuote(dir / "changed") + " " + ShellQuote(changed.path()));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("velm: replay diverges at message "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("system calls where the recording has"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velm::test
