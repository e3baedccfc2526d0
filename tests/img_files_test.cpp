// Image files through the file layer and the heap: LoadImage over the BMP suite and PngSuite read
// in place, refusals that leave no bitmap and end nothing, saving without harm to the bitmap or
// to an older file, SYS_LOADBM / SYS_SAVEBM, and the screenshot.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "gfx/bitmap.h"
#include "gfx/bmp_codec.h"
#include "gfx/image_files.h"
#include "gfx/png_codec.h"
#include "support/heap_fixture.h"

namespace velm {
namespace {

using test::Exists;
using test::ReadFile;
using test::ReadManifest;
using test::WriteFile;

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A host with a heap of `heapSize` bytes, an empty save folder, the resources folder `res` (the
// corpus, read in place, when given) and a 4 x 3 ScreenBitmap.
struct ImgHost {
    explicit ImgHost(uint32_t heapSize = 4 << 20, const std::string& res = "") : heap(heapSize) {
        host.files.resourceFolder = (res.empty() ? resDir.path() : res) + "/";
        AllocHeap(host, 4);  // handle 0, the loader's first block
        CreateHostBitmap(host.gfx.screen, 4, 3);
        for (uint32_t i = 0; i < 12; ++i)
            StoreU32(host.gfx.screen.pixels.get() + 4 * i, 0x80000000u + i * 0x010203u);
    }
    test::HeapFixture heap;
    Host& host = heap.host();
    test::TempDir resDir;
    std::string Save(const std::string& name) const { return heap.save / name; }

    // What the heap holds: HeapTop and the used and freed lists.
    std::string HeapShape() {
        std::ostringstream out;
        out << host.heap.heapTop << " used";
        for (uint32_t h : heap.List(HeapList::Used)) out << " " << h;
        out << " freed";
        for (uint32_t h : heap.List(HeapList::Freed)) out << " " << h;
        return out.str();
    }
    // A bitmap's size and pixel bytes, read through a source view.
    std::string Pixels(uint32_t hBM, uint32_t* w = nullptr, uint32_t* h = nullptr) {
        PixelView& v = StartSRC(host, hBM);
        std::string px;
        for (int32_t y = 0; y < v.height; ++y)
            px.append(reinterpret_cast<const char*>(v.Row(y)), size_t(v.width) * 4);
        if (w) *w = uint32_t(v.width);
        if (h) *h = uint32_t(v.height);
        EndSRC(host);
        return px;
    }
    // A heap bitmap of w x h with the given pixel bytes.
    uint32_t Bitmap(uint32_t w, uint32_t h, const std::string& px) {
        uint32_t hBM = CreateBitmap(host, w, h);
        PixelView& v = StartSRC(host, hBM);
        for (int32_t y = 0; y < v.height; ++y)
            std::memcpy(v.Row(y), px.data() + size_t(y) * w * 4, size_t(w) * 4);
        EndSRC(host);
        return hBM;
    }
    // Nothing reported, nothing ending, no file left open.
    void ExpectQuiet() {
        EXPECT_TRUE(heap.platform().alerts.empty());
        EXPECT_FALSE(host.exitRequested);
        EXPECT_EQ(host.files.fileCount, 0u);
        EXPECT_EQ(host.heap.hostPointerCount, 0u);
    }
};

constexpr const char* kNoCorpus =
    "the shared corpus folder is absent (set VELM_CORPUS to it); these tests read the BMP suite "
    "and PngSuite in place";

// Loads every file of one suite by its name in the resources folder. `expect` gives the
// reference pixel file (relative to the corpus) or "" for a file that must be refused.
void LoadSuite(const std::string& corpus, const std::string& folder, int column,
               const std::function<std::string(const std::vector<std::string>&)>& expect, int wantLoaded) {
    ImgHost t(4 << 20, corpus);
    int loaded = 0;
    for (const auto& row : ReadManifest(corpus + "/" + folder + "/manifest.tsv")) {
        ASSERT_GT(row.size(), size_t(column));
        SCOPED_TRACE(row[0] + ": " + row[column]);
        std::string name = folder + "/" + row[0];
        std::string before = t.HeapShape();
        uint32_t hBM = LoadImage(t.host, name.c_str());
        t.ExpectQuiet();
        std::string ref = expect(row);
        if (ref.empty()) {
            EXPECT_EQ(hBM, 0u);
            EXPECT_EQ(t.HeapShape(), before) << "no bitmap left behind";
            continue;
        }
        ASSERT_NE(hBM, 0u);
        std::string want = ReadFile(corpus + "/" + folder + "/" + ref);
        ASSERT_GE(want.size(), 8u);
        // A PNG tRNS chunk is not applied: such a picture loads opaque.
        if (row[column].find("every alpha set to 255") != std::string::npos)
            for (size_t i = 8 + 3; i < want.size(); i += 4) want[i] = char(255);
        uint32_t w = 0, h = 0;
        std::string got = t.Pixels(hBM, &w, &h);
        EXPECT_EQ(w, LoadU32(Bytes(want)));
        EXPECT_EQ(h, LoadU32(Bytes(want) + 4));
        EXPECT_TRUE(got == want.substr(8)) << "pixels differ";
        FreeBitmap(t.host, hBM);
        CompactHeap(t.host);
        ++loaded;
    }
    EXPECT_EQ(loaded, wantLoaded);
}

TEST(ImageFiles, LoadImageGivesEveryBmpOfTheSuiteItsPixelsOrRefusesIt) {
    std::string corpus = test::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << kNoCorpus;
    // "loads" has reference pixels; "0:", "open:" and "heap:" rows are refused, the last two
    // (rows past the pixel data, a 3000000 x 2000000 picture) without ending the process.
    LoadSuite(
        corpus, "bmp", 12, [](const auto& row) { return row[12].rfind("loads", 0) == 0 ? row[13] : ""; }, 15);
}

TEST(ImageFiles, LoadImageGivesEveryPngOfTheSuiteItsPixelsOrRefusesIt) {
    std::string corpus = test::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << kNoCorpus;
    // Corrupt files ("0: ...") are refused: six by LoadImage's signature check, six by libspng.
    LoadSuite(
        corpus, "png", 13, [](const auto& row) { return row[13].rfind("0:", 0) == 0 ? "" : row[10]; }, 163);
}

// A 24-bit BMP of w x h with every pixel (B, G, R) = (1, 2, 3).
std::string Bmp24(uint32_t w, uint32_t h, size_t pixelBytesKept = SIZE_MAX) {
    uint32_t row = (w * 3 + 3) / 4 * 4;
    std::string data(size_t(row) * h, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) std::memcpy(&data[y * row + x * 3], "\x01\x02\x03", 3);
    std::string f(54, '\0');
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&f[off], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(54 + data.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1, f[28] = 24;
    put32(34, uint32_t(data.size()));
    return f + data.substr(0, std::min(pixelBytesKept, data.size()));
}

std::string Png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0x7F), file;
    EncodePNG(px.data(), w, h, w * 4, file);
    return std::string(file.begin(), file.end());
}

struct RefusalCase {
    const char* what;
    std::string file;  // written to the save folder as "pic"; empty: no file at all
};

TEST(ImageFiles, RefusedFilesLeaveNoBitmapAndEndNothing) {
    std::string hugeHeader = Bmp24(1, 1);
    std::memcpy(&hugeHeader[18], "\xC0\xC6\x2D\x00\x80\x84\x1E\x00", 8);  // 3000000 x 2000000
    std::string height0 = Bmp24(2, 2), heightNeg = Bmp24(2, 2), shortRows = Bmp24(2, 2);
    std::memcpy(&height0[22], "\x00\x00\x00\x00", 4);
    std::memcpy(&heightNeg[22], "\xFE\xFF\xFF\xFF", 4);  // -2: rows stored top-down
    std::memcpy(&shortRows[34], "\x08\x00\x00\x00", 4);  // image size 8: rows of 4 bytes for 6
    std::string pngHuge = Png(1, 1);
    // IHDR width and height 0x4000000 (the largest accepted): far more than any heap.
    std::memcpy(&pngHuge[16], "\x04\x00\x00\x00\x04\x00\x00\x00", 8);
    const RefusalCase cases[] = {
        {"no such file", ""},
        {"a BMP shorter than 20 bytes", Bmp24(1, 1).substr(0, 19)},
        {"a PNG shorter than 20 bytes", Png(1, 1).substr(0, 19)},
        {"neither signature", "BA" + Bmp24(1, 1).substr(2)},
        {"a BMP whose pixel data is cut short", Bmp24(3, 3, 20)},
        {"a BMP of height 0", height0},
        {"a BMP of negative height", heightNeg},
        {"a BMP whose rows are shorter than its pixels", shortRows},
        {"a BMP of 3000000 x 2000000 pixels", hugeHeader},
        {"a BMP larger than the heap", Bmp24(130, 130)},
        {"a PNG larger than the heap", Png(130, 130)},
        {"a PNG of 0x4000000 x 0x4000000 pixels (its checksum ignored)", pngHuge},
        {"a PNG cut inside its image data", Png(20, 20).substr(0, 50)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImgHost t(64 << 10);
        if (!c.file.empty()) WriteFile(t.Save("pic"), c.file);
        std::string before = t.HeapShape();
        EXPECT_EQ(LoadImage(t.host, "pic"), 0u);
        EXPECT_EQ(t.HeapShape(), before);
        t.ExpectQuiet();
    }
}

TEST(ImageFiles, APictureThatFitsOnlyAFreedBlockStillLoads) {
    // The heap's free space above HeapTop is too small, but a freed block of the right size is
    // there for AllocHeap to reuse; refusing here would refuse a load the heap can serve.
    for (const char* kind : {"BMP", "PNG"}) {
        SCOPED_TRACE(kind);
        ImgHost t(64 << 10);
        HeapHandle big = AllocHeap(t.host, 100 * 100 * 4);
        AllocHeap(t.host, (64 << 10) - 100 * 100 * 4 - 40);  // leaves 40 bytes above HeapTop
        FreeHeap(t.host, big);
        WriteFile(t.Save("pic"), std::string(kind) == "BMP" ? Bmp24(100, 100) : Png(100, 100));
        uint32_t w = 0, h = 0;
        uint32_t hBM = LoadImage(t.host, "pic");
        ASSERT_NE(hBM, 0u);
        t.Pixels(hBM, &w, &h);
        EXPECT_EQ(w, 100u);
        EXPECT_EQ(h, 100u);
        t.ExpectQuiet();
    }
}

TEST(ImageFiles, LoadedBmpPixelsAreOpaqueRgb) {
    ImgHost t;
    WriteFile(t.Save("a.bmp"), Bmp24(3, 2));
    uint32_t hBM = LoadImage(t.host, "a.bmp");
    ASSERT_NE(hBM, 0u);
    std::string px = t.Pixels(hBM);
    ASSERT_EQ(px.size(), 24u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(LoadU32(Bytes(px) + 4 * i), 0xFF010203u) << i;
}

// ---- saving ----

// Pixels R, G, B, A of a 2 x 2 bitmap: pure red, then distinct bytes with partial alpha.
const std::string k2x2 = std::string("\xFF\x00\x00\xFF\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);

TEST(ImageFiles, SaveBMPWrites70BytesAndLeavesTheBitmapAsItWas) {
    ImgHost t;
    uint32_t hBM = t.Bitmap(2, 2, k2x2);
    ASSERT_EQ(SaveImage(t.host, hBM, "out.bmp", kImageTypeBMP), 1u);
    std::string f = ReadFile(t.Save("out.bmp"));
    ASSERT_EQ(f.size(), 70u);
    EXPECT_EQ(f.substr(54),
              std::string("\x0B\x0A\x09\x0C\x0F\x0E\x0D\x10\x00\x00\xFF\xFF\x07\x06\x05\x08", 16))
        << "bottom row first, blue before red";
    EXPECT_EQ(t.Pixels(hBM), k2x2);
    uint32_t back = LoadImage(t.host, "out.bmp");
    EXPECT_EQ(t.Pixels(back), k2x2) << "alpha kept through a 32-bit file";
    t.ExpectQuiet();
}

TEST(ImageFiles, SavePNGAndLoadBackKeepsRedRed) {
    ImgHost t;
    uint32_t hBM = t.Bitmap(2, 2, k2x2);
    ASSERT_EQ(SaveImage(t.host, hBM, "dir/out.png", kImageTypePNG), 1u);
    EXPECT_EQ(ReadFile(t.Save("dir/out.png")).substr(0, 8),
              std::string(reinterpret_cast<const char*>(kPngSignature), 8));
    uint32_t back = LoadImage(t.host, "dir/out.png");
    ASSERT_NE(back, 0u);
    EXPECT_EQ(t.Pixels(back), k2x2);
    EXPECT_EQ(t.Pixels(hBM), k2x2);
    // The ScreenBitmap is a bitmap like any other.
    ASSERT_EQ(SaveImage(t.host, kScreenBitmap, "screen.png", kImageTypePNG), 1u);
    EXPECT_EQ(t.Pixels(LoadImage(t.host, "screen.png")), t.Pixels(kScreenBitmap));
    t.ExpectQuiet();
}

TEST(ImageFiles, SaveImageOfAnotherTypeTouchesNoFile) {
    ImgHost t;
    uint32_t hBM = t.Bitmap(2, 2, k2x2);
    EXPECT_EQ(SaveImage(t.host, hBM, "new.bmp", 2), 0u);
    EXPECT_FALSE(Exists(t.Save("new.bmp")));
    WriteFile(t.Save("old.bmp"), "old");
    EXPECT_EQ(SaveImage(t.host, hBM, "old.bmp", 0xFFFFFFFF), 0u);
    EXPECT_EQ(ReadFile(t.Save("old.bmp")), "old");
}

struct SaveFault {
    const char* what;
    int64_t failWriteAfterBytes;
    bool failRename;
};

TEST(ImageFiles, AFailedSaveKeepsTheOldFileAndTheBitmap) {
    const SaveFault faults[] = {
        {"the disk fills after 10 bytes", 10, false},
        {"the disk is full", 0, false},
        {"the rename fails", -1, true},
    };
    for (const SaveFault& f : faults) {
        for (uint32_t type : {kImageTypeBMP, kImageTypePNG}) {
            SCOPED_TRACE(std::string(f.what) + (type == kImageTypeBMP ? " (BMP)" : " (PNG)"));
            ImgHost t;
            uint32_t hBM = t.Bitmap(2, 2, k2x2);
            WriteFile(t.Save("keep"), "the older picture");
            t.host.files.faults.failWriteAfterBytes = f.failWriteAfterBytes;
            t.host.files.faults.failRename = f.failRename;
            EXPECT_EQ(SaveImage(t.host, hBM, "keep", type), 0u);
            EXPECT_EQ(ReadFile(t.Save("keep")), "the older picture");
            EXPECT_EQ(t.Pixels(hBM), k2x2) << "red and blue in their places";
            EXPECT_EQ(test::RunCommand("ls -A " + test::ShellQuote(t.heap.save.path())).out, "keep\n")
                << "no temporary file left";
            t.ExpectQuiet();
        }
    }
}

TEST(ImageFiles, SavingAnUnselectableBitmapWritesNothing) {
    ImgHost t;
    // A record whose words describe more pixels than its block holds selects nothing readable.
    uint32_t hBM = t.Bitmap(2, 2, k2x2);
    uint8_t* rec = LockHeapPointer(t.host, hBM);
    StoreU32(rec + bm::kWidth, 1000);
    UnlockHeapPointer(t.host, hBM);
    EXPECT_EQ(SaveImage(t.host, hBM, "bad.bmp", kImageTypeBMP), 0u);
    EXPECT_EQ(SaveImage(t.host, hBM, "bad.png", kImageTypePNG), 0u);
    EXPECT_FALSE(Exists(t.Save("bad.bmp")));
    EXPECT_FALSE(Exists(t.Save("bad.png")));
}

// ---- the commands ----

TEST(ImageFiles, SysLoadBMAndSysSaveBMTakeTheirWordsAndSetR14) {
    ImgHost t;
    Machine& m = t.host.vm;
    WriteFile(t.Save("a.bmp"), Bmp24(3, 2));
    const VmAddr name = 2048, args = 2100;
    std::memcpy(m.base + name, "a.bmp", 6);
    StoreU32(m.base + args, name);
    SetCbU64(m, cb::kR14, 0xAAAAAAAA00000000ull);
    CmdLoadBM(t.host, args);
    uint32_t hBM = uint32_t(CbU64(m, cb::kR14));
    EXPECT_NE(hBM, 0u);
    EXPECT_EQ(CbU64(m, cb::kR14) >> 32, 0xAAAAAAAAu) << "a 32-bit result keeps the high half";

    std::memcpy(m.base + name, "b.bmp", 6);
    const uint32_t words[3] = {hBM, name, kImageTypeBMP};
    std::memcpy(m.base + args, words, 12);
    CmdSaveBM(t.host, args);
    EXPECT_EQ(uint32_t(CbU64(m, cb::kR14)), 1u);
    EXPECT_EQ(ReadFile(t.Save("b.bmp")).size(), 54u + 24);
    StoreU32(m.base + args + 8, 2);
    std::memcpy(m.base + name, "c.bmp", 6);
    CmdSaveBM(t.host, args);
    EXPECT_EQ(uint32_t(CbU64(m, cb::kR14)), 0u);
    EXPECT_FALSE(Exists(t.Save("c.bmp")));
    t.ExpectQuiet();

    // A name outside machine memory: the bad-address report, R14 unchanged.
    SetCbU32(m, cb::kPC, 0x1234);
    SetCbU32(m, cb::kR14, 77);
    StoreU32(m.base + args, m.size - 2);
    std::memset(m.base + m.size - 2, 'x', 2);
    CmdLoadBM(t.host, args);
    ASSERT_EQ(t.heap.platform().alerts.size(), 1u);
    EXPECT_EQ(t.heap.platform().alerts[0], "Bad address in SYS_LOADBM at 0x00001234. Ack!");
    EXPECT_EQ(uint32_t(CbU64(m, cb::kR14)), 77u);
}

TEST(ImageFiles, TheScreenshotIsTheScreenBitmapAsPng) {
    ImgHost t;
    std::string path = t.Save("shot.png");
    ASSERT_TRUE(SaveScreenshotPNG(t.host, path));
    std::string f = ReadFile(path);
    RgbaImage image;
    ASSERT_TRUE(DecodePNGBuffer(Bytes(f), f.size(), nullptr, image));
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.pixels.get()), image.Bytes()),
              t.Pixels(kScreenBitmap));
    EXPECT_FALSE(SaveScreenshotPNG(t.host, t.Save("no/such/folder/shot.png")));

    test::TestHost bare;
    EXPECT_FALSE(SaveScreenshotPNG(*bare.host, path)) << "no ScreenBitmap yet";
}

}  // namespace
}  // namespace velm
