// Lines (with the LinePattern), point lists, rectangles, ellipses and the HSV square. Each
// operation selects its destination itself, honours its clip rectangle, and marks the DirtyRect
// when it drew into the ScreenBitmap.
#pragma once
#include <cstdint>

#include "vm/control_block.h"

namespace velm {

struct Host;

// Returns the previous LinePattern.
uint32_t SetLinePattern(Host& host, uint32_t pattern);
void DrawLine(Host& host, uint32_t hBM, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// `points` is the VmAddr of `count` pairs of words (x, y); a count below 2 reads nothing, and a
// list not wholly inside MachineMemory draws nothing.
void DrawPolyline(Host& host, uint32_t hBM, VmAddr points, int32_t count, uint32_t colour);
void DrawRect(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t fill, uint32_t frame);
void DrawEllipse(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t fill,
                 uint32_t frame);
void DrawHSVSquare(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t hue);

}  // namespace velm
