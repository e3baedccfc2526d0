// Inputs the fuzz targets in fuzz/ found to crash, hang or corrupt the host, each reduced to the
// smallest bytes that show the fault and named for what is wrong with them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/bitmap.h"
#include "gfx/bmp_codec.h"
#include "gfx/image_files.h"
#include "gfx/shapes.h"
#include "support/heap_fixture.h"
#include "vm/machine.h"

namespace velm {
namespace {

using test::WriteFile;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A 54-byte BMP header with no pixel data: 32 bits per pixel, compression 0, an ImageSize field
// of 0, the file size field equal to the file's length.
std::string BmpHeader(uint32_t width, uint32_t height) {
    std::string f(54, '\0');
    f[0] = 'B';
    f[1] = 'M';
    auto put32 = [&](size_t off, uint32_t v) { StoreU32(reinterpret_cast<uint8_t*>(&f[off]), v); };
    put32(bmp::kFileSize, 54);
    put32(bmp::kDataOffset, 54);
    put32(bmp::kInfoSize, 40);
    put32(bmp::kWidth, width);
    put32(bmp::kHeight, height);
    StoreU16(reinterpret_cast<uint8_t*>(&f[bmp::kPlanes]), 1);
    StoreU16(reinterpret_cast<uint8_t*>(&f[bmp::kBitCount]), 32);
    return f;
}

struct BmpCase {
    const char* what;
    std::string file;
    bool accepted;
    uint32_t width, height;
};

// Each row decodes in memory and loads through LoadImage into a fresh heap; the loop ends
// (the decoder once spun through every empty row of a width-0 file) with the expected result.
TEST(FuzzRegression, HostileBmpHeadersAreDecodedOrRefusedPromptly) {
    const BmpCase cases[] = {
        {"width 0 with 2^31 - 1 empty rows", BmpHeader(0, 0x7FFFFFFF), true, 0, 0x7FFFFFFF},
        {"width 0 with 0x7E000002 rows and a nonzero ImageSize",
         [] {
             std::string f = BmpHeader(0, 0x7E000002);
             StoreU32(reinterpret_cast<uint8_t*>(&f[bmp::kImageSize]), 0x1800);
             return f;
         }(),
         true, 0, 0x7E000002},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.what);
        RgbaImage image;
        ASSERT_EQ(DecodeBMP(Bytes(c.file), c.file.size(), image), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_EQ(image.Bytes(), 0u);
        }

        test::HeapFixture heap(1 << 16);
        Host& host = heap.host();
        host.files.resourceFolder = heap.save.path() + "/";
        AllocHeap(host, 4);
        WriteFile(heap.save / "PIC.BMP", c.file);
        uint32_t hBM = LoadImage(host, "PIC.BMP");
        EXPECT_EQ(hBM != 0, c.accepted);
        EXPECT_TRUE(heap.platform().alerts.empty());
        EXPECT_EQ(host.files.fileCount, 0u);
        EXPECT_EQ(host.heap.hostPointerCount, 0u);
    }
}

// A line that starts far outside the clip rectangle, on the side it travels towards, is walked
// one position at a time until it reaches the rectangle: about 2^31 steps for each segment from
// x = -2^31 (or from x = 2^31 - 1 back towards a 16-pixel-wide bitmap), so a game's polyline of
// such points keeps the host busy for minutes inside one SYS_POLYLINE. Disabled until
// LineInView (gfx/shapes.cpp) starts the walk where the line enters the clip rectangle.
TEST(FuzzRegression, DISABLED_ALineFromFarOutsideTheClipIsNotWalkedStepByStep) {
    test::HeapFixture heap(1 << 16);
    Host& host = heap.host();
    AllocHeap(host, 4);
    ASSERT_TRUE(CreateHostBitmap(host.gfx.screen, 16, 8));
    const int32_t kFar = 0x7FFFFFFF;
    for (int i = 0; i < 64; ++i) {
        if (i % 2 == 0) DrawLine(host, kScreenBitmap, -kFar - 1, 0, kFar, 1, 0xFFFFFFFF);
        else DrawLine(host, kScreenBitmap, kFar, 1, -kFar - 1, 0, 0xFFFFFFFF);
    }
    EXPECT_TRUE(heap.platform().alerts.empty());
    EXPECT_FALSE(host.exitRequested);
}

}  // namespace
}  // namespace velm
