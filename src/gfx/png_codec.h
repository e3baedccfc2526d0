// The PNG codec: the one place that talks to libspng. Decodes any PNG that libspng reads into the
// bitmap pixel layout (8-bit red, green, blue, alpha, straight alpha, top row first) and encodes
// such pixels as an 8-bit RGBA PNG file in memory. The rest of the host sees these types only.
#pragma once
#include <string>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/image_files.h"

namespace velm {

// The eight bytes every PNG file starts with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Largest width and height the decoder accepts.
constexpr uint32_t kPngMaxDimension = 0x4000000;

// Reads up to `count` bytes into `dst` and returns how many arrived (fewer at the end or on error).
using ByteReader = std::function<size_t(void* dst, size_t count)>;
// Asked with the image's width and height before any pixel memory is taken; false refuses the
// file (the decoded image would not fit where it is going).
using SizeCheck = std::function<bool(uint32_t width, uint32_t height)>;

// Decodes the PNG file that `read` delivers. False when libspng refuses the file, `check`
// refuses its size, or memory is short; `image` is then unchanged. Checksum errors are ignored
// (the data is used); transparency from a tRNS chunk becomes alpha.
bool DecodePNG(const ByteReader& read, const SizeCheck& check, RgbaImage& image);
// The same over a whole file in memory.
bool DecodePNGBuffer(const uint8_t* file, size_t size, const SizeCheck& check, RgbaImage& image);

// Encodes width x height pixels (rows `pitch` bytes apart, each pixel red, green, blue, alpha)
// as a non-interlaced 8-bit RGBA PNG file. False when libspng fails (for example for a width or
// height of 0); `file` is then empty.
bool EncodePNG(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
               std::vector<uint8_t>& file);

// The versions of the PNG and deflate libraries in use: "libspng 0.7.3, zlib 1.2.13".
std::string PngLibraryVersions();

}  // namespace velm
