// The one interface through which the core reaches the outside world: alerts, the system log,
// clocks, the clipboard, URLs, the cursor, the window, the displays, redisplay and audio.
// Every method speaks the core's terms (milliseconds, rectangles of the screen bitmap, frames
// in bottom-left coordinates). Two implementations: host/headless and host/sdl.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velm {

struct Host;

// A rectangle in integer points. For window frames and displays the origin is the bottom left
// of the main display and y grows upward, as the program sees them.
struct Frame {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct LocalDateTime {
    int year = 1970, month = 1, day = 1;        // month 1..12
    int hour = 0, minute = 0, second = 0;
    int weekday = 4;                            // 0 = Sunday
};

// What the window system tells the core about the displays.
struct DisplayInfo {
    Frame bounds;          // full extent of this display
    Frame visible;         // usable area (without menu bar / task bar)
    double scale = 1.0;    // device pixels per point
};

class Platform {
public:
    virtual ~Platform() = default;

    // True for the headless platform: no window, no audio device, a virtual clock.
    virtual bool IsHeadless() const = 0;

    // A modal alert with the one button "Sigh"; returns when dismissed.
    virtual void ShowAlert(const std::string& text) = 0;
    // One line to the system log.
    virtual void SystemLog(const std::string& line) = 0;

    // Monotonic time in nanoseconds since an arbitrary start.
    virtual uint64_t MonotonicNanos() = 0;
    virtual LocalDateTime LocalTime() = 0;

    // Clipboard text (UTF-8).
    virtual std::string GetClipboardText() = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    // Opens an address in the user's browser or mail program; the caller has vetted the scheme.
    virtual bool OpenURL(const std::string& url) = 0;

    // Cursor shapes as the program numbers them; the platform maps them to its own.
    virtual void SetCursorShape(int shape) = 0;

    // Window operations. The headless platform keeps a virtual window.
    virtual void SetWindowTitle(const std::string& title) = 0;
    virtual std::vector<DisplayInfo> Displays() = 0;

    // Asks for the rectangle (screen-bitmap pixels, top-left origin) to be shown on screen.
    virtual void InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

    // The run loop's wait: returns once the platform clock reaches deadlineNanos or earlier when
    // input arrived, after handing every input event to the host's handlers (keyDown, ...).
    // The headless platform moves its virtual clock to the deadline, delivering scripted events
    // at their own times on the way.
    virtual void PumpEvents(Host& host, uint64_t deadlineNanos) = 0;
};

}  // namespace velm
