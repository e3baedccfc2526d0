// Input while DisplayHold is up, delivered to a real program: a gxasm handler records every
// message it receives, and only the key-text message 14 gets through the hold.
#include <gtest/gtest.h>

#include "inp_support.h"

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
