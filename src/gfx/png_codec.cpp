// The PNG codec over libspng: one decoding context per file (checksum errors ignored, width and
// height limited, any PNG type to 8-bit RGBA) and one encoding context per file written to a
// memory buffer.
#include "gfx/png_codec.h"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace velm {
namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// libspng asks for exactly `length` bytes; anything less is the end of the file.
int ReadFromByteReader(spng_ctx*, void* user, void* dst, size_t length) {
    const ByteReader& read = *static_cast<const ByteReader*>(user);
    return read(dst, length) == length ? 0 : SPNG_IO_EOF;
}

// Header, palette query, decoded size and decode, on a context whose source is already set.
bool DecodeWith(spng_ctx* ctx, const SizeCheck& check, RgbaImage& image) {
    spng_ihdr ihdr;
    if (spng_get_ihdr(ctx, &ihdr) != 0) return false;
    // Asking for the palette makes libspng read every chunk up to the image data; a file
    // without a palette answers "no such chunk".
    spng_plte plte;
    int plteResult = spng_get_plte(ctx, &plte);
    if (plteResult != 0 && plteResult != SPNG_ECHUNKAVAIL) return false;
    size_t bytes = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes) != 0) return false;
    if (bytes != size_t(ihdr.width) * 4 * ihdr.height) return false;
    if (check && !check(ihdr.width, ihdr.height)) return false;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
    if (!pixels) return false;
    // Flags 0: a tRNS chunk is not applied, so a picture with one shows its stored colours,
    // opaque, as the games were drawn and tested.
    if (spng_decode_image(ctx, pixels.get(), bytes, SPNG_FMT_RGBA8, 0) != 0) return false;
    image.width = ihdr.width;
    image.height = ihdr.height;
    image.pixels = std::move(pixels);
    return true;
}

Ctx NewDecoder() {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return ctx;
    if (spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE) != 0 ||
        spng_set_image_limits(ctx.get(), kPngMaxDimension, kPngMaxDimension) != 0)
        ctx.reset();
    return ctx;
}

}  // namespace

bool DecodePNG(const ByteReader& read, const SizeCheck& check, RgbaImage& image) {
    Ctx ctx = NewDecoder();
    if (!ctx) return false;
    if (spng_set_png_stream(ctx.get(), ReadFromByteReader, const_cast<ByteReader*>(&read)) != 0) return false;
    return DecodeWith(ctx.get(), check, image);
}

bool DecodePNGBuffer(const uint8_t* file, size_t size, const SizeCheck& check, RgbaImage& image) {
    Ctx ctx = NewDecoder();
    if (!ctx) return false;
    if (spng_set_png_buffer(ctx.get(), file, size) != 0) return false;
    return DecodeWith(ctx.get(), check, image);
}

bool EncodePNG(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
               std::vector<uint8_t>& file) {
    file.clear();
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return false;
    if (spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) return false;
    spng_ihdr ihdr = {};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ihdr.compression_method = 0;
    ihdr.filter_method = 0;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;

    // libspng takes the rows packed; a bitmap whose rows are further apart is packed first.
    const size_t rowBytes = size_t(width) * 4;
    const size_t bytes = rowBytes * height;
    std::unique_ptr<uint8_t[]> packed;
    const uint8_t* src = pixels;
    if (pitch != rowBytes && height > 0) {
        packed.reset(new (std::nothrow) uint8_t[bytes]);
        if (!packed) return false;
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(packed.get() + y * rowBytes, pixels + size_t(y) * pitch, rowBytes);
        src = packed.get();
    }
    if (spng_encode_image(ctx.get(), src, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return false;

    size_t length = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer || error != 0) {
        std::free(buffer);
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    file.assign(p, p + length);
    std::free(buffer);
    return true;
}

std::string PngLibraryVersions() {
    return std::string("libspng ") + spng_version_string() + ", zlib " + zlibVersion();
}

}  // namespace velm
