// State of the host shell's window side: window geometry, the view and its presentation flags,
// and the window watchdog.
#pragma once
#include <cstdint>

namespace velm {

struct ShellState {
    bool displayHold = false;   // DisplayHold
    bool paintNotify = false;   // PaintNotify
    bool inLiveResize = false;  // InLiveResize
    bool resizePending = false; // ResizePending
    uint32_t pendingWidth = 0, pendingHeight = 0;  // PendingSize
};

}  // namespace velm
