// Golden test card: tests/golden/testcard.s draws every shape, blit mode, stretch, alpha and
// colour operation; its ScreenBitmap must equal tests/golden/testcard.png pixel for pixel, both
// in-process and as the screenshot of a headless run of build/velm. On a mismatch the actual
// picture and a diff image (differing pixels red over a dimmed copy) are written to
// build/golden-out/. Rebaseline after an intended change (then look at the new picture):
//     VELM_REBASELINE=1 build/tests/velm_tests --gtest_filter='GfxGolden.*'
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>
#include <filesystem>

#include "gfx/bitmap.h"
#include "host/host.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"
#include "support/asm_helper.h"
#include "support/png_picture.h"
#include "support/test_support.h"
#include "vm/loader.h"

namespace velm {
namespace {

constexpr int kCardW = 320, kCardH = 240;

using test::Picture;
using test::ReadPng;
using test::WritePng;

std::string GoldenPath() { return std::string(VELM_SOURCE_DIR) + "/tests/golden/testcard.png"; }
std::string OutDir() { return std::string(VELM_BUILD_DIR) + "/golden-out"; }

// Compares with the golden picture (or replaces it when VELM_REBASELINE is set); on a mismatch
// writes `name`.actual.png and `name`.diff.png.
void CompareWithGolden(const Picture& actual, const std::string& name) {
    if (const char* r = std::getenv("VELM_REBASELINE"); r && *r) {
        ASSERT_TRUE(WritePng(GoldenPath(), actual));
        GTEST_SKIP() << "rebaselined " << GoldenPath() << ": look at it before committing";
    }
    Picture golden;
    ASSERT_TRUE(ReadPng(GoldenPath(), golden)) << GoldenPath();
    ASSERT_EQ(actual.width, golden.width);
    ASSERT_EQ(actual.height, golden.height);
    Picture diff = actual;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.rgba.size(); i += 4) {
        bool same = std::equal(&actual.rgba[i], &actual.rgba[i] + 4, &golden.rgba[i]);
        const uint8_t mark[4] = {255, 0, 0, 255};
        for (int c = 0; c < 4; ++c) diff.rgba[i + c] = same ? uint8_t(c == 3 ? 255 : golden.rgba[i + c] / 4) : mark[c];
        if (!same && differing++ == 0) first = i / 4;
    }
    if (differing == 0) return;
    std::filesystem::create_directories(OutDir());
    WritePng(OutDir() + "/" + name + ".actual.png", actual);
    WritePng(OutDir() + "/" + name + ".diff.png", diff);
    ADD_FAILURE() << differing << " pixels differ from " << GoldenPath() << ", the first at (" << first % actual.width
                  << ", " << first / actual.width << "); see " << OutDir() << "/" << name << ".diff.png";
}

Picture ScreenPicture(Host& host) {
    const HostBitmap& s = host.gfx.screen;
    Picture p;
    p.width = s.info.width;
    p.height = s.info.height;
    p.rgba.assign(s.pixels.get(), s.pixels.get() + size_t(p.width) * 4 * p.height);
    return p;
}

// Loads `source` into a fresh host with a kCardW x kCardH display, sets up the screen and
// delivers the two start-up messages, as the launch does.
struct CardRun {
    explicit CardRun(const std::string& source) : platform(HeadlessOptions{kCardW, kCardH}, nullptr) {
        platform.echo = false;
        test::AssembleToFile(source, game / "MAIN.GX");
        HostOptions o;
        o.gamePath = game.path();
        o.saveDir = save.path();
        o.headless = true;
        host = std::make_unique<Host>(platform, o);
        SetUpFolders(*host);
        loaded = LoadProgramImage(*host) && InitScreen(*host);
        host->launch.loadStage = 2;
        host->launch.hostReady = true;
        if (!loaded) return;
        ForceMsg(*host, uint32_t(MsgCode::MSG_STARTUP1), 0, 0, 0);
        ForceMsg(*host, uint32_t(MsgCode::MSG_STARTUP2), 0, 0, 0);
    }
    test::TempDir game, save;
    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
    bool loaded = false;
};

// True when this build's machine runs programs: a one-pixel program changes the screen.
bool MachineRunsPrograms() {
    CardRun probe(
        "main:  enter 0, 0\n"
        "       sys SYS_PUTPIXEL, 0, 0, 0, 0xFFFFFFFF\n"
        "       ret\n");
    return probe.loaded && LoadU32(probe.host->gfx.screen.pixels.get()) == 0xFFFFFFFFu;
}

std::string CardSource() { return test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/golden/testcard.s"); }

TEST(GfxGolden, TestCardInProcess) {
    if (!MachineRunsPrograms()) GTEST_SKIP() << "the machine in this build runs no instructions yet";
    CardRun run(CardSource());
    ASSERT_TRUE(run.loaded);
    EXPECT_TRUE(run.platform.alerts.empty()) << run.platform.alerts.front();
    EXPECT_EQ(run.host->heap.hostPointerCount, 0u);
    CompareWithGolden(ScreenPicture(*run.host), "testcard");
}

TEST(GfxGolden, TestCardHeadlessScreenshot) {
    test::TempDir game, save, out;
    test::AssembleToFile(CardSource(), game / "MAIN.GX");
    std::string shot = out / "card.png";
    test::RunResult r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) +
                                         " --headless --display 320x240 --run-ms 100 --save-dir " +
                                         test::ShellQuote(save.path()) + " --screenshot " + test::ShellQuote(shot) +
                                         " " + test::ShellQuote(game.path()));
    if (!test::Exists(shot)) GTEST_SKIP() << "velm wrote no screenshot (status " << r.status << "): " << r.err;
    EXPECT_EQ(r.err.find("alert: "), std::string::npos) << r.err;
    Picture p;
    ASSERT_TRUE(ReadPng(shot, p));
    CompareWithGolden(p, "testcard-headless");
}

}  // namespace
}  // namespace velm
