/*
 * Converts between PNG files and RGBA8 pixels through libspng, freeing each context on success and
 * failure alike.
 */
#include "support/png_picture.h"

#include <spng.h>

#include <cstdlib>

#include "support/test_support.h"

namespace velm::test {

bool ReadPng(const std::string& path, Picture& out) {
    std::string bytes = ReadFile(path);
    if (bytes.empty()) return false;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr;
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        out.width = ihdr.width;
        out.height = ihdr.height;
        out.rgba.resize(size);
        // A failed decode leaves out already resized with its dimensions set, so its contents
        // count only when the result is true.
        ok = spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool WritePng(const std::string& path, const Picture& p) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG takes pixels in the header's own format, so rgba must hold width * height * 4
    // bytes: 24 for 2 x 3.
    int err = spng_encode_image(ctx, p.rgba.data(), p.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    void* buf = err == 0 ? spng_get_png_buffer(ctx, &len, &err) : nullptr;
    // The caller owns the encoded buffer, so it outlives the context and needs its own free.
    spng_ctx_free(ctx);
    if (!buf) return false;
    WriteFile(path, std::string(static_cast<char*>(buf), len));
    std::free(buf);
    return true;
}

}  // namespace velm::test
