// Alerts of the windowed host also reach standard error: build/velm runs on a virtual X server
// (Xvfb) started and stopped here, with a game folder that holds no MAIN.GX. While the alert
// waits for its button, the terminal already shows the alert line. (The log line naming the
// paths tried follows once the alert is dismissed; the loader's tests check it headless.) The
// alert's window is titled with the game's name.
// Skips, saying why, when Xvfb is missing.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/xvfb.h"

namespace velm {
namespace {

using test::Child;
using test::Clock;
using test::kPatience;
using test::Nap;

TEST(WinAlertXvfb, AnAlertInTheWindowIsAlsoPrintedOnStandardError) {
    if (test::RunCommand("command -v /usr/bin/Xvfb").status != 0)
        GTEST_SKIP() << "Xvfb is not installed: no real-window alert test";
    test::TempDir dir;
    test::Xvfb xvfb(dir);
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    test::WriteFile(dir / "Empty/readme.txt", "no program here");
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", dir / "Empty"},
               {"DISPLAY=" + xvfb.display(), "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    const std::string want = "alert: MAIN.GX file not found\n";
    bool shown = false;
    int status = 0;
    for (auto end = Clock::now() + kPatience; Clock::now() < end && !shown && !velm.Exited(status); Nap())
        shown = test::ReadFile(dir / "velm.log").find(want) != std::string::npos;
    EXPECT_TRUE(shown) << test::ReadFile(dir / "velm.log");
    // The program could not be loaded, so no main window was made: the alert's own window
    // carries the game's name as its title, as the main window would have.
    if (test::RunCommand("command -v xwininfo").status == 0) {
        bool titled = false;
        std::string tree;
        for (auto end = Clock::now() + kPatience; Clock::now() < end && !titled && !velm.Exited(status); Nap()) {
            tree = test::RunCommand("xwininfo -display " + xvfb.display() + " -root -tree").out;
            titled = tree.find("\"Empty\"") != std::string::npos;
        }
        EXPECT_TRUE(titled) << tree;
    }
    // The alert still waits for its button: the child is killed when it goes out of scope.
}

}  // namespace
}  // namespace velm
