// Golden text card: tests/golden/textcard.s draws the twelve faces at three line heights,
// underline, the alignments, the three kinds of background, italic widening, a word-broken
// paragraph and Cyrillic and Greek lines; the screenshot of a headless run of build/velm must
// equal tests/golden/textcard.png. The comparison is exact with the font library versions the
// picture was made with (tests/golden/textcard.versions); with others, glyph edges may move by a
// little coverage, so it allows up to 0.5% of the pixels to differ by at most 96 per channel.
// On a mismatch build/golden-out/textcard.{actual,diff}.png are written. Rebaseline after an
// intended change (then look at the new picture):
//     VELM_REBASELINE=1 build/tests/velm_tests --gtest_filter='GfxTextGolden.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "gfx/font_face.h"
#include "gfx/png_codec.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm {
namespace {

std::string Golden(const char* ext) { return std::string(VELM_SOURCE_DIR) + "/tests/golden/textcard." + ext; }
std::string OutDir() { return std::string(VELM_BUILD_DIR) + "/golden-out"; }

bool ReadPicture(const std::string& path, RgbaImage& out) {
    std::string bytes = test::ReadFile(path);
    return !bytes.empty() &&
           DecodePNGBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr, out);
}

void WritePicture(const std::string& path, const uint8_t* rgba, uint32_t w, uint32_t h) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodePNG(rgba, w, h, w * 4, file));
    test::WriteFile(path, std::string(file.begin(), file.end()));
}

TEST(GfxTextGolden, TextCardHeadlessScreenshot) {
    test::TempDir game, save, out;
    test::AssembleToFile(test::ReadFile(Golden("s")), game / "MAIN.GX");
    std::string shot = out / "card.png";
    test::RunResult r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) +
                                         " --headless --display 640x400 --run-ms 100 --save-dir " +
                                         test::ShellQuote(save.path()) + " --screenshot " + test::ShellQuote(shot) +
                                         " " + test::ShellQuote(game.path()));
    EXPECT_EQ(r.err.find("alert: "), std::string::npos) << r.err;
    RgbaImage actual;
    ASSERT_TRUE(ReadPicture(shot, actual)) << "no screenshot (status " << r.status << "): " << r.err;
    std::string versions = FontLibraryVersions();
    if (const char* rb = std::getenv("VELM_REBASELINE"); rb && *rb) {
        WritePicture(Golden("png"), actual.pixels.get(), actual.width, actual.height);
        test::WriteFile(Golden("versions"), versions + "\n");
        GTEST_SKIP() << "rebaselined " << Golden("png") << ": look at it before committing";
    }
    RgbaImage golden;
    ASSERT_TRUE(ReadPicture(Golden("png"), golden));
    ASSERT_EQ(actual.width, golden.width);
    ASSERT_EQ(actual.height, golden.height);
    std::string pinned = test::ReadFile(Golden("versions"));
    bool exact = pinned == versions + "\n";
    size_t pixels = size_t(actual.width) * actual.height, differing = 0, beyondBound = 0, first = 0;
    int worst = 0;
    std::vector<uint8_t> diff(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* a = actual.pixels.get() + 4 * i;
        const uint8_t* g = golden.pixels.get() + 4 * i;
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(g[c])));
        for (int c = 0; c < 4; ++c) diff[4 * i + c] = d ? (c == 0 || c == 3 ? 255 : 0) : (c == 3 ? 255 : g[c] / 4);
        if (d == 0) continue;
        if (differing++ == 0) first = i;
        worst = std::max(worst, d);
        if (d > 96) ++beyondBound;
    }
    bool ok = exact ? differing == 0 : beyondBound == 0 && differing * 200 <= pixels;
    if (ok) return;
    std::filesystem::create_directories(OutDir());
    WritePicture(OutDir() + "/textcard.actual.png", actual.pixels.get(), actual.width, actual.height);
    WritePicture(OutDir() + "/textcard.diff.png", diff.data(), actual.width, actual.height);
    ADD_FAILURE() << differing << " pixels differ (largest channel difference " << worst << ") from " << Golden("png")
                  << ", the first at (" << first % actual.width << ", " << first / actual.width << "); "
                  << (exact ? "exact comparison with " : "bounded comparison: pinned ") << pinned
                  << " here " << versions << "; see " << OutDir() << "/textcard.diff.png";
}

}  // namespace
}  // namespace velm
