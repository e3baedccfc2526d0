// Graphics commands with hostile arguments: random sizes, positions, limits, selectors and
// records on the screen, TextScratch and heap bitmaps (some with rewritten records). Nothing may
// touch memory outside MachineMemory or the host bitmaps (the sanitizer build checks), every
// view is released, and the heap words around the bitmaps stay as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gfx/bitmap.h"
#include "host/host.h"
#include "support/heap_fixture.h"
#include "sys/dispatch.h"

namespace velm {
namespace {

TEST(GfxHostile, RandomCommandsStayInsideTheirBitmaps) {
    test::HeapFixture f(1 << 20);
    Host& host = f.host();
    f.platform().echo = false;
    AllocHeap(host, 4);
    ASSERT_TRUE(CreateHostBitmap(host.gfx.screen, 64, 48));
    InitTextScratch(host);
    host.launch.hostReady = true;
    std::mt19937 rng(2026);
    // Three heap bitmaps with a guard block after each.
    std::vector<uint32_t> bitmaps, guards;
    for (int i = 0; i < 3; ++i) {
        bitmaps.push_back(CreateBitmap(host, 8 + 7 * i, 5 + 3 * i));
        guards.push_back(AllocHeap(host, 64));
        std::memset(host.vm.base + host.heap.records[guards.back()].address, 0xA5, 64);
    }
    // Bitmap 2's record lies about its size; the views must notice.
    StoreU32(host.vm.base + host.heap.records[bitmaps[2]].address + bm::kWidth, 500);
    StoreU32(host.vm.base + host.heap.records[bitmaps[1]].address + bm::kClipWidth, 0x7FFFFFFF);

    auto anyBitmap = [&]() -> uint32_t {
        switch (rng() % 6) {
            case 0: return kScreenBitmap;
            case 1: return kTextScratch;
            case 2: return uint32_t(rng());  // mostly no block at all
            default: return bitmaps[rng() % 3];
        }
    };
    auto coord = [&]() -> uint32_t {
        switch (rng() % 4) {
            case 0: return uint32_t(int32_t(rng() % 200) - 100);
            case 1: return uint32_t(int32_t(rng() % 20000) - 10000);
            case 2: return rng() % 70;
            default: return uint32_t(int32_t(rng() % 9) - 4);
        }
    };
    VmAddr args = 4096, buf = 2048;
    for (int round = 0; round < 4000; ++round) {
        uint32_t cmd = rng() % 20;
        if (cmd == 2 || cmd == 9 || cmd == 16) continue;  // image files and text are not drawing
        uint32_t w[13];
        for (uint32_t& word : w) word = coord();
        w[0] = anyBitmap();
        switch (cmd) {
            case 0: w[1] = rng() % 2 ? buf : uint32_t(rng()); w[2] = rng() % 6; break;  // point list
            case 3: w[3] = anyBitmap(); w[8] = rng() % 2; break;
            case 5: w[5] = rng() % 2 ? uint32_t(-int(rng() % 4)) : rng(); w[6] = rng() % 2 ? 0xFFFFFFFF : 0; break;
            case 8: w[5] = anyBitmap(); break;
            case 12: w[1] = rng() % 2 ? buf : uint32_t(rng()); break;
            case 13: w[5] = rng() % 3 ? 0 : (rng() % 2 ? buf : uint32_t(rng())); break;
            case 19: w[0] = rng() % 40; w[1] = rng() % 40; break;
            default: break;
        }
        for (int k = 0; k < 13; ++k) StoreU32(host.vm.base + args + 4 * k, w[k]);
        for (int k = 0; k < 12; ++k) StoreU32(host.vm.base + buf + 4 * k, coord());
        SysGraphicsGroup(host, cmd, args);
        ASSERT_EQ(host.gfx.hDST, kNoView) << "command " << cmd;
        ASSERT_EQ(host.gfx.hSRC, kNoView) << "command " << cmd;
        ASSERT_EQ(host.heap.hostPointerCount, 0u) << "command " << cmd;
        ASSERT_FALSE(host.exitRequested) << "command " << cmd << ": " << f.platform().alerts.back();
        if (cmd == 19) FreeBitmap(host, uint32_t(Reg(host.vm, 14)));
    }
    for (uint32_t g : guards) {
        const uint8_t* p = host.vm.base + host.heap.records[g].address;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0xA5) << "guard byte " << i;
    }
    EXPECT_TRUE(f.List(HeapList::Locked).empty());
}

}  // namespace
}  // namespace velm
