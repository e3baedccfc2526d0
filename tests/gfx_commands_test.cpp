// The graphics command group: argument words, results in R14 (32 or 64 bits), the unknown
// command report, and argument words or buffers outside machine memory.
#include <gtest/gtest.h>

#include <initializer_list>

#include "gfx/bitmap.h"
#include "support/gfx_support.h"
#include "sys/dispatch.h"

namespace velm {
namespace {

constexpr uint64_t kR14Before = 0xAAAAAAAABBBBBBBBull;

// Writes w1.. at a fresh address and runs command `cmd` of group 5 with R14 preset.
void Command(test::GfxHost& g, uint32_t cmd, std::initializer_list<uint32_t> words) {
    VmAddr args = g.Scratch(uint32_t(words.size()) * 4 + 4);
    uint32_t i = 0;
    for (uint32_t w : words) StoreU32(g.host->vm.base + args + 4 * i++, w);
    SetReg(g.host->vm, 14, kR14Before);
    SysGraphicsGroup(*g.host, cmd, args);
}

TEST(GfxCommands, ResultsInR14) {
    test::GfxHost g(8, 8, 0xFF112233);
    Machine& m = g.host->vm;
    Command(g, 6, {0, 1, 1});  // SYS_GETPIXEL
    EXPECT_EQ(Reg(m, 14), 0xAAAAAAAAFF112233ull) << "32-bit result: high half kept";
    Command(g, 5, {0, 0, 0, 8, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0});  // SYS_SETALPHA selector -1
    EXPECT_EQ(Reg(m, 14), 16ull) << "64-bit count fills R14";
    Command(g, 7, {0, 0, 0, 0xFFFFFFFF});  // SYS_PUTPIXEL: no result
    EXPECT_EQ(Reg(m, 14), kR14Before);
    Command(g, 14, {0x0F0F0F0F});  // SYS_LINEPAT
    EXPECT_EQ(Reg(m, 14), 0xAAAAAAAAFFFFFFFFull);
    Command(g, 10, {0xFF0000FF});  // SYS_RGB2HSV
    EXPECT_EQ(uint32_t(Reg(m, 14)), 0xFFFFFF00u);
    Command(g, 11, {0x00800000});  // SYS_HSV2RGB
    EXPECT_EQ(uint32_t(Reg(m, 14)), 0x00808080u);
    VmAddr empty = g.Scratch(4);
    Command(g, 16, {0, empty, 0, 0, 10, 10, 0, 0, 0});  // SYS_TEXT of an empty text: 32-bit result 0
    EXPECT_EQ(Reg(m, 14), 0xAAAAAAAA00000000ull);
}

TEST(GfxCommands, SetAlphaSelectorWords) {
    test::GfxHost g(2, 1, 0xFFFFFFFF);
    g.SetPx(kScreenBitmap, 1, 0, 0xFF000000);
    // w6 = 0xFFFFFFFF, w7 = 0: a colour key for white, not selector -1.
    Command(g, 5, {0, 0, 0, 2, 1, 0xFFFFFFFF, 0, 0x1234});
    EXPECT_EQ(Reg(g.host->vm, 14), 1ull);
    EXPECT_EQ(g.Px(kScreenBitmap, 0, 0), 0x34FFFFFFu) << "alpha from the low byte of w8";
    EXPECT_EQ(g.Px(kScreenBitmap, 1, 0), 0xFF000000u);
}

TEST(GfxCommands, DrawingCommandsReachTheirOperations) {
    test::GfxHost g(16, 16, 0xFF000000);
    Host& host = *g.host;
    Command(g, 1, {0, 1, 1, 3, 3, 0xFFFFFFFF, 0});  // SYS_RECT
    EXPECT_EQ(g.Px(kScreenBitmap, 3, 3), 0xFFFFFFFFu);
    Command(g, 3, {kTextScratch, 0, 0, 0, 1, 1, 2, 2, 0, 0, 0});  // SYS_BLIT screen -> scratch
    EXPECT_EQ(g.Px(kTextScratch, 1, 1), 0xFFFFFFFFu);
    Command(g, 8, {0, 8, 8, 4, 4, kTextScratch, 0, 0, 2, 2, 0, 0});  // SYS_STRETCH
    EXPECT_EQ(g.Px(kScreenBitmap, 8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(g.Px(kScreenBitmap, 11, 11), 0xFFFFFFFFu);
    EXPECT_EQ(g.Px(kScreenBitmap, 12, 12), 0xFF000000u);
    Command(g, 18, {0, 0, 8, 5, 5, 0xFF0000FF, 0});  // SYS_ELLIPSE
    EXPECT_EQ(g.Px(kScreenBitmap, 2, 10), 0xFF0000FFu);
    Command(g, 17, {0, 12, 0, 4, 4, 0x100});  // SYS_HSVSQUARE: hue 0 from the low byte
    EXPECT_EQ(g.Px(kScreenBitmap, 15, 3), 0xFF0006FFu);
    Command(g, 15, {0, 12, 0, 1, 1, 0xFFFFFFFF, 0, 0, 0});  // SYS_COLORIZE
    EXPECT_EQ(g.Px(kScreenBitmap, 12, 0), 0xFF000000u);
    VmAddr pts = g.Scratch(16);
    StoreU32(host.vm.base + pts, 0);
    StoreU32(host.vm.base + pts + 4, 15);
    StoreU32(host.vm.base + pts + 8, 5);
    StoreU32(host.vm.base + pts + 12, 15);
    Command(g, 0, {0, pts, 2, 0xFF00FF00});  // SYS_POLYLINE
    EXPECT_EQ(g.Px(kScreenBitmap, 5, 15), 0xFF00FF00u);
    EXPECT_TRUE(g.platform().alerts.empty());
}

TEST(GfxCommands, BitmapInfoAndClip) {
    test::GfxHost g(20, 10);
    Host& host = *g.host;
    VmAddr old = g.Scratch(16), info = g.Scratch(24);
    StoreU32(host.vm.base + old, 0x5A5A5A5A);
    Command(g, 13, {0, 0xFFFFFFFB, 3, 50, 50, 0});  // SYS_SETCLIP, no old rectangle
    EXPECT_EQ(LoadU32(host.vm.base + old), 0x5A5A5A5Au);
    Command(g, 13, {0, 1, 1, 2, 2, old});
    EXPECT_EQ(LoadU32(host.vm.base + old + 4), 3u);
    EXPECT_EQ(LoadU32(host.vm.base + old + 12), 7u);
    Command(g, 12, {0, info});  // SYS_BMINFO
    const uint32_t want[6] = {20, 10, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(LoadU32(host.vm.base + info + 4 * i), want[i]) << i;
    SetCbU32(host.vm, cb::kPC, 0x2000);
    Command(g, 12, {0, host.vm.size - 20});  // the buffer reaches past memory: nothing written
    EXPECT_EQ(Reg(host.vm, 14), kR14Before);
    EXPECT_EQ(g.platform().alerts.back(), "Bad address in SYS_BMINFO at 0x00002000. Ack!");
    Command(g, 13, {0, 0, 0, 5, 5, host.vm.size - 8});
    EXPECT_EQ(g.platform().alerts.back(), "Bad address in SYS_SETCLIP at 0x00002000. Ack!");
    Command(g, 12, {0, info});
    EXPECT_EQ(LoadU32(host.vm.base + info + 16), 2u) << "the clip did not change";
}

TEST(GfxCommands, UnknownCommandReportsItsAddress) {
    test::GfxHost g(4, 4);
    SetCbU32(g.host->vm, cb::kPC, 0x1234);
    Command(g, 20, {});
    ASSERT_EQ(g.platform().alerts.size(), 1u);
    EXPECT_EQ(g.platform().alerts[0], "Unknown SYS command at 0x00001234. Ack!");
    EXPECT_EQ(Reg(g.host->vm, 14), kR14Before);
    Command(g, 255, {});
    EXPECT_EQ(g.platform().alerts.size(), 2u);
}

TEST(GfxCommands, ArgumentsPastMemoryAreNotRead) {
    test::GfxHost g(4, 4, 0xFF000000);
    SetReg(g.host->vm, 14, kR14Before);
    SetCbU32(g.host->vm, cb::kPC, 0x700);
    SysGraphicsGroup(*g.host, 6, g.host->vm.size - 8);  // SYS_GETPIXEL needs 12 bytes
    EXPECT_EQ(Reg(g.host->vm, 14), kR14Before);
    ASSERT_EQ(g.platform().alerts.size(), 1u);
    EXPECT_EQ(g.platform().alerts[0], "Bad address in SYS_GETPIXEL at 0x00000700. Ack!");
    // A point list reaching past memory is refused before anything is drawn.
    VmAddr args = g.Scratch(16);
    const uint32_t w[4] = {0, g.host->vm.size - 8, 2, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i) StoreU32(g.host->vm.base + args + 4 * i, w[i]);
    SysGraphicsGroup(*g.host, 0, args);
    EXPECT_EQ(g.platform().alerts.back(), "Bad address in SYS_POLYLINE at 0x00000700. Ack!");
}

}  // namespace
}  // namespace velm
