// Input end to end: build/velm runs a recording game program headless and an event script plays
// keys, text, the mouse and the wheel into it; the messages the program received, written when
// the script's quit asks it, are checked against the sequence the handlers must post.
#include <gtest/gtest.h>

#include "inp_support.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm {
namespace {

TEST(InputEndToEnd, ScriptedEventsReachTheProgram) {
    test::TempDir game, save;
    test::AssembleToFile(test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s"),
                         game / "MAIN.GX");
    test::WriteFile(game / "events.txt",
                    "100 keydown Shift\n"
                    "110 keydown A\n"
                    "120 keyup A\n"
                    "130 keyup Shift\n"
                    "140 keydown Quote \"\"   # dead key\n"
                    "150 keydown E \"\\xC3\\xA9\"\n"
                    "160 keyup E\n"
                    "200 mousemove 50 60\n"
                    "210 mousedown left 10 11\n"
                    "220 mouseup left 10 11\n"
                    "300 wheel 0 -0.25\n"
                    "400 quit\n");
    test::RunResult r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) + " --headless --run-ms 5000 --events " +
                                         test::ShellQuote(game / "events.txt") + " --save-dir " +
                                         test::ShellQuote(save.path()) + " " + test::ShellQuote(game.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    uint32_t pos = 11u << 16 | 10;
    EXPECT_EQ(test::ReadMessageLog(save / "input.log"), (std::vector<Message>{
                                               {12, 16, 0, 0},
                                               {12, 0x41, 1, 0},
                                               {14, 'A', 0, 0},
                                               {13, 0x41, 1, 0},
                                               {13, 16, 0, 0},
                                               {12, 0x45, 1, 0},
                                               {14, 0xA9C3, 0, 0},
                                               {13, 0x45, 1, 0},
                                               {15, 50, 60, 0},
                                               {12, 1, 1, pos},
                                               {13, 1, 0, pos},
                                               {15, 10, 11, 0},
                                               {12, 0x8003, 0xFFFFFFFF, pos},
                                               {12, 0x8003, 0xFFFFFFFF, pos},
                                           }));
}

}  // namespace
}  // namespace velm
