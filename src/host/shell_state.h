// State of the host shell's window side: window geometry, the view and its presentation flags,
// the tasks the view hands to the main loop, and the quit handshake.
#pragma once
#include <cstdint>
#include <string>

namespace velm {

// A window geometry as the program reads and sets it: frame x, y, width, height (bottom-left
// origin, decorations included, negative values read as 0) and the full-screen flag.
struct WindowGeometry {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t fullScreen = 0;
};

// RequestedGeometry: the geometry SetWindowGeometry applies; the launch posts its size and
// position once messages 1 and 2 have run.
using RequestedGeometry = WindowGeometry;

struct ShellState {
    bool displayHold = false;                      // DisplayHold
    bool paintNotify = false;                      // PaintNotify
    bool inLiveResize = false;                     // InLiveResize
    bool resizePending = false;                    // ResizePending
    uint32_t pendingWidth = 0, pendingHeight = 0;  // PendingSize

    // Window geometry.
    bool viewCreated = false;          // the window and its view exist (launch step "create the view")
    bool isFullScreen = false;         // IsFullScreen: the window's full-screen state as last read
    bool fullScreenPhase = false;      // FullScreenPhase: from entering full screen until it is left
    WindowGeometry savedWindowFrame;   // SavedWindowFrame (fullScreen unused)
    WindowGeometry requestedGeometry;  // RequestedGeometry
    WindowGeometry lastGeometry;       // LastGeometry
    bool settingFrame = false;         // SettingFrame: the host itself is changing the frame
    bool inFrameChange = false;        // InFrameChange
    bool titleChanging = false;        // TitleChanging
    uint16_t lastFrameWidth = 0, lastFrameHeight = 0;  // LastFrameSize
    uint32_t viewWidth = 1100, viewHeight = 600;       // ViewWidth, ViewHeight
    int zoom = 1;                      // the player's zoom (host/zoom.h), never seen by the game

    // The redisplay FlushDirtyRect asked for, a rectangle of the view (points, origin at the
    // bottom left, x0 < x1 and y0 < y1 when set), shown by the run loop at the display's next
    // refresh, never inside a delivery.
    bool redisplayPending = false;
    double redisplayX0 = 0, redisplayY0 = 0, redisplayX1 = 0, redisplayY1 = 0;

    // Work the view hands to the main loop, run by RunViewTasks before the loop next waits.
    bool refreshTaskPending = false;  // RefreshScreen(0): hold, flush, release the hold
    bool titleTaskPending = false;    // SetWindowTitle: show pendingTitle
    std::string pendingTitle;

    // The quit handshake: a close request that arrived while a delivery ran waits here until
    // the machine is idle again (message 3 is never delivered inside a delivery).
    bool closeRequestPending = false;
};

}  // namespace velm
