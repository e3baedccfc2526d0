// Input while DisplayHold is up, delivered to a real program: a gxasm handler records every
// message it receives, and only the key-text message 14 gets through the hold.
#include <gtest/gtest.h>

#include "host/headless/event_script.h"
#include "inp_support.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/loader.h"

namespace velm {
namespace {

// Appends (code, p1, p2, p3) of each message to `log` and counts them in `count`.
const char kRecorder[] = R"(
        .datasize 8192
main:   enter 0, 0
        mov.d R1, [count]
        lsl.d R1, 4
        mov.d [log + R1], [FP + 12]
        mov.d [log + 4 + R1], [FP + 16]
        mov.d [log + 8 + R1], [FP + 20]
        mov.d [log + 12 + R1], [FP + 24]
        add.d [count], 1
        ret
        .bss
count:  .space 4
log:    .space 8000
)";

struct RecordingHost {
    RecordingHost() : t(game.path(), save.path()) {
        test::AssembleToFile(kRecorder, game / "MAIN.GX");
        SetUpFolders(*t.host);
        EXPECT_TRUE(LoadProgramImage(*t.host));
        Host& h = *t.host;
        h.launch.loadStage = 2;
        h.launch.hostReady = true;  // no program timer: every post is delivered at once
    }
    std::vector<Message> Received() {
        Machine& m = t.host->vm;
        uint32_t count = LoadU32(m.base + m.imageSize);
        std::vector<Message> out;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = m.base + m.imageSize + 4 + 16 * i;
            out.push_back({LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)});
        }
        return out;
    }
    void Play(const std::string& script) {
        EventScript s;
        std::string error;
        ASSERT_TRUE(ParseEventScript(script, "case", s, error)) << error;
        for (const ScriptEvent& e : s.events) PlayScriptEvent(*t.host, player, e);
    }
    test::TempDir game, save;
    test::TestHost t;
    ScriptPlayer player;
};

TEST(DisplayHold, OnlyKeyTextGetsThrough) {
    RecordingHost r;
    r.Play("0 keydown A\n0 keyup A\n");
    EXPECT_EQ(r.Received(), (std::vector<Message>{{12, 0x41, 1, 0}, {14, 0x61, 0, 0}, {13, 0x41, 1, 0}}))
        << "without the hold every post is delivered at once";

    RecordingHost held;
    held.t.host->shell.displayHold = true;
    held.Play(
        "0 keydown Shift\n0 keydown A\n0 keyup A\n0 keyup Shift\n0 keydown Control\n"
        "0 mousemove 5 5\n0 mousedown left 5 5\n0 mouseup left 5 5\n0 mousedown right 5 5\n0 wheel 0 1\n");
    EXPECT_EQ(held.Received(), (std::vector<Message>{{14, 'A', 0, 0}}));
    EXPECT_EQ(held.t.host->input.bits, kInputCommand | kInputRightButton) << "the state still follows the events";

    // A release whose press was held back still pairs with that press.
    held.t.host->shell.displayHold = false;
    held.Play("0 keydown B\n0 keyup B\n");
    EXPECT_EQ(held.Received().back(), (Message{13, 0x42, 1, 0}));
}

}  // namespace
}  // namespace velm
