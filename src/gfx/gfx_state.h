// Graphics state owned by the host: the ScreenBitmap and TextScratch host bitmaps, the
// DirtyRect, and the drawing destination and source.
#pragma once
#include <cstdint>

namespace velm {

struct DirtyRect {
    int32_t left = 30000, top = -1, right = 30000, bottom = -1;  // empty
};

struct GfxState {
    DirtyRect dirty;
};

}  // namespace velm
