// Bitmaps: creation and freeing, the two host bitmaps and screen set-up, the DirtyRect, and the
// selection of checked views (StartDST, StartSRC, ...). A heap bitmap's record is only words a
// program can overwrite, so each selection checks the record against its pixel block.
#include "gfx/bitmap.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "gfx/shapes.h"
#include "host/host.h"

namespace velm {

bool CreateHostBitmap(HostBitmap& bitmap, uint32_t width, uint32_t height) {
    bitmap.pixels.reset();
    bitmap.info = BitmapInfo{};
    bitmap.spare = 0;
    if (width == 0 || height == 0) return false;
    size_t bytes = size_t(width) * 4 * height;
    bitmap.pixels = AllocatePixelMemory(bytes);
    if (!bitmap.pixels) return false;
    bitmap.info = {width, height, width * 4, 0, 0, width, height};
    return true;
}

void InitTextScratch(Host& host) {
    ResetFontCache(host.gfx.text);
    ForgetScratchContent(host.gfx.text);
    const BitmapInfo& screen = host.gfx.screen.info;
    uint32_t height = screen.height < 3840 ? 256 : screen.height / 15;
    CreateHostBitmap(host.gfx.textScratch, screen.width & 0xFFFF, height & 0xFFFF);
}

namespace {

// Bytes reserved for a block that LockHeapPointer or PinHeapPointer has just handed out.
uint64_t HeapBlockCapacity(const Host& host, HeapHandle h) {
    return h < host.heap.records.size() ? host.heap.records[h].capacity : 0;
}

// GetDisplayExtent: the widths of all displays side by side, the tallest height.
void GetDisplayExtent(Host& host, const std::vector<DisplayInfo>& displays) {
    int32_t width = 0, height = displays.empty() ? 0 : displays[0].bounds.height;
    for (const DisplayInfo& d : displays) {
        width += d.bounds.width;
        height = std::max(height, d.bounds.height);
    }
    host.gfx.displayExtentWidth = width;
    host.gfx.displayExtentHeight = height;
}

}  // namespace

bool InitScreen(Host& host) {
    std::vector<DisplayInfo> displays = host.platform.Displays();
    GetDisplayExtent(host, displays);
    GfxState& g = host.gfx;
    g.screenBitmapWidth = uint32_t(g.displayExtentWidth);
    g.screenBitmapHeight = uint32_t(g.displayExtentHeight);
    g.visibleFrameWidth = displays.empty() ? 0 : displays[0].visible.width;
    g.visibleFrameHeight = displays.empty() ? 0 : displays[0].visible.height;
    if (!CreateHostBitmap(g.screen, g.screenBitmapWidth & 0xFFFF, g.screenBitmapHeight & 0xFFFF)) {
        Fatal(host, "Failed creating screen BITMAP. Terminating. So sorry!");
        return false;
    }
    host.shell.pendingWidth = g.screenBitmapWidth;
    host.shell.pendingHeight = g.screenBitmapHeight;
    InitTextScratch(host);
    DrawRect(host, kScreenBitmap, 0, 0, int32_t(g.screenBitmapWidth), int32_t(g.screenBitmapHeight), 0xFF000000,
             0);
    return true;
}

uint32_t CreateBitmap(Host& host, uint32_t width, uint32_t height) {
    HeapHandle record = AllocHeap(host, bm::kRecordSize);
    if (host.exitRequested) return 0;
    // A pixel block of 4 GiB or more cannot exist; asking for the largest size makes the heap
    // report that it has no room instead of handing out a wrapped, too-small block.
    uint64_t bytes = uint64_t(width) * 4 * height;
    HeapHandle pixels = AllocHeap(host, bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes));
    if (host.exitRequested) return 0;
    uint8_t* p = LockHeapPointer(host, record);
    if (!p) return 0;
    const uint32_t words[8] = {width, height, width * 4, 0, 0, width, height, pixels};
    for (int i = 0; i < 8; ++i) StoreU32(p + 4 * i, words[i]);
    UnlockHeapPointer(host, record);
    return record;
}

void FreeBitmap(Host& host, uint32_t hBM) {
    if (hBM == kScreenBitmap) return;  // TextScratch's name, like any above 65535, the heap reports
    uint8_t* p = LockHeapPointer(host, hBM);
    if (!p) {
        LockHeap(host, hBM);  // names no block: the heap reports it; nothing is read or freed
        return;
    }
    uint32_t pixels = HeapBlockCapacity(host, hBM) >= bm::kRecordSize ? LoadU32(p + bm::kPixelHandle) : 0;
    UnlockHeapPointer(host, hBM);
    if (pixels != 0) FreeHeap(host, pixels);
    FreeHeap(host, hBM);
}

void MarkDirty(Host& host, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!host.launch.hostReady) return;
    DirtyRect& d = host.gfx.dirty;
    // 32-bit wrap-around as the machine computes; never undefined.
    auto add = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); };
    int32_t x0 = add(x, std::min(w, 0)), y0 = add(y, std::min(h, 0));
    int32_t aw = w < 0 ? int32_t(0u - uint32_t(w)) : w, ah = h < 0 ? int32_t(0u - uint32_t(h)) : h;
    d.left = std::min(d.left, x0);
    d.top = std::min(d.top, y0);
    d.right = std::max(d.right, add(x0, aw));
    d.bottom = std::max(d.bottom, add(y0, ah));
}

namespace {

// What a view holds when nothing is selected. Views are cleared by copying it: building a fresh
// PixelView{} on the stack and copying that made each selection and release wait on its own
// stores, a fair part of a small blit's time.
const PixelView kEmptyView{};

// Fills the bounds and the clip rectangle (clamped to the bounds) of a view from its info.
// Inlined, so that a record just read is taken from registers: storing it into the view and
// reading it back at once would wait on those stores.
[[gnu::always_inline]] inline void SetViewBounds(PixelView& v, uint8_t* pixels, const BitmapInfo& info) {
    v.pixels = pixels;
    v.info = info;
    v.width = int32_t(info.width);
    v.height = int32_t(info.height);
    v.pitch = info.pitch;
    v.step = 4;
    int64_t width = int32_t(info.width), height = int32_t(info.height);
    int64_t left = int32_t(info.clipLeft), top = int32_t(info.clipTop);
    int64_t right = left + int32_t(info.clipWidth), bottom = top + int32_t(info.clipHeight);
    int64_t x0 = std::clamp<int64_t>(left, 0, width), y0 = std::clamp<int64_t>(top, 0, height);
    v.clipX0 = int32_t(x0);
    v.clipX1 = int32_t(std::clamp<int64_t>(right, x0, width));
    v.clipY0 = int32_t(y0);
    v.clipY1 = int32_t(std::clamp<int64_t>(bottom, y0, height));
}

void SelectHostBitmap(PixelView& v, HostBitmap& b) {
    if (!b.pixels) return;  // not created yet: all fields zero
    SetViewBounds(v, b.pixels.get(), b.info);
}

// True when rows of `info` lie inside a pixel block of `capacity` bytes.
bool RowsFit(const BitmapInfo& info, uint64_t capacity) {
    if (info.width > 0x7FFFFFFF || info.height > 0x7FFFFFFF) return false;
    uint64_t extent = 0;
    if (info.width != 0 && info.height != 0) {
        if (info.pitch < uint64_t(info.width) * 4) return false;
        extent = uint64_t(info.height - 1) * info.pitch + uint64_t(info.width) * 4;
    }
    return extent <= capacity;
}

// The rest of a heap bitmap's selection once both blocks are pinned: the view of the record's
// rows when they lie inside the pixel block, else an empty one.
[[gnu::always_inline]] inline void FillHeapView(Host& host, PixelView& v, uint8_t* rec, uint32_t pixelHandle,
                                                uint8_t* pix) {
    v.pixelBlock = pixelHandle;
    v.pixelsLocked = true;
    BitmapInfo info;
    info.width = LoadU32(rec + bm::kWidth);
    info.height = LoadU32(rec + bm::kHeight);
    info.pitch = LoadU32(rec + bm::kPitch);
    info.clipLeft = LoadU32(rec + bm::kClipLeft);
    info.clipTop = LoadU32(rec + bm::kClipTop);
    info.clipWidth = LoadU32(rec + bm::kClipWidth);
    info.clipHeight = LoadU32(rec + bm::kClipHeight);
    if (!RowsFit(info, HeapBlockCapacity(host, pixelHandle))) return;
    SetViewBounds(v, pix, info);
    v.recordBytes = rec;
}

// Selects heap bitmap hBM into v. `noPixelsAlert` is "StartDST: hBM==0" or "StartSRC: hBM==0".
// The record must be a block of at least 32 bytes and describe rows that lie inside its pixel
// block (a program can write any words into it); otherwise the view stays empty.
void SelectHeapBitmap(Host& host, PixelView& v, uint32_t hBM, const char* noPixelsAlert) {
    uint8_t* rec = PinHeapPointer(host, hBM);
    if (!rec) {
        LockHeap(host, hBM);  // names no block: the heap reports it and locks nothing
        return;
    }
    v.record = hBM;
    v.recordLocked = true;
    if (HeapBlockCapacity(host, hBM) < bm::kRecordSize) return;
    uint32_t pixelHandle = LoadU32(rec + bm::kPixelHandle);
    if (pixelHandle == 0) {
        ShowAlert(host, noPixelsAlert);
        return;
    }
    uint8_t* pix = PinHeapPointer(host, pixelHandle);
    if (!pix) {
        LockHeap(host, pixelHandle);
        return;
    }
    FillHeapView(host, v, rec, pixelHandle, pix);
}

void Select(Host& host, PixelView& v, uint32_t hBM, const char* noPixelsAlert) {
    // A view not in use is kEmptyView (the GfxState starts so and every release restores it), so
    // selection writes only what it fills.
    assert(v.pixels == nullptr && !v.recordLocked && !v.pixelsLocked);
    if (hBM == kTextScratch) {
        // Whatever the command does with the scratch's pixels, the next line fills its whole box.
        ForgetScratchContent(host.gfx.text);
        SelectHostBitmap(v, host.gfx.textScratch);
    } else if (hBM == kScreenBitmap) {
        SelectHostBitmap(v, host.gfx.screen);
    } else {
        SelectHeapBitmap(host, v, hBM, noPixelsAlert);
    }
}

void Release(Host& host, PixelView& v) {
    if (v.pixelsLocked) UnpinHeapPointer(host, v.pixelBlock);
    if (v.recordLocked) UnpinHeapPointer(host, v.record);
    v = kEmptyView;
}

}  // namespace

PixelView& StartDST(Host& host, uint32_t hBM) {
    GfxState& g = host.gfx;
    if (g.hDST != kNoView) {
        Fatal(host, "StartDST() already started");
        return g.dstView;
    }
    g.hDST = hBM;
    Select(host, g.dstView, hBM, "StartDST: hBM==0");
    return g.dstView;
}

void EndDST(Host& host) {
    Release(host, host.gfx.dstView);
    host.gfx.hDST = kNoView;
}

PixelView& StartSRC(Host& host, uint32_t hBM) {
    GfxState& g = host.gfx;
    if (g.hSRC != kNoView) {
        Fatal(host, "StartSRC() already started");
        return g.srcView;
    }
    g.hSRC = hBM;
    Select(host, g.srcView, hBM, "StartSRC: hBM==0");
    return g.srcView;
}

void EndSRC(Host& host) {
    Release(host, host.gfx.srcView);
    host.gfx.hSRC = kNoView;
}

// Flattened: a sprite's blit spends a fair part of its fixed cost in the calls between the
// selection steps of its two views.
[[gnu::flatten]] void StartDSTSRC(Host& host, uint32_t src, uint32_t dst) {
    StartDST(host, dst);
    if (src != dst) {
        StartSRC(host, src);
        return;
    }
    GfxState& g = host.gfx;
    g.hSRC = src;
    g.srcView = g.dstView;
    // The copy shares the destination's locks; only EndDST releases them.
    g.srcView.recordLocked = g.srcView.pixelsLocked = false;
}

[[gnu::flatten]] void EndDSTSRC(Host& host) {
    GfxState& g = host.gfx;
    if (g.hSRC != g.hDST) {
        EndSRC(host);
        EndDST(host);
    } else {
        EndDST(host);
        g.srcView = kEmptyView;
        g.hSRC = kNoView;
    }
}

namespace {

// The pixel handle of heap bitmap hBM when its selection can neither report nor alert (a record
// of at least 32 bytes naming a pixel block), else 0. Pinning changes no byte of either block,
// so what this reads is what the selection would read.
uint32_t QuietPixelHandle(Host& host, uint32_t hBM) {
    if (hBM == kTextScratch || !HoldsHeapBlock(host.heap, hBM) || HeapBlockCapacity(host, hBM) < bm::kRecordSize)
        return 0;
    uint32_t pixelHandle = LoadU32(host.vm.base + host.heap.records[hBM].address + bm::kPixelHandle);
    return HoldsHeapBlock(host.heap, pixelHandle) ? pixelHandle : 0;
}

// SelectHeapBitmap for a bitmap whose handles QuietPixelHandle has checked.
void SelectQuietHeapBitmap(Host& host, PixelView& v, uint32_t hBM, uint32_t pixelHandle) {
    uint8_t* rec = PinHeldHeapBlock(host.heap, host.vm, hBM);
    v.record = hBM;
    v.recordLocked = true;
    FillHeapView(host, v, rec, pixelHandle, PinHeldHeapBlock(host.heap, host.vm, pixelHandle));
}

}  // namespace

bool StartBlitViews(Host& host, uint32_t src, uint32_t dst) {
    GfxState& g = host.gfx;
    if (g.hDST != kNoView || g.hSRC != kNoView || src == dst) return false;
    uint32_t dstPixels = dst == kScreenBitmap ? 0 : QuietPixelHandle(host, dst);
    uint32_t srcPixels = src == kScreenBitmap ? 0 : QuietPixelHandle(host, src);
    if ((dst != kScreenBitmap && dstPixels == 0) || (src != kScreenBitmap && srcPixels == 0)) return false;
    // The order of StartDST, then StartSRC: the pins' stamps follow it.
    if (dst == kScreenBitmap) SelectHostBitmap(g.dstView, g.screen);
    else SelectQuietHeapBitmap(host, g.dstView, dst, dstPixels);
    if (src == kScreenBitmap) SelectHostBitmap(g.srcView, g.screen);
    else SelectQuietHeapBitmap(host, g.srcView, src, srcPixels);
    return true;
}

void EndBlitViews(Host& host) {
    // The order of EndSRC, then EndDST. A quiet selection pinned both blocks of a heap bitmap.
    GfxState& g = host.gfx;
    if (g.srcView.recordLocked) UnpinHeapPointers(host, g.srcView.pixelBlock, g.srcView.record);
    if (g.dstView.recordLocked) UnpinHeapPointers(host, g.dstView.pixelBlock, g.dstView.record);
    g.srcView = kEmptyView;
    g.dstView = kEmptyView;
}

void GetBitmapInfo(Host& host, uint32_t hBM, uint32_t out[6]) {
    const PixelView& v = StartSRC(host, hBM);
    const BitmapInfo& i = v.info;
    const uint32_t words[6] = {i.width, i.height, i.clipLeft, i.clipTop, i.clipWidth, i.clipHeight};
    std::copy(words, words + 6, out);
    EndSRC(host);
}

void SetClip(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, VmAddr old) {
    PixelView& v = StartSRC(host, hBM);
    if (old != 0) {
        if (uint8_t* p = GuestSpan(host.vm, old, 16)) {
            StoreU32(p + 0, v.info.clipLeft);
            StoreU32(p + 4, v.info.clipTop);
            StoreU32(p + 8, v.info.clipWidth);
            StoreU32(p + 12, v.info.clipHeight);
        }
    }
    int64_t bw = v.width, bh = v.height;
    int64_t left = std::min<int64_t>(std::max(x, 0), bw);
    int64_t top = std::min<int64_t>(std::max(y, 0), bh);
    int64_t width = std::max<int64_t>(std::min<int64_t>(w, bw - left), 0);
    int64_t height = std::max<int64_t>(std::min<int64_t>(h, bh - top), 0);
    const uint32_t clip[4] = {uint32_t(left), uint32_t(top), uint32_t(width), uint32_t(height)};
    if (hBM == kScreenBitmap || hBM == kTextScratch) {
        HostBitmap& b = hBM == kScreenBitmap ? host.gfx.screen : host.gfx.textScratch;
        if (b.pixels) {
            b.info.clipLeft = clip[0];
            b.info.clipTop = clip[1];
            b.info.clipWidth = clip[2];
            b.info.clipHeight = clip[3];
        }
    } else if (uint8_t* rec = v.recordBytes) {
        // Checked at selection and still locked. A record that failed the check is left alone.
        StoreU32(rec + bm::kClipLeft, clip[0]);
        StoreU32(rec + bm::kClipTop, clip[1]);
        StoreU32(rec + bm::kClipWidth, clip[2]);
        StoreU32(rec + bm::kClipHeight, clip[3]);
    }
    EndSRC(host);
}

}  // namespace velm
