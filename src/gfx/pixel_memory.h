// Host memory for the host bitmaps' pixels: a fresh anonymous mapping, asked for in 2 MiB pages
// where the system offers them, so that filling the ScreenBitmap at start-up takes a handful
// of page faults instead of one per 4 KiB (each costs about as much as filling the page).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velm {

struct PixelMemoryDeleter {
    size_t mapped = 0;  // bytes of the mapping that holds the pixels
    void operator()(uint8_t* p) const;
};
using PixelMemory = std::unique_ptr<uint8_t[], PixelMemoryDeleter>;

// `bytes` of zero-filled memory (the pixels are not meant to be relied on as zero), or null
// when the system cannot provide them.
PixelMemory AllocatePixelMemory(size_t bytes);

}  // namespace velm
