// The BMP codec: header checks, row conversion and the 32-bit writer. Every offset it reads is
// checked against the bytes the caller holds before it is read.
#include "gfx/bmp_codec.h"

#include <cstring>
#include <new>

#include "vm/machine.h"

namespace velm {
namespace {

uint32_t U32At(const uint8_t* file, size_t off) {
    return LoadU32(file + off);
}

void PutU16(std::vector<uint8_t>& out, size_t off, uint16_t v) {
    StoreU16(out.data() + off, v);
}
void PutU32(std::vector<uint8_t>& out, size_t off, uint32_t v) {
    StoreU32(out.data() + off, v);
}

// B, G, R -> R, G, B, 255. Four pixels at a time from three little-endian words, then the rest.
void ConvertRow24(const uint8_t* src, uint8_t* dst, uint32_t width) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, src += 12, dst += 16) {
        uint32_t a = LoadU32(src), b = LoadU32(src + 4), c = LoadU32(src + 8);
        // a = B0 G0 R0 B1, b = G1 R1 B2 G2, c = R2 B3 G3 R3 (low byte first)
        uint32_t p0 = a & 0xFFFFFF;
        uint32_t p1 = (a >> 24) | ((b & 0xFFFF) << 8);
        uint32_t p2 = (b >> 16) | ((c & 0xFF) << 16);
        uint32_t p3 = c >> 8;
        auto swap = [](uint32_t v) {
            return 0xFF000000u | (v & 0x00FF00u) | (v >> 16) | ((v & 0xFFu) << 16);
        };
        StoreU32(dst, swap(p0));
        StoreU32(dst + 4, swap(p1));
        StoreU32(dst + 8, swap(p2));
        StoreU32(dst + 12, swap(p3));
    }
    for (; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
}

}  // namespace

namespace {
uint32_t SwapWord(uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}
}  // namespace

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t count) {
    // Blocks of four words, which the compiler does as one vector operation each.
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t v[4];
        std::memcpy(v, src + i * 4, 16);
        for (uint32_t& w : v) w = SwapWord(w);
        std::memcpy(dst + i * 4, v, 16);
    }
    for (; i < count; ++i) StoreU32(dst + i * 4, SwapWord(LoadU32(src + i * 4)));
}

bool ReadBMPLayout(const uint8_t* file, size_t size, BmpLayout& layout) {
    if (size < bmp::kFileHeaderSize || file[0] != 'B' || file[1] != 'M') return false;
    uint32_t fileSize = U32At(file, bmp::kFileSize);
    uint32_t dataOffset = U32At(file, bmp::kDataOffset);
    // The info header runs from offset 14 up to the pixel data; its fields must all be there.
    if (dataOffset < bmp::kFieldsEnd || dataOffset > size) return false;
    uint32_t bitCount = LoadU16(file + bmp::kBitCount);
    if (bitCount < 24 || U32At(file, bmp::kCompression) != 0) return false;

    uint32_t width = U32At(file, bmp::kWidth);
    int32_t height = int32_t(U32At(file, bmp::kHeight));
    // Rows stored top-down (a negative height) are not among the accepted forms.
    if (height <= 0) return false;
    if (uint64_t(width) * 4 * uint64_t(height) > 0xFFFFFFFFu) return false;

    // The pixel data is what lies between the data offset and the file size the header states.
    if (fileSize < dataOffset || fileSize > size) return false;
    uint64_t dataBytes = fileSize - dataOffset;

    uint32_t bytesPerPixel = bitCount == 24 ? 3 : 4;
    uint32_t imageSize = U32At(file, bmp::kImageSize);
    uint64_t rowLength =
        imageSize != 0 ? imageSize / uint32_t(height) : (uint64_t(bitCount) * width + 31) / 32 * 4;
    uint64_t rowPixels = uint64_t(width) * bytesPerPixel;
    if (rowLength < rowPixels) return false;
    if (rowLength * uint64_t(height - 1) + rowPixels > dataBytes) return false;

    layout.width = width;
    layout.height = uint32_t(height);
    layout.bytesPerPixel = bytesPerPixel;
    layout.rowLength = rowLength;
    layout.pixelData = dataOffset;
    return true;
}

void DecodeBMPRows(const uint8_t* file, const BmpLayout& layout, uint8_t* dst) {
    // A file of width 0 has no pixels, however many rows its header claims (up to 2^31 - 1,
    // which no file's size bounds when the rows are empty): there is nothing to convert.
    if (layout.width == 0) return;
    const size_t pitch = size_t(layout.width) * 4;
    for (uint32_t r = 0; r < layout.height; ++r) {
        const uint8_t* src = file + layout.pixelData + (layout.height - 1 - r) * layout.rowLength;
        uint8_t* out = dst + r * pitch;
        if (layout.bytesPerPixel == 3)
            ConvertRow24(src, out, layout.width);
        else
            SwapRedBlue(src, out, layout.width);
    }
}

bool DecodeBMP(const uint8_t* file, size_t size, RgbaImage& image) {
    BmpLayout layout;
    if (!ReadBMPLayout(file, size, layout)) return false;
    size_t bytes = size_t(layout.width) * 4 * layout.height;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
    if (!pixels) return false;
    DecodeBMPRows(file, layout, pixels.get());
    image.width = layout.width;
    image.height = layout.height;
    image.pixels = std::move(pixels);
    return true;
}

std::vector<uint8_t> EncodeBMP(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) {
    const uint32_t rowBytes = width * 4;
    const uint32_t imageBytes = rowBytes * height;
    std::vector<uint8_t> out(bmp::kWrittenHeaderSize + size_t(imageBytes));
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, bmp::kFileSize, imageBytes + uint32_t(bmp::kWrittenHeaderSize));
    PutU32(out, bmp::kDataOffset, uint32_t(bmp::kWrittenHeaderSize));
    PutU32(out, bmp::kInfoSize, 40);
    PutU32(out, bmp::kWidth, width);
    PutU32(out, bmp::kHeight, height);
    PutU16(out, bmp::kPlanes, 1);
    PutU16(out, bmp::kBitCount, 32);
    PutU32(out, bmp::kCompression, 0);
    PutU32(out, bmp::kImageSize, imageBytes);
    PutU32(out, bmp::kXPelsPerMeter, bmp::kWrittenResolution);
    PutU32(out, bmp::kYPelsPerMeter, bmp::kWrittenResolution);
    PutU32(out, bmp::kColorsUsed, 0);
    PutU32(out, bmp::kColorsImportant, 0);
    uint8_t* dst = out.data() + bmp::kWrittenHeaderSize;
    for (uint32_t r = 0; r < height; ++r)
        SwapRedBlue(pixels + size_t(height - 1 - r) * pitch, dst + size_t(r) * rowBytes, width);
    return out;
}

}  // namespace velm
