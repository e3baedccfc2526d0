// Bitmaps: the heap Bitmap record and the HostBitmap record (ScreenBitmap, TextScratch), the
// checked pixel view every drawing operation works through, the DirtyRect, and screen set-up.
// Relies on the handle heap (vm/heap.h) for heap bitmaps; a view is held for one operation only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "gfx/pixel_memory.h"
#include "vm/heap.h"

namespace velm {

struct Host;

// The hBM values that name the two host bitmaps; any other value is a heap Bitmap's handle.
constexpr uint32_t kScreenBitmap = 0;
constexpr uint32_t kTextScratch = 0xFFFFFFFE;
// hDST / hSRC when nothing is selected.
constexpr int64_t kNoView = -1;

// The heap Bitmap record: one heap block of eight little-endian 32-bit words.
namespace bm {
constexpr uint32_t kWidth = 0;         // pixels
constexpr uint32_t kHeight = 4;        // pixels
constexpr uint32_t kPitch = 8;         // bytes from one row to the next (width * 4)
constexpr uint32_t kClipLeft = 12;
constexpr uint32_t kClipTop = 16;
constexpr uint32_t kClipWidth = 20;
constexpr uint32_t kClipHeight = 24;
constexpr uint32_t kPixelHandle = 28;  // HeapHandle of the pixel block (width * 4 * height bytes)
constexpr uint32_t kRecordSize = 32;
}  // namespace bm

// Words 0..6 of the heap record; the HostBitmap holds the same seven fields in the same order.
struct BitmapInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    uint32_t clipLeft = 0;
    uint32_t clipTop = 0;
    uint32_t clipWidth = 0;
    uint32_t clipHeight = 0;
};
static_assert(offsetof(BitmapInfo, width) == bm::kWidth && offsetof(BitmapInfo, height) == bm::kHeight &&
                  offsetof(BitmapInfo, pitch) == bm::kPitch && offsetof(BitmapInfo, clipLeft) == bm::kClipLeft &&
                  offsetof(BitmapInfo, clipTop) == bm::kClipTop &&
                  offsetof(BitmapInfo, clipWidth) == bm::kClipWidth &&
                  offsetof(BitmapInfo, clipHeight) == bm::kClipHeight && sizeof(BitmapInfo) == bm::kPixelHandle,
              "BitmapInfo mirrors words 0..6 of the heap Bitmap record");

// ScreenBitmap and TextScratch: pixels in host memory, 4 bytes per pixel (red, green, blue,
// alpha), top row first, rows width * 4 bytes apart. Created once at screen set-up.
struct HostBitmap {
    PixelMemory pixels;  // width * 4 * height bytes; null until created
    BitmapInfo info;
    // No platform drawing context: presentation reads `pixels` directly.
    uint64_t spare = 0;
};

// A selected bitmap, checked: every pixel (x, y) with 0 <= x < width and 0 <= y < height lies
// inside the host bitmap or inside MachineMemory, and the clip rectangle [clipX0, clipX1) x
// [clipY0, clipY1) lies inside those bounds, whatever the record says. A bitmap whose record
// does not fit its pixel block is selected as an empty view (width and height 0).
struct PixelView {
    uint8_t* pixels = nullptr;  // pixel (0, 0); valid only until the matching End call
    int32_t width = 0, height = 0;
    uint32_t pitch = 0;
    uint32_t step = 4;
    int32_t clipX0 = 0, clipX1 = 0, clipY0 = 0, clipY1 = 0;
    BitmapInfo info;  // the record's words as read at selection (all 0 for an empty view)

    // Heap bitmaps: the record's 32 bytes once it passed the check (null otherwise), and the
    // blocks this selection pinned (PinHeapPointer), released by the End call.
    uint8_t* recordBytes = nullptr;
    HeapHandle record = 0, pixelBlock = 0;
    bool recordLocked = false, pixelsLocked = false;

    bool Empty() const { return width <= 0 || height <= 0; }
    bool InBounds(int64_t x, int64_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }
    bool InClip(int64_t x, int64_t y) const { return x >= clipX0 && x < clipX1 && y >= clipY0 && y < clipY1; }
    uint8_t* Row(int32_t y) const { return pixels + size_t(y) * pitch; }
    uint8_t* At(int32_t x, int32_t y) const { return Row(y) + size_t(x) * 4; }
};

// The rectangle of the ScreenBitmap changed since the last redisplay; right and bottom are
// exclusive; empty while left >= right.
struct DirtyRect {
    int32_t left = 30000, right = -1, top = 30000, bottom = -1;
    bool Empty() const { return left >= right; }
};

// Sets width, height, pitch and the clip rectangle and allocates the (uncleared) pixels; false
// when the memory cannot be had or a size is 0.
bool CreateHostBitmap(HostBitmap& bitmap, uint32_t width, uint32_t height);
// TextScratch: the ScreenBitmap's width, 256 rows (ScreenBitmap height / 15 from 3840 rows up).
void InitTextScratch(Host& host);
// Screen set-up: measures the displays (DisplayExtent, ScreenBitmapSize, VisibleFrameSize,
// PendingSize), creates ScreenBitmap and TextScratch and clears the screen to opaque black.
// On failure: the alert "Failed creating screen BITMAP. Terminating. So sorry!", exit status 1,
// and false.
bool InitScreen(Host& host);

// A heap bitmap of width x height (record and uncleared pixel block), as SYS_NEWBM and the image
// loaders make it. Returns its hBM, or 0 when the heap could not provide it (the heap has then
// reported and the process is ending). Must not be called while a view is held.
uint32_t CreateBitmap(Host& host, uint32_t width, uint32_t height);
// Frees a heap bitmap's pixel block and record; 0 does nothing; a name that holds no block is
// reported by the heap and nothing is freed.
void FreeBitmap(Host& host, uint32_t hBM);

// Widens the DirtyRect by (x, y, w, h); a negative w or h reaches left or up from (x, y).
// Does nothing until HostReady is raised.
void MarkDirty(Host& host, int32_t x, int32_t y, int32_t w, int32_t h);

// Selection of the destination and source views (hDST, hSRC). A heap bitmap's blocks stay pinned
// until the End call; nothing may allocate or run the program in between. Selecting a kind twice is fatal.
PixelView& StartDST(Host& host, uint32_t hBM);
void EndDST(Host& host);
PixelView& StartSRC(Host& host, uint32_t hBM);
void EndSRC(Host& host);
// Both views; the same bitmap as source and destination is pinned once.
void StartDSTSRC(Host& host, uint32_t src, uint32_t dst);
void EndDSTSRC(Host& host);

// A blit's two views selected as StartDSTSRC(src, dst) selects them (the same checks, the same
// pins in the same order) without naming them as hDST and hSRC, which a copy from one bitmap to
// another never looks at. False, with nothing selected or pinned, where the selection could
// report or alert (a name holding no block, a record under 32 bytes or without pixels), while a
// view is selected, for TextScratch and for one bitmap on both sides: StartDSTSRC then does it.
// EndBlitViews releases them as EndDSTSRC would.
bool StartBlitViews(Host& host, uint32_t src, uint32_t dst);
void EndBlitViews(Host& host);

// GetBitmapInfo: width, height, clip left, top, width, height of hBM.
void GetBitmapInfo(Host& host, uint32_t hBM, uint32_t out[6]);
// SetClip: stores the clip rectangle clamped to the bitmap; a nonzero `old` is the VmAddr of four
// words that first receive the previous one (left, top, width, height), written only when all
// sixteen bytes lie inside MachineMemory.
void SetClip(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, VmAddr old);

}  // namespace velm
