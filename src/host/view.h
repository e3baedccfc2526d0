// The view that presents the ScreenBitmap: redisplay of the DirtyRect, the drawing callback,
// RefreshScreen with DisplayHold, and PaintNotify.
#pragma once

namespace velm {

struct Host;

// Reads and empties the DirtyRect and asks the platform to redisplay it.
void FlushDirtyRect(Host& host);

}  // namespace velm
