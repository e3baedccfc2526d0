// The player's settings file: each key and its values, the warnings for bad lines (one per line,
// naming the file and the line, the other lines still read), and the command line winning.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/settings.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm {
namespace {

TEST(PlayerSettings, EveryKeyIsRead) {
    std::vector<std::string> warnings;
    PlayerSettings s = ParseSettings(
        "# my settings\n\n  zoom = 3\nhost-keys=off\nfullscreen = yes  \naudio = off\r\n"
        "soundfont = ~/sf2/General User.sf2\n",
        "velm.conf", "/home/pat", warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    HostOptions o;
    ApplySettings(s, o);
    EXPECT_EQ(o.zoom, 3);
    EXPECT_FALSE(o.hostKeys);
    EXPECT_TRUE(o.fullScreen);
    EXPECT_FALSE(o.audio);
    EXPECT_EQ(o.soundfont, "/home/pat/sf2/General User.sf2");
}

struct BadLine {
    const char* line;
    const char* warning;
};

const BadLine kBadLines[] = {
    {"zoom = 5", "conf:2: zoom must be 1, 2, 3 or 4, not \"5\""},
    {"zoom = 2x", "conf:2: zoom must be 1, 2, 3 or 4, not \"2x\""},
    {"audio = maybe", "conf:2: audio must be on or off, not \"maybe\""},
    {"fullscreen", "conf:2: expected key = value, not \"fullscreen\""},
    {"soundfont =", "conf:2: soundfont needs a file name"},
    {"zom = 2", "conf:2: unknown setting \"zom\""},
};

TEST(PlayerSettings, ABadLineIsOneWarningAndTheRestCounts) {
    for (const BadLine& c : kBadLines) {
        std::vector<std::string> warnings;
        PlayerSettings s = ParseSettings(std::string("zoom = 2\n") + c.line + "\nhost-keys = off\n", "conf", "",
                                         warnings);
        ASSERT_EQ(warnings.size(), 1u) << c.line;
        EXPECT_EQ(warnings[0], c.warning);
        EXPECT_EQ(s.zoom.value_or(0), 2) << c.line;  // a bad zoom line leaves the good one before it
        EXPECT_EQ(s.hostKeys, std::optional<bool>(false)) << c.line;
    }
}

TEST(PlayerSettings, CommandLineWinsAndAMissingFileIsNoWarning) {
    std::vector<std::string> warnings;
    PlayerSettings file = ParseSettings("zoom = 3\nfullscreen = on\n", "conf", "", warnings);
    PlayerSettings given;
    given.zoom = 1;
    HostOptions o;
    ApplySettings(MergeSettings(file, given), o);
    EXPECT_EQ(o.zoom, 1);
    EXPECT_TRUE(o.fullScreen);

    test::TempDir dir;
    EXPECT_FALSE(LoadSettingsFile(dir / "velm.conf", warnings).zoom);
    EXPECT_TRUE(warnings.empty());
}

// The host with a settings file: a bad line warns and the host still starts and runs the game.
TEST(PlayerSettings, HostStartsDespiteABadSettingsFile) {
    test::TempDir dir;
    test::WriteFile(dir / "config/velm/velm.conf", "zoom = 9\n");
    test::RunResult r = test::RunCommand("XDG_CONFIG_HOME=" + dir / "config" + " " + test::BuiltTool("velm") +
                                         " --headless --run-ms 100 " + VELM_BUILD_DIR + "/games/demo");
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_NE(r.err.find("velm: " + dir / "config/velm/velm.conf" + ":1: zoom must be 1, 2, 3 or 4, not \"9\""),
              std::string::npos)
        << r.err;
}

// Full screen at start: the game's first report of full screen (message 9, mode 2) ends it.
TEST(PlayerSettings, FullScreenAtStart) {
    test::TempDir dir;
    test::WriteFile(dir / "game/MAIN.GX", test::AssembleOrDie("main: enter 0, 0\n cmp.d [FP + 12], MSG_VIEWSIZE\n"
                                                             " bne .done\n cmp.d [FP + 24], 2\n bne .done\n halt\n"
                                                             ".done: ret\n"));
    for (bool fullScreen : {true, false}) {
        test::RunResult r =
            test::RunCommand("XDG_CONFIG_HOME=" + dir / "config" + " " + test::BuiltTool("velm") +
                             " --headless --run-ms 1000 --save-dir " + dir / "save" +
                             (fullScreen ? " --fullscreen " : " ") + dir / "game");
        EXPECT_EQ(r.status, fullScreen ? 0 : 124) << r.err;
    }
}

}  // namespace
}  // namespace velm
