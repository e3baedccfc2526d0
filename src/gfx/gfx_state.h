// Graphics state owned by the host: the ScreenBitmap and TextScratch host bitmaps, the
// DirtyRect, the drawing destination and source (hDST, hSRC and their views), the LinePattern,
// and the display sizes measured at screen set-up.
#pragma once
#include <cstdint>

#include "gfx/bitmap.h"
#include "gfx/text.h"

namespace velm {

// True when this build has AVX2 row kernels and the processor can run them.
bool ProcessorCanRunAVX2Rows();

struct GfxState {
    HostBitmap screen;       // ScreenBitmap, hBM 0
    HostBitmap textScratch;  // TextScratch, hBM 0xFFFFFFFE
    DirtyRect dirty;

    int64_t hDST = kNoView;
    int64_t hSRC = kNoView;
    PixelView dstView;  // DstView
    PixelView srcView;  // SrcView

    uint32_t linePattern = 0xFFFFFFFF;  // LinePattern: solid

    TextState text;  // FontCache and fonts

    // Measured by InitScreen.
    int32_t displayExtentWidth = 0, displayExtentHeight = 0;  // DisplayExtent
    uint32_t screenBitmapWidth = 0, screenBitmapHeight = 0;   // ScreenBitmapSize
    int32_t visibleFrameWidth = 0, visibleFrameHeight = 0;    // VisibleFrameSize

    // Row kernels: simdRows false forces the portable ones, avx2Rows false the SSE2 ones (tests
    // run every kernel against the same tables). avx2Rows starts as what the processor has.
    bool simdRows = true;
    bool avx2Rows = ProcessorCanRunAVX2Rows();
};

}  // namespace velm
