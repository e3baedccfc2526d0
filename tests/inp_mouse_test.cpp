// Mouse and wheel input: positions, button codes and InputState bits in messages 12, 13 and 15,
// the click-count rule, moves posted only to an idle program with an empty queue, and wheel
// steps from precise scroll amounts.
#include <gtest/gtest.h>

#include <functional>

#include "host/headless/event_script.h"
#include "host/keyboard.h"
#include "host/mouse.h"
#include "inp_support.h"
#include "msg/delivery.h"

namespace velm {
namespace {

// A point of the view in its own coordinates (origin bottom left), in a view 600 high.
MouseEvent At(double x, double y, int32_t button = 0) {
    MouseEvent e;
    e.x = x;
    e.y = y;
    e.viewHeight = 600;
    e.buttonNumber = button;
    return e;
}

MouseEvent Wheel(double x, double y, double deltaX, double deltaY) {
    MouseEvent e = At(x, y);
    e.deltaX = deltaX;
    e.deltaY = deltaY;
    return e;
}

using Step = std::function<void(Host&)>;

struct MouseCase {
    const char* what;
    std::vector<Step> steps;  // the program takes what each step posted before the next
    std::vector<Message> posted;
    uint32_t inputState;
};

constexpr uint32_t kClickPos = 11u << 16 | 10;  // (10.5, 589.7) in a view 600 high: x 10, y 11

std::vector<MouseCase> MouseCases() {
    auto down = [](MouseEvent e) { return [e](Host& h) { MouseButtonPressed(h, e); }; };
    auto up = [](MouseEvent e) { return [e](Host& h) { MouseButtonReleased(h, e); }; };
    auto move = [](MouseEvent e) { return [e](Host& h) { MouseMovedTo(h, e); }; };
    auto wheel = [](MouseEvent e) { return [e](Host& h) { scrollWheel(h, e); }; };
    auto mods = [](uint32_t m) { return [m](Host& h) { flagsChanged(h, m); }; };
    MouseEvent noClick = At(5, 5);
    noClick.clickCount = 0;
    return {
        {"a left click",
         {down(At(10.5, 589.7)), up(At(10.5, 589.7))},
         {{12, 1, 0x01, kClickPos}, {13, 1, 0, kClickPos}, {15, 10, 11, 0}},
         0},
        // The right button's 15 is computed from trunc(H - y), which rounds the other way.
        {"a right click with Shift held",
         {mods(kModShift), down(At(10.5, 589.7, 1)), up(At(10.5, 589.7, 1))},
         {{12, 16, 0, 0}, {12, 2, 0x06, kClickPos}, {13, 2, 0x04, kClickPos}, {15, 10, 10, 0x04}},
         kInputShift},
        {"the middle button", {down(At(10, 10, 2)), up(At(10, 10, 2))},
         {{12, 4, 0x10, 590u << 16 | 10}, {13, 4, 0, 590u << 16 | 10}, {15, 10, 590, 0}}, 0},
        {"button number 3", {down(At(10, 10, 3)), up(At(10, 10, 3))},
         {{12, 0x8001, 0x20, 590u << 16 | 10}, {13, 0x8001, 0, 590u << 16 | 10}, {15, 10, 590, 0}}, 0},
        {"buttons 4 and up share one code", {down(At(10, 10, 4)), down(At(10, 10, 7)), up(At(10, 10, 7))},
         {{12, 0x8002, 0x40, 590u << 16 | 10}, {12, 0x8002, 0x40, 590u << 16 | 10},
          {13, 0x8002, 0, 590u << 16 | 10}, {15, 10, 590, 0}}, 0},
        {"two buttons held", {down(At(1, 599)), down(At(1, 599, 1)), up(At(1, 599))},
         {{12, 1, 0x01, 1u << 16 | 1}, {12, 2, 0x03, 1u << 16 | 1}, {13, 1, 0x02, 1u << 16 | 1}, {15, 1, 1, 0x02}},
         kInputRightButton},
        {"a drag off the left edge and above the top",
         {down(At(5, 300)), move(At(-20.5, 300)), move(At(5, 601.5))},
         {{12, 1, 0x01, 300u << 16 | 5}, {15, 0, 300, 0x01}, {15, 5, 0xFFFFFFFF, 0x01}},
         kInputLeftButton},
        {"a press with click count 0 posts nothing and sets no bit", {down(noClick)}, {}, 0},
        {"a trackpad scroll of 0.35 is 3 steps", {wheel(Wheel(100, 500, 0, 0.35))},
         std::vector<Message>(3, Message{12, 0x8003, 1, 100u << 16 | 100}), 0},
        {"a scroll of -2.0 is 7 steps, not 20", {wheel(Wheel(100, 500, 0, -2.0))},
         std::vector<Message>(7, Message{12, 0x8003, 0xFFFFFFFF, 100u << 16 | 100}), 0},
        {"below a tenth there is no step", {wheel(Wheel(100, 500, 0.09, -0.09))}, {}, 0},
        {"vertical steps come before horizontal ones", {wheel(Wheel(0, 600, 0.2, 0.1))},
         {{12, 0x8003, 1, 0}, {12, 0x8004, 1, 0}, {12, 0x8004, 1, 0}}, 0},
    };
}

TEST(Mouse, ButtonsMovesAndWheel) {
    for (const MouseCase& c : MouseCases()) {
        SCOPED_TRACE(c.what);
        test::InputHost h;
        std::vector<Message> posted;
        for (const Step& step : c.steps) {
            step(h.host);
            for (const Message& m : h.Drain()) posted.push_back(m);
        }
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(h.host.input.bits, c.inputState);
    }
}

// Moves reach only an idle program whose queue is empty; the next move reports the position.
TEST(Mouse, MovesWaitForAnIdleProgramWithNothingQueued) {
    test::InputHost h;
    PostMessage(h.host, 11, 0, 0, 0);
    mouseMoved(h.host, At(10, 10));
    EXPECT_EQ(h.Drain(), (std::vector<Message>{{11, 0, 0, 0}})) << "a message waits";
    h.host.msg.inGX = true;
    mouseMoved(h.host, At(20, 20));
    EXPECT_EQ(h.Drain(), std::vector<Message>{}) << "the machine is running";
    h.host.msg.inGX = false;
    mouseMoved(h.host, At(30, 30));
    EXPECT_EQ(h.Drain(), (std::vector<Message>{{15, 30, 570, 0}}));
}

// The same events through an event script, whose positions are the program's (top-left origin).
TEST(Mouse, ScriptedClickAndWheel) {
    test::InputHost h;
    EventScript s;
    std::string error;
    ASSERT_TRUE(ParseEventScript("0 mousedown left 10 11\n0 mouseup left 10 11\n0 wheel 0 0.35\n", "e", s, error));
    ScriptPlayer player;
    std::vector<Message> posted;
    for (const ScriptEvent& e : s.events) {
        PlayScriptEvent(h.host, h.platform, player, e);
        for (const Message& m : h.Drain()) posted.push_back(m);
    }
    uint32_t pos = 11u << 16 | 10;
    EXPECT_EQ(posted, (std::vector<Message>{{12, 1, 1, pos}, {13, 1, 0, pos}, {15, 10, 11, 0}, {12, 0x8003, 1, pos},
                                            {12, 0x8003, 1, pos}, {12, 0x8003, 1, pos}}));
}

}  // namespace
}  // namespace velm
