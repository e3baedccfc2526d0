// velm's tools for game makers on a small program (tests/fixtures/tools_small.s): the trace of
// every instruction and system call matches a checked-in listing, --trace-from and --trace-count
// bound it, and a debugger session scripted on standard input gives a checked-in transcript.
// After an intended change, rebaseline and read the new files before committing them:
//     VELM_REBASELINE=1 build/tests/velm_tests --gtest_filter='ToolsTraceDebug.*'
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace velm {
namespace {

const std::string kFixtures = std::string(VELM_SOURCE_DIR) + "/tests/fixtures";
const std::string kGolden = std::string(VELM_SOURCE_DIR) + "/tests/golden";

// Assembles the fixture into dir/game (with its symbols; the source named as "tools_small.s").
std::string MakeGame(const test::TempDir& dir) {
    test::RunResult r = test::RunCommand("cd " + test::ShellQuote(kFixtures) + " && " +
                                         test::ShellQuote(test::BuiltTool("gxasm")) + " tools_small.s -o " +
                                         test::ShellQuote(dir / "game/MAIN.GX"));
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / "game";
}

std::string Velm(const test::TempDir& dir, const std::string& args) {
    return test::ShellQuote(test::BuiltTool("velm")) + " --headless --save-dir " + test::ShellQuote(dir / "save") +
           " " + args;
}

// Compares with a golden file, or replaces it when VELM_REBASELINE is set.
void ExpectGolden(const std::string& actual, const std::string& name) {
    const std::string path = kGolden + "/" + name;
    if (const char* r = std::getenv("VELM_REBASELINE"); r && *r) test::WriteFile(path, actual);
    const std::string want = test::ReadFile(path);
    ASSERT_FALSE(want.empty()) << path << " is missing";
    EXPECT_EQ(actual, want) << "differs from " << path;
}

TEST(ToolsTraceDebug, TraceMatchesTheListing) {
    test::TempDir dir;
    const std::string game = MakeGame(dir);
    const std::string out = dir / "run.trace";
    test::RunResult r = test::RunCommand(Velm(dir, "--trace " + test::ShellQuote(out) + " --trace-sys " +
                                                       test::ShellQuote(out) + " " + test::ShellQuote(game)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("log: counted"), std::string::npos) << r.err;
    ExpectGolden(test::ReadFile(out), "tools_small.trace");
}

TEST(ToolsTraceDebug, TraceFromAndCount) {
    test::TempDir dir;
    const std::string game = MakeGame(dir);
    for (const char* from : {"double", "0x290"}) {
        test::RunResult r = test::RunCommand(
            Velm(dir, std::string("--trace - --trace-from ") + from + " --trace-count 3 " + test::ShellQuote(game)));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << from << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("00000290 double ", 0), 0u) << r.out;
    }
    // Errors before the game starts: a label that does not exist, a bound without a trace.
    test::RunResult r = test::RunCommand(Velm(dir, "--trace - --trace-from nowhere " + test::ShellQuote(game)));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--trace-from: no label 'nowhere' in " + game + "/MAIN.GX.sym"), std::string::npos)
        << r.err;
    r = test::RunCommand(Velm(dir, "--trace-count 3 " + test::ShellQuote(game)));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--trace-from and --trace-count need --trace"), std::string::npos) << r.err;
    // Without the symbol file: plain addresses, and labels cannot be named.
    std::remove((game + "/MAIN.GX.sym").c_str());
    r = test::RunCommand(Velm(dir, "--trace - --trace-count 1 " + test::ShellQuote(game)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "00000200 enter 0, 0                       SP=0x102B8 FP=0x102B8 Flags=---\n");
    r = test::RunCommand(Velm(dir, "--trace - --trace-from double " + test::ShellQuote(game)));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(no symbol file " + game + "/MAIN.GX.sym)"), std::string::npos) << r.err;
}

TEST(ToolsTraceDebug, ScriptedDebuggerSession) {
    test::TempDir dir;
    const std::string game = MakeGame(dir);
    test::RunResult r = test::RunCommand("(" + Velm(dir, "--debug " + test::ShellQuote(game)) + " < " +
                                         test::ShellQuote(kGolden + "/tools_small.vdb.in") + ")");
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectGolden(r.out, "tools_small.vdb");

    // quit ends the run where it stopped (an instruction, or a system call before it runs).
    for (const char* script : {"quit\n", "break sys SYS_LOGSTR\ncontinue\nquit\n"}) {
        test::WriteFile(dir / "quit.in", script);
        r = test::RunCommand("(" + Velm(dir, "--debug " + test::ShellQuote(game)) + " < " +
                             test::ShellQuote(dir / "quit.in") + ")");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(vdb) quit\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("log: counted"), std::string::npos) << script << r.err;
    }
}

}  // namespace
}  // namespace velm
