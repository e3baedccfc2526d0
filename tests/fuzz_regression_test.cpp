// Inputs the fuzz targets in fuzz/ found to crash, hang or corrupt the host, each reduced to the
// smallest bytes that show the fault and named for what is wrong with them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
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
TEST(FuzzRegression, ALineFromFarOutsideTheClipIsNotWalkedStepByStep) {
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

// Starting the walk where the line enters the clip rectangle must plot exactly the positions, and
// use exactly the pattern bits, of the walk that steps through every position.
TEST(FuzzRegression, ALineEnteringTheClipPlotsWhatTheFullWalkPlots) {
    test::HeapFixture heap(1 << 16);
    Host& host = heap.host();
    AllocHeap(host, 4);
    ASSERT_TRUE(CreateHostBitmap(host.gfx.screen, 40, 30));
    std::mt19937 rng(1234);
    auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 4000; ++round) {
        int cx = coord(0, 20), cy = coord(0, 15), cw = coord(1, 40 - cx), ch = coord(1, 30 - cy);
        // Half the lines are short, so that the walk's error term often lands exactly on 0.
        int reach = round % 2 ? 200 : 12;
        int x1 = coord(-reach, 40 + reach), y1 = coord(-reach, 30 + reach), x2 = coord(-reach, 40 + reach),
            y2 = coord(-reach, 30 + reach);
        uint32_t pattern = uint32_t(rng());
        std::memset(host.gfx.screen.pixels.get(), 0, 40 * 30 * 4);
        SetClip(host, kScreenBitmap, cx, cy, cw, ch, 0);
        host.gfx.linePattern = pattern;
        DrawLine(host, kScreenBitmap, x1, y1, x2, y2, 0xFFFFFFFF);
        // The reference: every position of the walk, in order; those inside the clip use a bit.
        std::set<std::pair<int, int>> want;
        uint32_t pat = pattern;
        auto plot = [&](int64_t x, int64_t y) {
            if (x < cx || x >= cx + cw || y < cy || y >= cy + ch) return;
            if (pat & 0x80000000u) want.insert({int(x), int(y)});
            pat = (pat << 1) | (pat >> 31);
        };
        int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
        int64_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1, x = x1, y = y1;
        if (dx >= dy) {
            for (int64_t n = 0, e = 2 * dy - dx; n <= dx; ++n, x += sx) {
                plot(x, y);
                if (e > 0) y += sy, e += 2 * (dy - dx);
                else e += 2 * dy;
            }
        } else {
            for (int64_t n = 0, e = 2 * dx - dy; n <= dy; ++n, y += sy) {
                plot(x, y);
                if (e > 0) x += sx, e += 2 * (dx - dy);
                else e += 2 * dx;
            }
        }
        std::set<std::pair<int, int>> got;
        for (int py = 0; py < 30; ++py)
            for (int px = 0; px < 40; ++px)
                if (host.gfx.screen.pixels[(py * 40 + px) * 4 + 3]) got.insert({px, py});
        ASSERT_EQ(got, want) << "line (" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ") clip " << cx << ","
                             << cy << " " << cw << "x" << ch;
        EXPECT_EQ(host.gfx.linePattern, pat) << "round " << round;
    }
}

}  // namespace
}  // namespace velm
