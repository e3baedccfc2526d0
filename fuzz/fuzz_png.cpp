// PNG files: DecodePNGBuffer on the bytes in memory, then LoadImage on the same bytes as a
// game's file, which must leave no file open and no heap pointer held, whatever the file holds.
#include <cstdlib>

#include "files/file_layer.h"
#include "fuzz_support.h"
#include "gfx/image_files.h"
#include "gfx/png_codec.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbaImage image;
    // Refuse images beyond 16 M pixels, as a heap of that size would.
    auto check = [](uint32_t w, uint32_t h) { return uint64_t(w) * h <= (16u << 20); };
    if (DecodePNGBuffer(data, size, check, image)) {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < image.Bytes(); ++i) sum = uint8_t(sum + image.pixels[i]);
    }

    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::FuzzHost f(8192, 4 << 20);
    Host& host = *f.host;
    fuzz::WriteInputFile(folders.resource + "PIC.PNG", data, size);
    LoadImage(host, "PIC.PNG");
    LoadPNG(host, "PIC.PNG");
    if (host.files.fileCount != 0 || host.heap.hostPointerCount != 0) std::abort();
    return 0;
}
