// The BMP codec: reads the accepted forms of BMP file (signature "BM", compression 0, 24 or more
// bits per pixel, rows bottom-up) into the bitmap pixel layout, and writes 32-bit BMP files.
// Pure functions over bytes in host memory; the file layer and the heap are the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/image_files.h"

namespace velm {

// Fields of the 14-byte file header and of the info header that follows it (offsets from the
// start of the file).
namespace bmp {
constexpr size_t kSignature = 0;  // "BM"
constexpr size_t kFileSize = 2;
constexpr size_t kDataOffset = 10;  // offset of the pixel data
constexpr size_t kInfoSize = 14;    // info header size
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;  // positive: rows stored bottom-up
constexpr size_t kPlanes = 26;
constexpr size_t kBitCount = 28;  // 16-bit
constexpr size_t kCompression = 30;
constexpr size_t kImageSize = 34;
constexpr size_t kXPelsPerMeter = 38;
constexpr size_t kYPelsPerMeter = 42;
constexpr size_t kColorsUsed = 46;
constexpr size_t kColorsImportant = 50;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kWrittenHeaderSize = 54;      // file header and a 40-byte info header
constexpr uint32_t kWrittenResolution = 2947;  // pixels per metre, both ways
// The loader reads its fields at fixed offsets up to the end of the image size field.
constexpr size_t kFieldsEnd = kImageSize + 4;
}  // namespace bmp

// Where the rows of an accepted BMP file lie.
struct BmpLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;  // 3 for 24 bits per pixel, 4 for any count from 25 up
    uint64_t rowLength = 0;      // bytes from one file row to the next
    size_t pixelData = 0;        // offset of the pixel data, whose rows all lie inside the file
};

// Checks `file` (the first `size` bytes of the file, as far as its file size field reaches)
// against the accepted forms. False for every refused file: wrong signature, headers cut short,
// fewer than 24 bits per pixel, compression other than 0, a height of 0 or below, a pixel block
// (width x 4 x height) beyond 32 bits, pixel data shorter than the header says or than its rows,
// or rows shorter than width x bytes per pixel.
bool ReadBMPLayout(const uint8_t* file, size_t size, BmpLayout& layout);
// Converts the rows of a file accepted by ReadBMPLayout into `dst`: width x 4 x height bytes,
// top row first, each pixel red, green, blue, alpha (alpha 255 for 24-bit files).
void DecodeBMPRows(const uint8_t* file, const BmpLayout& layout, uint8_t* dst);
// Both steps into a fresh image; false when the file is refused or memory is short.
bool DecodeBMP(const uint8_t* file, size_t size, RgbaImage& image);

// The BMP file of a bitmap's pixels: the 54-byte header, then the rows from the last up to the
// first, each pixel blue, green, red, alpha. `pixels` is read, never changed.
std::vector<uint8_t> EncodeBMP(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch);

// Exchanges bytes 0 and 2 (red and blue) of `count` 4-byte pixels from `src` into `dst`.
void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t count);

}  // namespace velm
