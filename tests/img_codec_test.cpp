// The BMP and PNG codecs on their own: every file of the BMP suite and of PngSuite against its
// reference pixels or its refusal, the accepted BMP forms and their refusals on small files built
// here, the 32-bit BMP writer's exact bytes, and PNG round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "gfx/bmp_codec.h"
#include "gfx/png_codec.h"
#include "support/test_support.h"
#include "vm/machine.h"

namespace velm {
namespace {

using test::ReadFile;
using test::ReadManifest;

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A reference pixel file: width, height (u32 LE), then the pixels.
struct Reference {
    uint32_t width = 0, height = 0;
    std::string pixels;
};
Reference ReadReference(const std::string& path) {
    Reference r;
    std::string f = ReadFile(path);
    if (f.size() < 8) return r;
    r.width = LoadU32(Bytes(f));
    r.height = LoadU32(Bytes(f) + 4);
    r.pixels = f.substr(8);
    return r;
}

// Empty when equal, else where the first difference lies and how many bytes differ.
std::string ComparePixels(const RgbaImage& got, const Reference& want) {
    std::ostringstream out;
    if (got.width != want.width || got.height != want.height) {
        out << "size " << got.width << "x" << got.height << ", want " << want.width << "x" << want.height;
        return out.str();
    }
    if (want.pixels.size() != got.Bytes()) return "reference file has the wrong length";
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < got.Bytes(); ++i)
        if (got.pixels[i] != uint8_t(want.pixels[i]) && diffs++ == 0) first = i;
    if (diffs == 0) return "";
    size_t px = first / 4;
    out << diffs << " bytes differ, first at pixel (" << px % got.width << ", " << px / got.width
        << ") channel " << first % 4 << ": " << int(got.pixels[first]) << " want "
        << int(uint8_t(want.pixels[first]));
    return out.str();
}

constexpr const char* kNoCorpus =
    "the shared corpus folder is absent (set VELM_CORPUS to it); these tests read the BMP suite "
    "and PngSuite in place";

// ---- BMP over the suite ----

TEST(BmpCodec, EverySuiteFileLoadsWithItsReferencePixelsOrIsRefused) {
    std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << kNoCorpus;
    auto rows = ReadManifest(dir + "/bmp/manifest.tsv");
    ASSERT_GT(rows.size(), 90u);
    int loaded = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 14u);
        const std::string& file = row[0];
        const std::string& result = row[12];  // loader_result
        SCOPED_TRACE(file + ": " + result);
        std::string bytes = ReadFile(dir + "/bmp/" + file);
        ASSERT_FALSE(bytes.empty());
        RgbaImage image;
        bool ok = DecodeBMP(Bytes(bytes), bytes.size(), image);
        // "loads": the reference pixels. "0: ..." refused by the accepted forms; "open: ..." rows
        // reaching past the pixel data; "heap: ..." a pixel block beyond 32 bits. All three give 0.
        if (result.rfind("loads", 0) == 0) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(ComparePixels(image, ReadReference(dir + "/bmp/" + row[13])), "");
            ++loaded;
        } else {
            EXPECT_FALSE(ok);
        }
    }
    EXPECT_EQ(loaded, 15);
}

// ---- BMP forms built here ----

struct BmpFields {
    uint32_t width = 2;
    uint32_t height = 2;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    int64_t imageSize = -1;  // -1: rows x height
    uint32_t infoSize = 40;
    int64_t fileSize = -1;    // -1: the real size
    int64_t dataOffset = -1;  // -1: 14 + infoSize
    int rowLength = -1;       // -1: padded to 4 bytes
    size_t cut = 0;           // bytes removed from the end of the file
};

// A BMP file whose pixel bytes count up from 1 (so every byte of a row is distinguishable) and
// whose fill bytes are 0xEE.
std::string MakeBmp(const BmpFields& s) {
    int bytesPer = s.bpp / 8;
    int row = s.rowLength >= 0 ? s.rowLength : int((uint64_t(s.width) * s.bpp + 31) / 32 * 4);
    int32_t h = int32_t(s.height);
    uint32_t rows = h > 0 && h < 1000 ? uint32_t(h) : 2;
    std::string data(size_t(row) * rows, '\xEE');
    uint8_t v = 1;
    for (uint32_t r = 0; r < rows; ++r)
        for (int i = 0; i < int(s.width) * bytesPer && i < row; ++i) data[r * row + i] = char(v++);
    uint32_t offset = s.dataOffset >= 0 ? uint32_t(s.dataOffset) : 14 + s.infoSize;
    std::string f(std::max<size_t>(offset, 54), '\0');
    auto put32 = [&](size_t off, uint32_t x) { std::memcpy(&f[off], &x, 4); };
    f[0] = 'B';
    f[1] = 'M';
    put32(10, offset);
    put32(14, s.infoSize);
    put32(18, s.width);
    put32(22, s.height);
    f[26] = 1;
    std::memcpy(&f[28], &s.bpp, 2);
    put32(30, s.compression);
    put32(34, s.imageSize >= 0 ? uint32_t(s.imageSize) : uint32_t(data.size()));
    f.resize(offset);
    f += data;
    put32(2, s.fileSize >= 0 ? uint32_t(s.fileSize) : uint32_t(f.size()));
    f.resize(f.size() - std::min(s.cut, f.size()));
    return f;
}

struct BmpFormCase {
    const char* what;
    BmpFields fields;
    std::vector<uint32_t> pixels;  // expected ColorWords, top row first; empty: refused
};

// Pixel bytes count up from 1 in file order and the last file row is the top bitmap row, so a
// 24-bit 2x2 file gives bottom row (1,2,3)(4,5,6) and top row (7,8,9)(10,11,12) as B, G, R.
std::vector<BmpFormCase> BmpFormCases() {
    auto rgb = [](uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return r | g << 8 | b << 16 | a << 24; };
    BmpFields base;
    auto with = [&](auto change) {
        BmpFields s = base;
        change(s);
        return s;
    };
    return {
        {"24 bits, rows padded to 4 bytes",
         base,
         {rgb(7, 8, 9, 255), rgb(10, 11, 12, 255), rgb(1, 2, 3, 255), rgb(4, 5, 6, 255)}},
        {"24 bits, width 3: rows of 12 bytes with 3 of fill, opaque",
         with([](BmpFields& s) { s.width = 3, s.height = 1; }),
         {rgb(1, 2, 3, 255), rgb(4, 5, 6, 255), rgb(7, 8, 9, 255)}},
        {"24 bits, image size 0: rows padded to 4 bytes",
         with([](BmpFields& s) { s.imageSize = 0; }),
         {rgb(7, 8, 9, 255), rgb(10, 11, 12, 255), rgb(1, 2, 3, 255), rgb(4, 5, 6, 255)}},
        {"32 bits keep their alpha bytes",
         with([](BmpFields& s) { s.bpp = 32; }),
         {rgb(9, 10, 11, 12), rgb(13, 14, 15, 16), rgb(1, 2, 3, 4), rgb(5, 6, 7, 8)}},
        {"32 bits, image size 0: rows of 4 x width",
         with([](BmpFields& s) { s.bpp = 32, s.imageSize = 0; }),
         {rgb(9, 10, 11, 12), rgb(13, 14, 15, 16), rgb(1, 2, 3, 4), rgb(5, 6, 7, 8)}},
        {"64 bits are read as 32: the first half of each row",
         with([](BmpFields& s) { s.bpp = 64, s.height = 1; }),
         {rgb(1, 2, 3, 4), rgb(5, 6, 7, 8)}},
        {"rows longer than their pixels (image size / height)",
         with([](BmpFields& s) { s.rowLength = 10; }),
         {rgb(7, 8, 9, 255), rgb(10, 11, 12, 255), rgb(1, 2, 3, 255), rgb(4, 5, 6, 255)}},
        {"the top row without its fill bytes still has all its pixels",
         with([](BmpFields& s) { s.fileSize = 54 + 8 + 6, s.cut = 2; }),
         {rgb(7, 8, 9, 255), rgb(10, 11, 12, 255), rgb(1, 2, 3, 255), rgb(4, 5, 6, 255)}},
        {"a 124-byte info header",
         with([](BmpFields& s) { s.infoSize = 124; }),
         {rgb(7, 8, 9, 255), rgb(10, 11, 12, 255), rgb(1, 2, 3, 255), rgb(4, 5, 6, 255)}},
        {"8 bits per pixel", with([](BmpFields& s) { s.bpp = 8; }), {}},
        {"16 bits per pixel", with([](BmpFields& s) { s.bpp = 16; }), {}},
        {"compression 3 (bit fields)", with([](BmpFields& s) { s.bpp = 32, s.compression = 3; }), {}},
        {"height 0", with([](BmpFields& s) { s.height = 0; }), {}},
        {"negative height (rows top-down)", with([](BmpFields& s) { s.height = uint32_t(-2); }), {}},
        {"negative width",
         with([](BmpFields& s) { s.width = uint32_t(-2), s.imageSize = 16, s.rowLength = 8; }),
         {}},
        {"pixel block beyond 32 bits",
         with([](BmpFields& s) { s.width = 0x8000, s.height = 0x8000, s.imageSize = 16, s.rowLength = 8; }),
         {}},
        {"file size field beyond the file", with([](BmpFields& s) { s.fileSize = 54 + 16 + 1; }), {}},
        {"file size field below the data offset", with([](BmpFields& s) { s.fileSize = 50; }), {}},
        {"pixel data shorter than its rows", with([](BmpFields& s) { s.fileSize = 54 + 13, s.cut = 3; }), {}},
        {"file shorter than its file size field", with([](BmpFields& s) { s.cut = 1; }), {}},
        {"rows shorter than width x 3 (image size too small)", with([](BmpFields& s) { s.imageSize = 8; }), {}},
        {"data offset inside the header fields", with([](BmpFields& s) { s.dataOffset = 30; }), {}},
        {"only the file header", with([](BmpFields& s) { s.cut = 16 + 40; }), {}},
    };
}

TEST(BmpCodec, AcceptedFormsAndRefusals) {
    for (const BmpFormCase& c : BmpFormCases()) {
        SCOPED_TRACE(c.what);
        std::string f = MakeBmp(c.fields);
        RgbaImage image;
        bool ok = DecodeBMP(Bytes(f), f.size(), image);
        if (c.pixels.empty()) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        ASSERT_EQ(size_t(image.width) * image.height, c.pixels.size());
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(LoadU32(image.pixels.get() + 4 * i), c.pixels[i]) << "pixel " << i;
    }
}

TEST(BmpCodec, EveryShorterFileIsRefusedWithoutReadingPastIt) {
    // Every prefix of a good file is refused (the sanitizer build checks nothing is read past it).
    std::string f = MakeBmp({});
    for (size_t n = 0; n < f.size(); ++n) {
        std::string cut = f.substr(0, n);
        RgbaImage image;
        EXPECT_FALSE(DecodeBMP(Bytes(cut), cut.size(), image)) << n << " bytes";
    }
}

TEST(BmpCodec, AnyHeaderByteChangedGivesAConsistentImageOrARefusal) {
    // Every header byte of a 3x2 24-bit file set to each of a few telling values: whatever is
    // accepted has rows that lie inside the file (the sanitizer build checks the reads) and the
    // size its header states.
    std::string good = MakeBmp({.width = 3});
    for (size_t off = 0; off < 54; ++off) {
        for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string f = good;
            f[off] = char(v);
            RgbaImage image;
            if (!DecodeBMP(Bytes(f), f.size(), image)) continue;
            EXPECT_EQ(image.width, LoadU32(Bytes(f) + 18)) << off;
            EXPECT_EQ(image.height, LoadU32(Bytes(f) + 22)) << off;
        }
    }
}

TEST(BmpCodec, A2x2BitmapIsWrittenAs70BytesBottomRowFirstBlueBeforeRed) {
    // Pixels R, G, B, A: top row 01 02 03 04 | 05 06 07 08, bottom row 09 0A 0B 0C | 0D 0E 0F 10.
    uint8_t pixels[16];
    for (int i = 0; i < 16; ++i) pixels[i] = uint8_t(i + 1);
    uint8_t before[16];
    std::memcpy(before, pixels, 16);
    std::vector<uint8_t> f = EncodeBMP(pixels, 2, 2, 8);
    const uint8_t want[70] = {
        'B',  'M',  70,   0,    0,    0,    0,    0,    0,    0,    54, 0, 0, 0,  // file header
        40,   0,    0,    0,    2,    0,    0,    0,    2,    0,    0,  0, 1, 0,
        32,   0,    0,    0,    0,    0,  // size, w, h, planes, bpp, compression
        16,   0,    0,    0,    0x83, 0x0B, 0,    0,    0x83, 0x0B, 0,  0, 0, 0,
        0,    0,    0,    0,    0,    0,                 // image size, 2947 ppm x2, colours
        0x0B, 0x0A, 0x09, 0x0C, 0x0F, 0x0E, 0x0D, 0x10,  // bottom row, B G R A
        0x03, 0x02, 0x01, 0x04, 0x07, 0x06, 0x05, 0x08,  // top row
    };
    ASSERT_EQ(f.size(), 70u);
    EXPECT_EQ(std::memcmp(f.data(), want, 70), 0);
    EXPECT_EQ(std::memcmp(pixels, before, 16), 0) << "the bitmap is read, never changed";

    RgbaImage back;
    ASSERT_TRUE(DecodeBMP(f.data(), f.size(), back));
    ASSERT_EQ(back.Bytes(), 16u);
    EXPECT_EQ(std::memcmp(back.pixels.get(), pixels, 16), 0) << "written and read back, alpha kept";
}

TEST(BmpCodec, RowsFurtherApartThanTheirPixelsAreWrittenPacked) {
    // A 1x2 bitmap whose rows are 8 bytes apart: only the first pixel of each row is written.
    uint8_t pixels[16] = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE};
    std::vector<uint8_t> f = EncodeBMP(pixels, 1, 2, 8);
    ASSERT_EQ(f.size(), 54u + 8);
    const uint8_t rows[8] = {7, 6, 5, 8, 3, 2, 1, 4};
    EXPECT_EQ(std::memcmp(f.data() + 54, rows, 8), 0);
}

// ---- PNG over the suite ----

TEST(PngCodec, EverySuiteFileDecodesToItsReferencePixelsOrIsRefused) {
    std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << kNoCorpus;
    auto rows = ReadManifest(dir + "/png/manifest.tsv");
    ASSERT_EQ(rows.size(), 175u);
    int decoded = 0, refused = 0, opaqued = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 14u);
        const std::string& file = row[0];
        const std::string& ref8 = row[10];      // reference_rgba8
        const std::string& expected = row[13];  // loader_expected
        SCOPED_TRACE(file + ": " + expected);
        std::string bytes = ReadFile(dir + "/png/" + file);
        ASSERT_FALSE(bytes.empty());
        RgbaImage image;
        bool ok = DecodePNGBuffer(Bytes(bytes), bytes.size(), nullptr, image);
        if (expected.rfind("0:", 0) == 0) {
            // Corrupt files: a wrong signature, colour type or bit depth, no image data.
            EXPECT_FALSE(ok);
            ++refused;
            continue;
        }
        // A tRNS chunk is not applied: such files give the reference with every alpha 255.
        // The files with bad checksums decode.
        ASSERT_TRUE(ok);
        Reference want = ReadReference(dir + "/png/" + ref8);
        if (expected.find("every alpha set to 255") != std::string::npos) {
            ++opaqued;
            for (size_t i = 3; i < want.pixels.size(); i += 4) want.pixels[i] = char(255);
        }
        EXPECT_EQ(ComparePixels(image, want), "");
        ++decoded;
    }
    EXPECT_EQ(decoded, 163);
    EXPECT_EQ(refused, 12);
    EXPECT_GT(opaqued, 0) << "the suite's files with a tRNS chunk";
}

TEST(PngCodec, SixteenBitSamplesKeepTheirHighByteExactly) {
    // 16-bit files come out as the high byte of each sample (v >> 8), exactly: no rounding, so
    // no tolerance is needed against the 16-bit reference. (Decoders that round v / 257 differ
    // from this by at most 1; this decoder does not.)
    std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << kNoCorpus;
    int checked = 0;
    for (const auto& row : ReadManifest(dir + "/png/manifest.tsv")) {
        if (row.size() < 12 || row[11] == "-") continue;
        SCOPED_TRACE(row[0]);
        std::string bytes = ReadFile(dir + "/png/" + row[0]);
        std::string ref16 = ReadFile(dir + "/png/" + row[11]);
        RgbaImage image;
        ASSERT_TRUE(DecodePNGBuffer(Bytes(bytes), bytes.size(), nullptr, image));
        ASSERT_EQ(ref16.size(), 8 + image.Bytes() * 2);
        bool opaque = row[13].find("every alpha set to 255") != std::string::npos;  // tRNS not applied
        size_t diffs = 0;
        for (size_t i = 0; i < image.Bytes(); ++i) {
            unsigned want = opaque && i % 4 == 3 ? 255 : LoadU16(Bytes(ref16) + 8 + 2 * i) >> 8;
            diffs += image.pixels[i] != want;
        }
        EXPECT_EQ(diffs, 0u);
        ++checked;
    }
    EXPECT_EQ(checked, 33);
}

TEST(PngCodec, TheStreamReaderGivesTheSamePixelsAndACutFileIsRefused) {
    std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << kNoCorpus;
    std::string bytes = ReadFile(dir + "/png/basn6a08.png");
    ASSERT_FALSE(bytes.empty());
    for (size_t keep : {bytes.size(), bytes.size() - 30, size_t(60), size_t(33), size_t(8)}) {
        SCOPED_TRACE(keep);
        size_t pos = 0;
        ByteReader read = [&](void* dst, size_t n) {
            n = std::min(n, keep - pos);
            std::memcpy(dst, bytes.data() + pos, n);
            pos += n;
            return n;
        };
        RgbaImage image;
        bool ok = DecodePNG(read, nullptr, image);
        if (keep == bytes.size()) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(ComparePixels(image, ReadReference(dir + "/png/ref/basn6a08.rgba")), "");
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

TEST(PngCodec, TheSizeCheckIsAskedBeforeAnyPixelMemoryAndCanRefuse) {
    std::vector<uint8_t> file;
    uint8_t pixels[3 * 2 * 4] = {};
    ASSERT_TRUE(EncodePNG(pixels, 3, 2, 12, file));
    uint32_t seenW = 0, seenH = 0;
    RgbaImage image;
    EXPECT_FALSE(DecodePNGBuffer(
        file.data(), file.size(), [&](uint32_t w, uint32_t h) { return seenW = w, seenH = h, false; },
        image));
    EXPECT_EQ(seenW, 3u);
    EXPECT_EQ(seenH, 2u);
    EXPECT_EQ(image.pixels, nullptr);
}

// ---- PNG writing ----

TEST(PngCodec, RoundTripKeepsEveryByteRedStaysRed) {
    // 5x3 pixels with distinct bytes, pure red first, one transparent pixel; once packed and once
    // with rows 24 bytes apart.
    for (uint32_t pitch : {20u, 24u}) {
        SCOPED_TRACE(pitch);
        std::vector<uint8_t> pixels(pitch * 3, 0xEE);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t i = 0; i < 20; ++i) pixels[y * pitch + i] = uint8_t(y * 20 + i * 3 + 7);
        const uint8_t red[4] = {255, 0, 0, 255}, clear[4] = {10, 20, 30, 0};
        std::memcpy(&pixels[0], red, 4);
        std::memcpy(&pixels[4], clear, 4);
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodePNG(pixels.data(), 5, 3, pitch, file));
        ASSERT_GE(file.size(), 8u);
        EXPECT_EQ(std::memcmp(file.data(), kPngSignature, 8), 0);
        // IHDR: 8-bit, colour type 6, not interlaced.
        EXPECT_EQ(file[24], 8);
        EXPECT_EQ(file[25], 6);
        EXPECT_EQ(file[28], 0);
        RgbaImage back;
        ASSERT_TRUE(DecodePNGBuffer(file.data(), file.size(), nullptr, back));
        ASSERT_EQ(back.width, 5u);
        ASSERT_EQ(back.height, 3u);
        for (uint32_t y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(back.pixels.get() + y * 20, &pixels[y * pitch], 20), 0) << "row " << y;
    }
}

TEST(PngCodec, AnyEarlyByteChangedGivesItsStatedSizeOrARefusal) {
    // Checksums are ignored, so a changed header byte reaches the decoder itself: whatever it
    // accepts has exactly the pixels its header states (the sanitizer build checks the writes).
    std::vector<uint8_t> good;
    uint8_t pixels[5 * 3 * 4];
    for (int i = 0; i < 60; ++i) pixels[i] = uint8_t(i * 7);
    ASSERT_TRUE(EncodePNG(pixels, 5, 3, 20, good));
    for (size_t off = 8; off < std::min<size_t>(good.size(), 64); ++off) {
        for (uint8_t v : {0x00, 0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> f = good;
            f[off] = v;
            RgbaImage image;
            if (!DecodePNGBuffer(f.data(), f.size(), nullptr, image)) continue;
            EXPECT_EQ(image.width, uint32_t(f[16]) << 24 | f[17] << 16 | f[18] << 8 | f[19]) << off;
            EXPECT_EQ(image.height, uint32_t(f[20]) << 24 | f[21] << 16 | f[22] << 8 | f[23]) << off;
        }
    }
}

TEST(PngCodec, AnEmptyImageCannotBeEncoded) {
    uint8_t px[4] = {};
    std::vector<uint8_t> file;
    EXPECT_FALSE(EncodePNG(px, 0, 1, 0, file));
    EXPECT_FALSE(EncodePNG(px, 1, 0, 4, file));
    EXPECT_TRUE(file.empty());
}

}  // namespace
}  // namespace velm
