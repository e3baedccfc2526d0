// Mouse and wheel input: the button, movement and wheel handlers, which keep the button bits of
// InputState and post messages 12, 13 and 15 with positions in screen-bitmap coordinates.
// Every front end (the window, headless event scripts, tests) hands them the same records.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

// One mouse event. The location is in the view's own coordinates: origin at its bottom-left
// corner, y growing upward, in points, fractions as the window system reports them. The view
// fills the window's content area, so this is also the event's location in the window.
struct MouseEvent {
    double x = 0, y = 0;
    double viewHeight = 0;          // the view's current frame height
    int32_t clickCount = 1;         // presses only; below 1 the press is ignored
    int32_t buttonNumber = 0;       // the platform's index of the button: 0 left, 1 right, 2 middle, ...
    double deltaX = 0, deltaY = 0;  // wheel only: scroll amounts, deltaY > 0 up, deltaX > 0 left
};

// Screen-bitmap coordinates of an event: x = trunc(px), y = trunc(H) - trunc(py), each
// truncation giving 0 for a negative value, as unsigned 32-bit integers (a point above the view
// wraps below 0).
struct MousePoint {
    uint32_t x = 0, y = 0;
};
MousePoint ScreenPointOf(const MouseEvent& event);
// pos: y in the upper and x in the lower 16 bits.
inline uint32_t PackPos(uint32_t x, uint32_t y) { return (y << 16) | x; }

// Button codes (p1 of 12 and 13) and InputState bits by button number.
struct MouseButton {
    uint32_t code;
    uint32_t bit;
};
MouseButton MouseButtonOf(int32_t buttonNumber);

// The handlers, named after the window system's callbacks.
void mouseDown(Host& host, const MouseEvent& event);
void mouseUp(Host& host, const MouseEvent& event);
void rightMouseDown(Host& host, const MouseEvent& event);
void rightMouseUp(Host& host, const MouseEvent& event);
void otherMouseDown(Host& host, const MouseEvent& event);
void otherMouseUp(Host& host, const MouseEvent& event);
void mouseMoved(Host& host, const MouseEvent& event);
void mouseDragged(Host& host, const MouseEvent& event);
void rightMouseDragged(Host& host, const MouseEvent& event);
void otherMouseDragged(Host& host, const MouseEvent& event);
void scrollWheel(Host& host, const MouseEvent& event);

// Routing by the event's button number (0 left, 1 right, others), for front ends whose events
// name the button instead of coming through one callback per button.
void MouseButtonPressed(Host& host, const MouseEvent& event);
void MouseButtonReleased(Host& host, const MouseEvent& event);
// A movement, as a drag when buttons are held (InputState's button bits).
void MouseMovedTo(Host& host, const MouseEvent& event);
// True when a movement would be reported now: no delivery runs, no message waits and the display
// is not held. Otherwise a movement is dropped.
bool PointerMovesReported(const Host& host);

}  // namespace velm
