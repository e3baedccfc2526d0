// State of the host shell's window side: window geometry, the view and its presentation flags,
// and the window watchdog.
#pragma once
#include <cstdint>

namespace velm {

// RequestedGeometry: the window frame the program last asked for with SYS_SETWINDOW; the launch
// posts its size and position once messages 1 and 2 have run.
struct RequestedGeometry {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool fullScreen = false;
};

struct ShellState {
    bool displayHold = false;   // DisplayHold
    bool paintNotify = false;   // PaintNotify
    bool inLiveResize = false;  // InLiveResize
    bool resizePending = false; // ResizePending
    uint32_t pendingWidth = 0, pendingHeight = 0;  // PendingSize
    RequestedGeometry requestedGeometry;  // RequestedGeometry
};

}  // namespace velm
