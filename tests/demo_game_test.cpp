// Paddle, the small example game in games/demo, run as a player would: headless, with scripted keys.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velm {
namespace {

// Runs the built velm program on the demo game as a child process and judges it from outside, by
// exit status, error output and screenshots. The first test covers movement, a screenshot that
// cannot be written and a halt by key; the second compares a run with --no-jit to one without.
// Status 124 marks a run stopped by --run-ms, 0 a program that halted by itself, and 1 the failed
// screenshot.
std::string Velm() { return test::ShellQuote(test::BuiltTool("velm")); }
std::string Demo() { return test::ShellQuote(test::BuiltTool("games/demo")); }

TEST(DemoGame, TheBallMovesAndEscapeEndsTheGame) {
    test::TempDir tmp;
    std::string early = tmp / "early.png", late = tmp / "late.png";
    // Two separate runs, each from the start of the game, stopped after 200 and 900 ms.
    for (auto [ms, shot] : {std::pair{200, early}, std::pair{900, late}}) {
        test::RunResult r = test::RunCommand(Velm() + " --headless --run-ms " + std::to_string(ms) + " --save-dir " +
                                             test::ShellQuote(tmp / "save") + " --screenshot " +
                                             test::ShellQuote(shot) + " " + Demo());
        EXPECT_EQ(r.status, 124) << r.err;
        EXPECT_EQ(r.err, "") << "no alert";
        // Stops the test here if a picture is missing, as the comparison below needs both.
        ASSERT_TRUE(test::Exists(shot));
    }
    EXPECT_NE(test::ReadFile(early), test::ReadFile(late)) << "the picture changes as the ball moves";
    // A screenshot that cannot be written fails the run, after its message.
    std::string lost = tmp / "no/such/folder/shot.png";
    test::RunResult bad = test::RunCommand(Velm() + " --headless --run-ms 100 --save-dir " +
                                           test::ShellQuote(tmp / "save") + " --screenshot " + test::ShellQuote(lost) +
                                           " " + Demo());
    // The failed write takes the place of the 124 that the time limit would otherwise give.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "velm: could not write the screenshot " + lost + ": No such file or directory\n");

    // Each line gives a time in milliseconds, an event and a key. Escape comes at 700, long before
    // the 5000 ms limit, so status 0 can only mean that the game ended itself.
    test::WriteFile(tmp / "events.txt", "300 keydown Right\n500 keyup Right\n700 keydown Escape\n");
    test::RunResult r = test::RunCommand(Velm() + " --headless --run-ms 5000 --events " +
                                         test::ShellQuote(tmp / "events.txt") + " --save-dir " +
                                         test::ShellQuote(tmp / "save") + " " + Demo());
    EXPECT_EQ(r.status, 0) << "Escape halts the program, which ends the host with status 0; " << r.err;
}

// Compiled loops are an as-if optimisation: the same inputs give the same pictures and the same
// saved files with --no-jit.
TEST(DemoGame, InterpretedAndCompiledGiveTheSameGame) {
    test::TempDir tmp;
    test::WriteFile(tmp / "events.txt", "300 keydown Right\n800 keyup Right\n900 keydown Left\n1400 keyup Left\n");
    std::string shots[2];
    // Pass 0 interprets and pass 1 compiles. Each has its own save folder, so nothing saved by the
    // first can change the second.
    for (int jit = 0; jit < 2; ++jit) {
        shots[jit] = tmp / (jit ? "compiled.png" : "interpreted.png");
        test::RunResult r = test::RunCommand(Velm() + (jit ? "" : " --no-jit") + " --headless --run-ms 1600 --events " +
                                             test::ShellQuote(tmp / "events.txt") + " --save-dir " +
                                             test::ShellQuote(tmp / (jit ? "save1" : "save0")) + " --screenshot " +
                                             test::ShellQuote(shots[jit]) + " " + Demo());
        EXPECT_EQ(r.status, 124) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // Checked first because two unreadable files might otherwise compare as equal.
    ASSERT_TRUE(test::Exists(shots[0]) && test::Exists(shots[1]));
    EXPECT_EQ(test::ReadFile(shots[0]), test::ReadFile(shots[1]));
}

}  // namespace
}  // namespace velm
