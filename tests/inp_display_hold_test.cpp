// Input and the timers while DisplayHold is up, delivered to a real program: a gxasm handler
// records every message it receives; only the key-text message 14 and the music's end get
// through the hold.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "host/keyboard.h"
#include "host/timers.h"
#include "inp_support.h"
#include "msg/delivery.h"

namespace velm {
namespace {

TEST(DisplayHold, OnlyKeyTextGetsThrough) {
    test::RecordingHost r;
    r.Play("0 keydown A\n0 keyup A\n");
    EXPECT_EQ(r.Received(), (std::vector<Message>{{12, 0x41, 1, 0}, {14, 0x61, 0, 0}, {13, 0x41, 1, 0}}))
        << "without the hold every post is delivered at once";

    test::RecordingHost held;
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

namespace velm {
namespace {

// Records each message like the recorder, and raises DisplayHold (SYS_REFRESH with a pause)
// while it handles a press or release: the rest of the same event must then post nothing.
const char kHoldingRecorder[] = R"(
        .datasize 8192
main:   enter 0, 0
        mov.d R1, [count]
        lsl.d R1, 4
        mov.d [log + R1], [FP + 12]
        mov.d [log + 4 + R1], [FP + 16]
        mov.d [log + 8 + R1], [FP + 20]
        mov.d [log + 12 + R1], [FP + 24]
        add.d [count], 1
        cmp.d [FP + 12], MSG_KEYDOWN
        beq .hold
        cmp.d [FP + 12], MSG_KEYUP
        beq .hold
        ret
.hold:  sys SYS_REFRESH, 1
        ret
        .bss
count:  .space 4
log:    .space 8000
)";

TEST(DisplayHold, RaisedByTheProgramStopsTheRestOfTheEvent) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<Message> received;
        uint32_t inputState;
    } const cases[] = {
        // Both modifiers change in one event: the second change is not posted, yet kept.
        {"two modifiers at once", "", {{12, 16, 0, 0}}, kInputShift | kInputCommand},
        {"a button release posts no position after its 13", "0 mouseup left 5 5", {{13, 1, 0, 5u << 16 | 5}}, 0},
        {"a wheel event stops after the step that raised the hold", "0 wheel 0 0.5",
         {{12, 0x8003, 1, 5u << 16 | 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingHost r(kHoldingRecorder);
        r.Play("0 mousemove 5 5");  // the pointer's place for the mouse cases
        size_t before = r.Received().size();
        if (*c.script) r.Play(c.script);
        else flagsChanged(*r.t.host, kModShift | kModCommand);
        std::vector<Message> got = r.Received();
        EXPECT_EQ(std::vector<Message>(got.begin() + std::ptrdiff_t(before), got.end()), c.received);
        EXPECT_EQ(r.t.host->input.bits, c.inputState);
        EXPECT_TRUE(r.t.host->shell.displayHold);
    }
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// Neither timer posts message 11 and the main timer delivers nothing while the hold is up, but
// the music is still polled: its end stops it and message 10 is delivered at once, as any post
// made while the machine is idle under the hold.
TEST(DisplayHold, TimersDeliverNothingButTheMusicEndIsReported) {
    test::RecordingHost r;
    Host& h = *r.t.host;
    h.timers.programTimer = true;  // posts wait in the queue
    PostMessage(h, 12, 0x41, 1, 0);
    PlayMusic(h, "../MUSIC/missing.mid");  // an empty piece: it ends after one beat, 500 ms
    h.shell.displayHold = true;
    for (int tick = 1; tick <= 200; ++tick) {  // 1 s of main-timer ticks, the program timer every 50 ms
        r.t.platform.AdvanceNanos(kMainTimerNanos);
        VELMtimer(h);
        if (tick % 10 == 0) OnTimer(h);
    }
    EXPECT_FALSE(h.audio.musicPlaying);
    EXPECT_EQ(r.Received(), (std::vector<Message>{{10, 0, 0, 0}}));
    EXPECT_EQ(1u, (h.msg.tail + kQueueSlots - h.msg.head) % kQueueSlots) << "the waiting 12 stays";

    h.shell.displayHold = false;
    VELMtimer(h);
    EXPECT_EQ(r.Received().back(), (Message{12, 0x41, 1, 0})) << "the hold lowered, delivery goes on";
}

}  // namespace
}  // namespace velm
