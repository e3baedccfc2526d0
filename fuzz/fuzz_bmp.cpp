// BMP files: DecodeBMP on the bytes in memory, then LoadImage on the same bytes as a game's file,
// which must leave no file open and no heap pointer held, whatever the file holds.
#include <cstdlib>

#include "files/file_layer.h"
#include "fuzz_support.h"
#include "gfx/bmp_codec.h"
#include "gfx/image_files.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbaImage image;
    if (DecodeBMP(data, size, image)) {
        // Touch every pixel byte so a short pixel block shows.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < image.Bytes(); ++i) sum = uint8_t(sum + image.pixels[i]);
    }

    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::FuzzHost f(8192, 4 << 20);
    Host& host = *f.host;
    fuzz::WriteInputFile(folders.resource + "PIC.BMP", data, size);
    LoadImage(host, "PIC.BMP");
    LoadBMP(host, "PIC.BMP");
    if (host.files.fileCount != 0 || host.heap.hostPointerCount != 0) std::abort();
    return 0;
}
