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

// What an audio output plays: the platform asks for interleaved stereo float frames (-1..1)
// whenever it needs them, possibly on a thread of its own.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Called once with the output's rate, before the first Pull.
    virtual void Prepare(int rate) = 0;
    virtual void Pull(float* stereo, uint32_t frames) = 0;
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

    // ---- The main window: creation, geometry, full screen and presentation ----
    // Window frames are in the program's convention (origin at the bottom left of the main
    // display, y upward, the whole window including its decorations); view sizes are in points.

    // Creates the main window, not yet shown: its content area width x height points with its
    // bottom-left corner at (content.x, content.y), resizable, titled `title`. False when no
    // window can be made.
    virtual bool CreateMainWindow(const std::string& title, const Frame& content) = 0;
    // Shows the window and makes it the key window, in front of the others.
    virtual void ShowMainWindow() = 0;
    virtual bool HasMainWindow() = 0;
    // The window's frame; all zero without a window.
    virtual Frame GetWindowFrame() = 0;
    // Moves and sizes the window to `frame` and redisplays it at once.
    virtual void SetWindowFrame(const Frame& frame) = 0;
    // The content view's size in points (x and y 0); all zero without a window.
    virtual Frame GetViewFrame() = 0;
    virtual bool IsFullScreen() = 0;
    // Starts the transition into or out of desktop full screen.
    virtual void ToggleFullScreen() = 0;
    // Hands the window events that the host's own window changes caused so far to the window
    // handlers now, so that they run while the host still marks the change as its own.
    virtual void PumpWindowEvents(Host& host) = 0;
    // Shows the source rectangle `src` of the screen bitmap (RGBA bytes, top row first, `pitch`
    // bytes per row) in the rectangle `dst` of the view (points, origin at the view's top left),
    // nearest pixel, stretched without smoothing where the sizes differ. Both rectangles lie
    // inside their bitmap and view.
    virtual void PresentRect(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst) = 0;
    // Blocks the machine's thread for `micros` microseconds (RefreshScreen's pause); the
    // headless platform moves its virtual clock instead.
    virtual void SleepMicros(uint32_t micros) = 0;

    // ---- Audio output ----
    // Opens the one audio output and starts pulling `source`; returns its rate in frames per
    // second, or 0 when there is no output (the platform has logged why, or has none at all).
    virtual int OpenAudioOutput(AudioSource& source) { return 0; }
    // Stops pulling and closes the output; `source` is not called again.
    virtual void CloseAudioOutput() {}
};

}  // namespace velm
