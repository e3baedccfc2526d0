// GetWavLength: the header rule over the real files of the corpus (against its manifest) and
// over crafted headers, and the name resolution of the length query (resources folder only,
// "../MUSIC" names, refused names).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

using namespace std::string_literals;

#include "audio/audio.h"
#include "audio/wav_header.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

// A canonical header: "RIFF", "WAVEfmt ", a 16-byte format chunk, then the given chunks.
struct Header {
    // The file image built so far. It is public so that a test can patch or cut it.
    std::string bytes;
    Header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
        // The s suffix keeps the four NUL bytes of the size field; as a plain C string the text
        // would end after RIFF. With the fields below the image is 36 bytes long, so the first
        // added chunk has its tag at 36, its size at 40 and its body at 44.
        bytes = "RIFF\0\0\0\0WAVEfmt "s;
        Put32(16);
        Put16(tag);
        Put16(channels);
        Put32(rate);
        // Bytes per second: 22050 Hz, mono, 16 bits gives 22050 * 1 * 2 = 44100.
        Put32(rate * channels * (bits / 8));
        Put16(uint16_t(channels * (bits / 8)));
        Put16(bits);
    }
    // The size is only declared; bodyBytes is what really follows. A data chunk can thus claim
    // 44100 bytes with none present, which suffices for a rule that reads headers. Returning the
    // object lets calls be chained.
    Header& Chunk(const char* tag, uint32_t size, uint32_t bodyBytes = 0) {
        bytes += std::string(tag, 4);
        Put32(size);
        bytes += std::string(bodyBytes, '\0');
        return *this;
    }
    // Copies the value in the machine's own byte order, which matches the format's low-byte-first
    // fields on a little-endian machine.
    void Put16(uint16_t v) { bytes += std::string(reinterpret_cast<const char*>(&v), 2); }
    void Put32(uint32_t v) { bytes += std::string(reinterpret_cast<const char*>(&v), 4); }
    static std::string Lower(std::string s) {
        // Offsets of RIFF, WAVE, the format tag and the first chunk's tag; the string must hold at
        // least 40 bytes.
        for (size_t at : {0u, 8u, 12u, 36u}) for (size_t i = at; i < at + 4; ++i) s[i] = char(std::tolower(s[i]));
        return s;
    }
};

uint32_t Length(const std::string& b) { return WavLengthFromHeader(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

TEST(WavLength, CraftedHeaders) {
    std::string bigFmt = Header(1, 1, 8000, 8).bytes;
    bigFmt[16] = char(0xF4), bigFmt[17] = char(0x01);  // F = 500: the next tag would lie at 520
    // Brings the image to 636 bytes, so offset 520 lies inside the buffer.
    bigFmt += std::string(600, 'x');
    // The fact body starts at 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, back inside the
    // header.
    std::string hugeFact = Header(1, 1, 8000, 8).Chunk("fact", 0xFFFFFFF0).Chunk("data", 4).bytes;
    struct Case {
        const char* name;
        std::string header;
        // Milliseconds of sound plus 200: 44100 bytes at 44100 bytes per second give 1000 + 200. A
        // zero rate or channel count leaves just the 200, and a header that is refused gives 0.
        // For 0xFFFFFFFF bytes at 8000 per second the sum is 536870911 + 200.
        uint32_t expected;
    } kCases[] = {
        {"22050 Hz mono 16-bit, 1 s", Header(1, 1, 22050, 16).Chunk("data", 44100).bytes, 1200},
        {"44100 Hz stereo 16-bit, a fact chunk first", Header(1, 2, 44100, 16).Chunk("fact", 4, 4).Chunk("data", 176400).bytes, 1200},
        {"tags in lower case", Header::Lower(Header(1, 1, 22050, 16).Chunk("data", 44100).bytes), 1200},
        {"a LIST chunk before the data", Header(1, 1, 22050, 16).Chunk("LIST", 4, 4).Chunk("data", 44100).bytes, 0},
        {"IEEE float", Header(3, 1, 44100, 32).Chunk("data", 176400).bytes, 0},
        {"0 channels", Header(1, 0, 22050, 16).Chunk("data", 44100).bytes, 200},
        {"rate 0", Header(1, 1, 0, 16).Chunk("data", 44100).bytes, 200},
        {"8 bits: 4 GiB of data is 536870 s, past a 32-bit product", Header(1, 1, 8000, 8).Chunk("data", 0xFFFFFFFF).bytes, 536871111},
        {"a result past 32 bits is clamped", Header(1, 1, 1, 8).Chunk("data", 0xFFFFFFFF).bytes, 0xFFFFFFFF},
        {"an odd fact chunk: no pad byte is skipped", Header(1, 1, 1000, 8).Chunk("fact", 3, 3).Chunk("data", 1000).bytes, 1200},
        {"the data tag lies past the first 512 bytes", bigFmt, 0},
        {"a fact size that would wrap the offset", hugeFact, 0},
        {"cut inside the data chunk's size", Header(1, 1, 22050, 16).Chunk("data", 44100).bytes.substr(0, 42), 0},
        {"cut inside the format chunk", Header(1, 1, 22050, 16).bytes.substr(0, 30), 0},
        {"not RIFF", "RIFX" + Header(1, 1, 22050, 16).Chunk("data", 44100).bytes.substr(4), 0},
        {"no fact or data after the format", Header(1, 1, 22050, 16).Chunk("junk", 0).bytes, 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.expected, Length(c.header)) << c.name;
}

TEST(WavLength, CorpusFilesMatchTheManifest) {
    std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the shared corpus folder is absent (set VELM_CORPUS)";
    TestHost t;
    t.host->files.resourceFolder = corpus + "/wav/";
    auto rows = ReadManifest(corpus + "/wav/manifest.tsv");
    // Without this a missing or cut manifest would let the loop pass with little or nothing
    // compared.
    ASSERT_GT(rows.size(), 20u);
    for (const auto& row : rows) {
        ASSERT_GT(row.size(), 16u);
        // Column 0 is the file name and column 16 the expected length.
        EXPECT_EQ(std::stoul(row[16]), GetWavLength(*t.host, row[0].c_str())) << row[0] << ": " << row[18];
    }
}

TEST(WavLength, NamesResolveInTheResourcesFolderOnly) {
    TempDir game, save;
    // The same valid file goes into both folders, so the 0 for saved.wav comes from where it lies
    // and not from its content.
    std::string wav = Header(1, 1, 22050, 16).Chunk("data", 44100).bytes + std::string(44100, '\0');
    WriteFile(game / "MUSIC/a.wav", wav);
    WriteFile(save.path() + "/saved.wav", wav);
    TestHost t;
    t.host->files.resourceFolder = game.path() + "/";
    t.host->files.saveFolder = save.path() + "/";
    struct Case {
        const char* name;
        uint32_t expected;
    } kCases[] = {
        {"MUSIC/a.wav", 1200},
        {"../MUSIC/a.wav", 1200},
        {"saved.wav", 0},  // the save folder is not consulted
        {"missing.wav", 0},
        {"../../etc/passwd", 0},
        {"MUSIC", 0},  // a folder
    };
    for (const Case& c : kCases) EXPECT_EQ(c.expected, GetWavLength(*t.host, c.name)) << c.name;
}

}  // namespace
}  // namespace velm::test
