// Image files: BMP and PNG loaded into new heap bitmaps and saved from bitmaps (SYS_LOADBM,
// SYS_SAVEBM), and the headless screenshot of the ScreenBitmap. The codecs (gfx/bmp_codec.h,
// gfx/png_codec.h) work on RgbaImage; this layer adds the file layer and the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vm/control_block.h"

namespace velm {

struct Host;

// A decoded image in host memory, laid out as a bitmap's pixel block: width x height pixels of
// 4 bytes (red, green, blue, alpha), top row first, rows width x 4 bytes apart.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t[]> pixels;
    size_t Bytes() const { return size_t(width) * 4 * height; }
};

// SaveImage file types.
constexpr uint32_t kImageTypeBMP = 0;
constexpr uint32_t kImageTypePNG = 1;

// LoadImage: the type is recognised from the first 20 bytes ("BM" or the PNG signature). Returns
// the new hBM, or 0 with no bitmap left behind.
uint32_t LoadImage(Host& host, const char* name);
uint32_t LoadBMP(Host& host, const char* name);
uint32_t LoadPNG(Host& host, const char* name);
// SaveImage: type 0 BMP, 1 PNG, any other returns 0 without touching the file. 1 when written.
// The file is written whole or not at all (an older file of that name stays until the new one is
// complete), and the bitmap is never changed.
uint32_t SaveImage(Host& host, uint32_t hBM, const char* name, uint32_t type);
uint32_t SaveBMP(Host& host, uint32_t hBM, const char* name);
uint32_t SavePNG(Host& host, uint32_t hBM, const char* name);

// SYS_LOADBM and SYS_SAVEBM with their ParamBlock arguments at `args` (w1 onwards); called by
// the graphics command group.
void CmdLoadBM(Host& host, VmAddr args);
void CmdSaveBM(Host& host, VmAddr args);
// Writes what the player sees, the part of the ScreenBitmap the view shows (the view's size from
// the top left, within the bitmap), to `path` (a platform path, not a game name) as PNG. False
// with the reason in `reason` when it cannot be written.
bool SaveScreenshotPNG(Host& host, const std::string& path, std::string* reason = nullptr);

}  // namespace velm
