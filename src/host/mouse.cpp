// Mouse and wheel input: positions in screen-bitmap coordinates, the button bits of InputState,
// the idle-only posting of moves and the wheel's steps. Messages go out through PostMessage.
#include "host/mouse.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"

namespace velm {

namespace {

constexpr uint32_t kMsgButtonDown = uint32_t(MsgCode::MSG_KEYDOWN);
constexpr uint32_t kMsgButtonUp = uint32_t(MsgCode::MSG_KEYUP);
constexpr uint32_t kMsgMousePos = uint32_t(MsgCode::MSG_MOUSE);
constexpr uint32_t kWheelVertical = 0x8003;
constexpr uint32_t kWheelHorizontal = 0x8004;
constexpr int64_t kMaxWheelSteps = 7;   // per event and direction
constexpr double kWheelScale = 10.0;    // one step per tenth of the scroll amount

bool HoldDisplay(const Host& host) { return host.shell.displayHold; }

// trunc(v) as unsigned 32 bits, 0 for a negative value (and for NaN), saturating above.
uint32_t TruncUnsigned(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

// trunc(v) as signed 32 bits, saturating at both ends (0 for NaN).
int32_t TruncSigned(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

void Press(Host& host, const MouseEvent& event, MouseButton button) {
    if (event.clickCount < 1) return;
    MousePoint p = ScreenPointOf(event);
    host.input.bits |= button.bit;
    if (!HoldDisplay(host)) PostMessage(host, kMsgButtonDown, button.code, host.input.bits, PackPos(p.x, p.y));
}

// `viewPoint`: the left button reports the view position in its 15; the others compute it
// again from the window location as trunc(lx), trunc(H - ly).
void Release(Host& host, const MouseEvent& event, MouseButton button, bool viewPoint) {
    MousePoint p = ScreenPointOf(event);
    host.input.bits &= ~button.bit;
    if (!HoldDisplay(host)) PostMessage(host, kMsgButtonUp, button.code, host.input.bits, PackPos(p.x, p.y));
    if (HoldDisplay(host)) return;
    MousePoint q = viewPoint ? p : MousePoint{TruncUnsigned(event.x), TruncUnsigned(event.viewHeight - event.y)};
    PostMessage(host, kMsgMousePos, q.x, q.y, host.input.bits);
}

// Moves reach the program only while it is idle and nothing waits, so at most one 15 waits and
// a busy program is never flooded; a dropped move is reported by the next one.
void Moved(Host& host, const MouseEvent& event) {
    MousePoint p = ScreenPointOf(event);
    if (PointerMovesReported(host)) PostMessage(host, kMsgMousePos, p.x, p.y, host.input.bits);
}

void WheelSteps(Host& host, double delta, uint32_t code, uint32_t pos) {
    int64_t d = TruncSigned(delta * kWheelScale);
    if (d == 0) return;
    uint32_t step = d > 0 ? 1u : 0xFFFFFFFFu;
    int64_t n = std::min(d > 0 ? d : -d, kMaxWheelSteps);
    for (int64_t i = 0; i < n; ++i)
        if (!HoldDisplay(host)) PostMessage(host, kMsgButtonDown, code, step, pos);
}

}  // namespace

bool PointerMovesReported(const Host& host) {
    return !host.msg.inGX && host.msg.head == host.msg.tail && !HoldDisplay(host);
}

MousePoint ScreenPointOf(const MouseEvent& event) {
    return {TruncUnsigned(event.x), TruncUnsigned(event.viewHeight) - TruncUnsigned(event.y)};
}

MouseButton MouseButtonOf(int32_t buttonNumber) {
    switch (buttonNumber) {
    case 0: return {1, kInputLeftButton};
    case 1: return {2, kInputRightButton};
    case 2: return {4, kInputButton2};
    case 3: return {0x8001, kInputButton3};
    default: return {0x8002, kInputButton4};
    }
}

void mouseDown(Host& host, const MouseEvent& event) { Press(host, event, MouseButtonOf(0)); }
void mouseUp(Host& host, const MouseEvent& event) { Release(host, event, MouseButtonOf(0), true); }
void rightMouseDown(Host& host, const MouseEvent& event) { Press(host, event, MouseButtonOf(1)); }
void rightMouseUp(Host& host, const MouseEvent& event) { Release(host, event, MouseButtonOf(1), false); }
// The other buttons are told apart by number: 2 the middle one, 3, then all higher ones alike.
void otherMouseDown(Host& host, const MouseEvent& event) {
    Press(host, event, MouseButtonOf(std::max(event.buttonNumber, 2)));
}
void otherMouseUp(Host& host, const MouseEvent& event) {
    Release(host, event, MouseButtonOf(std::max(event.buttonNumber, 2)), false);
}
void mouseMoved(Host& host, const MouseEvent& event) { Moved(host, event); }
void mouseDragged(Host& host, const MouseEvent& event) { Moved(host, event); }
void rightMouseDragged(Host& host, const MouseEvent& event) { Moved(host, event); }
void otherMouseDragged(Host& host, const MouseEvent& event) { Moved(host, event); }

void scrollWheel(Host& host, const MouseEvent& event) {
    // The wheel's position is signed, without the clamp at 0.
    int32_t x = TruncSigned(event.x);
    uint32_t y = uint32_t(TruncSigned(event.viewHeight)) - uint32_t(TruncSigned(event.y));
    uint32_t pos = PackPos(uint32_t(x), y);
    WheelSteps(host, event.deltaY, kWheelVertical, pos);
    WheelSteps(host, event.deltaX, kWheelHorizontal, pos);
}

void MouseButtonPressed(Host& host, const MouseEvent& event) {
    if (event.buttonNumber == 0) mouseDown(host, event);
    else if (event.buttonNumber == 1) rightMouseDown(host, event);
    else otherMouseDown(host, event);
}

void MouseButtonReleased(Host& host, const MouseEvent& event) {
    if (event.buttonNumber == 0) mouseUp(host, event);
    else if (event.buttonNumber == 1) rightMouseUp(host, event);
    else otherMouseUp(host, event);
}

void MouseMovedTo(Host& host, const MouseEvent& event) {
    uint32_t held = host.input.bits;
    if (held & kInputLeftButton) mouseDragged(host, event);
    else if (held & kInputRightButton) rightMouseDragged(host, event);
    else if (held & (kInputButton2 | kInputButton3 | kInputButton4)) otherMouseDragged(host, event);
    else mouseMoved(host, event);
}

}  // namespace velm
