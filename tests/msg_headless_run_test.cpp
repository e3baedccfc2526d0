// End to end: build/velm --headless runs an assembled game whose program timer ticks every 10 ms;
// at its 500th tick message it writes the count to a file in the save folder and halts. Time is
// virtual, so the run costs only the program's work.
#include <gtest/gtest.h>

#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

const char kTickCounter[] = R"(
.text
handler:
    ENTER 0, 0
    MOV.d R0, [FP + 12]
    CMP.d R0, 2
    BNE not_start
    sys SYS_TIMER, 10
    JMP done
not_start:
    CMP.d R0, 11
    BNE done
    ADD.d [ticks], 1
    MOV.d R1, [ticks]
    CMP.d R1, 500
    BNE done
    sys SYS_PRTFMT, text, "%d", 4, [ticks]
    sys SYS_FOPEN, "ticks.txt", 33538
    MOV.d [file], R14
    sys SYS_STRLEN, text
    sys SYS_FWRITE, [file], text, R14
    sys SYS_FCLOSE, [file]
    HALT
done:
    RET
.bss
ticks: .space 4
file: .space 4
text: .space 16
)";

struct RunCase {
    const char* name;
    int runMs;
    int status;
    const char* file;  // expected content of ticks.txt, nullptr when it must not exist
};

TEST(MsgHeadlessRun, TimerProgramCountsTicksWritesAndHalts) {
    const RunCase kCases[] = {
        {"enough virtual time: the program ends itself", 10000, 0, "500"},
        {"too little: the run ends first", 2000, 124, nullptr},
    };
    for (const RunCase& c : kCases) {
        TempDir game, save;
        AssembleToFile(kTickCounter, game / "MAIN.GX");
        RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --save-dir " + ShellQuote(save.path()) +
                                 " --run-ms " + std::to_string(c.runMs) + " " + ShellQuote(game.path()));
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        if (c.file) EXPECT_EQ(c.file, ReadFile(save / "ticks.txt")) << c.name;
        else EXPECT_FALSE(Exists(save / "ticks.txt")) << c.name;
        EXPECT_EQ("", r.err) << c.name << ": no alert and no log line";
    }
}

}  // namespace
}  // namespace velm::test
