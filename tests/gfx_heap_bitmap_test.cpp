// Heap bitmaps: the record CreateBitmap writes, FreeBitmap, locking counts of the views, and the
// checks that keep drawing inside the pixel block whatever a program wrote into the record.
#include <gtest/gtest.h>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/shapes.h"
#include "host/host.h"
#include "support/heap_fixture.h"

namespace velm {
namespace {

// Creates bitmaps in the heap of a test host, draws on them or locks views of them, then checks
// what is left in the heap. A bitmap here is two heap blocks: a record of words and the pixel
// block whose handle the record holds. Tests change record words straight in machine memory, as a
// running program could, before they draw. The usual closing check is a hostPointerCount of 0 and
// an empty locked list. The first allocation takes handle 0, so no bitmap gets the number that
// stands for "none".
struct HeapBitmaps : test::HeapFixture {
    HeapBitmaps() {
        host().launch.hostReady = true;
        AllocHeap(host(), 4);  // handle 0, as the loader's first block
    }
    // Looks the address up anew on each call, so no pointer is held across a call that could move
    // the block. The handle is used as an index without a check and must be an existing one.
    uint8_t* Record(uint32_t hBM) { return host().vm.base + host().heap.records[hBM].address; }
    uint32_t Word(uint32_t hBM, uint32_t off) { return LoadU32(Record(hBM) + off); }
    void SetWord(uint32_t hBM, uint32_t off, uint32_t v) { StoreU32(Record(hBM) + off, v); }
    const std::vector<std::string>& Alerts() { return platform().alerts; }
};

TEST(GfxHeapBitmap, CreateBitmapWritesTheRecord) {
    HeapBitmaps f;
    uint32_t b = CreateBitmap(f.host(), 3, 2);
    ASSERT_NE(b, 0u);
    // The pitch is 3 pixels of 4 bytes, 12. The last four words are the clip rectangle, which
    // starts out as the whole bitmap.
    const uint32_t want[7] = {3, 2, 12, 0, 0, 3, 2};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.Word(b, 4 * i), want[i]) << i;
    uint32_t pixels = f.Word(b, bm::kPixelHandle);
    // Two rows of 12 bytes.
    EXPECT_EQ(f.host().heap.records[pixels].size, 24u);
    EXPECT_EQ(f.host().heap.hostPointerCount, 0u);
    EXPECT_TRUE(f.List(HeapList::Locked).empty());
}

TEST(GfxHeapBitmap, PixelBlockOf4GiBOrMoreIsRefusedByTheHeap) {
    HeapBitmaps f;
    CreateBitmap(f.host(), 65536, 16384);  // 4 GiB: the 32-bit product would be 0
    ASSERT_FALSE(f.Alerts().empty());
    // The refusal is fatal to the program: the heap raises its alert and sets the exit status, so
    // the handle returned is not looked at.
    EXPECT_EQ(f.Alerts().back(), "Terminating: insufficient Heap space. So sorry.");
    EXPECT_EQ(f.host().exitStatus, 1);
}

TEST(GfxHeapBitmap, FreeBitmap) {
    HeapBitmaps f;
    Host& host = f.host();
    uint32_t b = CreateBitmap(host, 3, 2), pixels = f.Word(b, bm::kPixelHandle);
    // Handle 0 is a live block in this fixture, so an empty freed list shows that 0 is taken as
    // "no bitmap" and not as that block.
    FreeBitmap(host, 0);
    EXPECT_TRUE(f.List(HeapList::Freed).empty()) << "0 does nothing";
    FreeBitmap(host, b);
    // Comparing whole vectors also fixes the order in which the two handles stand in the freed
    // list.
    EXPECT_EQ(f.List(HeapList::Freed), (std::vector<uint32_t>{b, pixels}));
    uint32_t c = CreateBitmap(host, 1, 1);
    // The pixel handle has to be read before the word is cleared; afterwards nothing in the record
    // leads to that block.
    uint32_t cp = f.Word(c, bm::kPixelHandle);
    f.SetWord(c, bm::kPixelHandle, 0);
    FreeBitmap(host, c);
    EXPECT_EQ(host.heap.records[cp].list, HeapList::Used) << "word 7 = 0 frees only the record";
    EXPECT_EQ(host.heap.records[c].list, HeapList::Freed);
    size_t before = f.Alerts().size();
    FreeBitmap(host, 70000);
    EXPECT_EQ(f.Alerts().back(), "LockHeap() failed");
    FreeBitmap(host, kTextScratch);
    // One alert for 70000 and one for TextScratch, hence two more than before.
    EXPECT_EQ(f.Alerts().size(), before + 2) << "TextScratch is no heap bitmap: the heap reports it";
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
}

TEST(GfxHeapBitmap, ViewsLockOnceAndReleaseEverything) {
    HeapBitmaps f;
    Host& host = f.host();
    uint32_t a = CreateBitmap(host, 4, 4), b = CreateBitmap(host, 4, 4);
    uint32_t ap = f.Word(a, bm::kPixelHandle);
    // Source and destination are the same bitmap, so the source view shares the destination's
    // pins: one for the record and one for the pixels, 2 in all and not 4.
    StartDSTSRC(host, a, a);
    EXPECT_EQ(host.heap.hostPointerCount, 2u);
    EXPECT_EQ(host.heap.records[a].lockCount, 1u);
    EXPECT_EQ(host.heap.records[ap].lockCount, 1u);
    EXPECT_EQ(host.gfx.srcView.pixels, host.gfx.dstView.pixels);
    EndDSTSRC(host);
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
    EXPECT_TRUE(f.List(HeapList::Locked).empty());
    EXPECT_EQ(host.gfx.hDST, kNoView);
    EXPECT_EQ(host.gfx.hSRC, kNoView);
    StartDSTSRC(host, a, b);
    // Two different bitmaps need two records and two pixel blocks pinned.
    EXPECT_EQ(host.heap.hostPointerCount, 4u);
    EndDSTSRC(host);
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
    EXPECT_TRUE(f.List(HeapList::Locked).empty());
    CompactHeap(host);
    EXPECT_FALSE(host.exitRequested);
}

// A blit's views pin the destination's record and pixels, then the source's, and release them
// in reverse: the heap must end as if each block had been locked and unlocked in that order,
// also when the same blit is repeated (its blocks then already lead the used list).
TEST(GfxHeapBitmap, BlitsLeaveTheHeapAsLocksDo) {
    struct Case {
        const char* what;
        int dst, src;  // 0 the ScreenBitmap, 1 and 2 heap bitmaps
    };
    const Case cases[] = {
        {"heap to screen", 0, 1}, {"screen to heap", 1, 0}, {"heap to heap", 2, 1}, {"within one bitmap", 1, 1}};
    // Flattens the heap's bookkeeping into one vector, so that two hosts can be compared with a
    // single EXPECT_EQ: the lists in order, the state of the first records, then the counters.
    auto picture = [](HeapBitmaps& f) {
        std::vector<uint64_t> p;
        for (unsigned l = 0; l < kHeapLists; ++l) {
            std::vector<uint32_t> list = f.List(HeapList(l));
            p.insert(p.end(), list.begin(), list.end());
            // An end mark after each list. Without it, a handle moving from the end of one list to
            // the front of the next would give the same vector.
            p.push_back(~0ull);
        }
        const HeapState& heap = f.host().heap;
        // The test asks for six blocks: the fixture's first, two for each of the two bitmaps, and
        // the 8-byte one below.
        for (uint32_t h = 0; h < 8; ++h) {
            const HeapRecord& r = heap.records[h];
            p.insert(p.end(), {uint64_t(r.list), r.lockSP, r.lockCount, r.stamp});
        }
        p.insert(p.end(), {heap.hostPointerCount, heap.nextStamp});
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeapBitmaps blitted, locked;
        uint32_t names[3] = {kScreenBitmap, 0, 0};
        for (HeapBitmaps* f : {&blitted, &locked}) {
            InitScreen(f->host());
            // Both hosts make the same allocations in the same order, so the handles agree and one
            // names array serves both.
            names[1] = CreateBitmap(f->host(), 4, 4);
            names[2] = CreateBitmap(f->host(), 4, 4);
            AllocHeap(f->host(), 8);
        }
        std::vector<HeapHandle> blocks;  // in the order the views pin them
        // Builds the expected pin order, destination first. The screen is no heap block and is
        // skipped. For "within one bitmap" the second pass finds its record already at blocks[0],
        // which leaves two entries; "heap to heap" gives four.
        for (int k : {c.dst, c.src})
            if (k != 0 && (blocks.empty() || blocks[0] != names[k]))
                blocks.insert(blocks.end(), {names[k], blitted.Word(names[k], bm::kPixelHandle)});
        for (int round = 0; round < 3; ++round) {
            Blit(blitted.host(), names[c.dst], 1, 1, names[c.src], 0, 0, 3, 3, 0, 0, 0);
            for (HeapHandle h : blocks) LockHeapPointer(locked.host(), h);
            for (auto h = blocks.rbegin(); h != blocks.rend(); ++h) UnlockHeapPointer(locked.host(), *h);
            EXPECT_EQ(picture(locked), picture(blitted)) << "round " << round;
        }
        const GfxState& g = blitted.host().gfx;
        EXPECT_EQ(g.hDST, kNoView);
        EXPECT_EQ(g.hSRC, kNoView);
        EXPECT_EQ(g.dstView.pixels, nullptr);
        EXPECT_EQ(g.srcView.pixels, nullptr);
        EXPECT_FALSE(blitted.host().exitRequested);
    }
}

TEST(GfxHeapBitmap, DrawingAndReadingThroughAHeapBitmap) {
    HeapBitmaps f;
    Host& host = f.host();
    uint32_t b = CreateBitmap(host, 5, 3);
    DrawRect(host, b, 0, 0, 5, 3, 0xFF102030, 0);
    PutPixel(host, b, 4, 2, 0xFFFFFFFF);
    EXPECT_EQ(GetPixel(host, b, 4, 2), 0xFFFFFFFFu);
    EXPECT_EQ(GetPixel(host, b, 0, 0), 0xFF102030u);
    // Column 5 is one past the row. Unchecked, it would read the next row's first pixel,
    // 0xFF102030, so 0 shows that the column is tested by itself.
    EXPECT_EQ(GetPixel(host, b, 5, 0), 0u);
    EXPECT_TRUE(host.gfx.dirty.Empty()) << "heap bitmaps never mark";
    SetClip(host, b, 1, 1, 100, 100, 0);
    uint32_t info[6];
    GetBitmapInfo(host, b, info);
    // The clip asked for is 100 x 100 from (1, 1); what is stored is the part inside the bitmap, 5
    // - 1 = 4 wide and 3 - 1 = 2 high.
    const uint32_t want[6] = {5, 3, 1, 1, 4, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(info[i], want[i]) << i;
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
}

// A record that does not fit its pixel block selects an empty view: nothing is drawn or read,
// and the blocks around it stay as they were.
TEST(GfxHeapBitmap, RecordsThatDoNotFitTheirPixelsDrawNothing) {
    struct Case {
        const char* what;
        uint32_t offset, value;
    };
    // The true record is 4 x 4 with a pitch of 16 over a 64-byte block, and each case spoils one
    // word of it. A pitch of 4 is less than the 16 bytes a row needs. Width 0xFFFFFFFF is -1 when
    // read as signed, so a signed comparison would let it through.
    const Case cases[] = {
        {"width beyond the block", bm::kWidth, 1000},
        {"height beyond the block", bm::kHeight, 1000},
        {"pitch beyond the block", bm::kPitch, 4000},
        {"pitch below a row", bm::kPitch, 4},
        {"width near 2^32", bm::kWidth, 0xFFFFFFFF},
        {"pixel handle of an 8-byte block", bm::kPixelHandle, 0},  // the value is that block's handle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeapBitmaps f;
        Host& host = f.host();
        uint32_t b = CreateBitmap(host, 4, 4);
        uint32_t guard = CreateBitmap(host, 1, 1);
        uint32_t guardPixels = f.Word(guard, bm::kPixelHandle);
        StoreU32(host.vm.base + host.heap.records[guardPixels].address, 0x5A5A5A5A);
        uint32_t small = AllocHeap(host, 8);
        f.SetWord(b, c.offset, c.offset == bm::kPixelHandle ? small : c.value);
        // Larger than any size the sound records could have, so the drawing is limited by the view
        // and not by the rectangle.
        DrawRect(host, b, -100, -100, 10000, 10000, 0xFFFFFFFF, 0);
        EXPECT_EQ(GetPixel(host, b, 1, 1), 0u);
        EXPECT_EQ(LoadU32(host.vm.base + host.heap.records[guardPixels].address), 0x5A5A5A5Au);
        // A view that comes out empty must still give back the locks taken to read the record.
        EXPECT_EQ(host.heap.hostPointerCount, 0u);
        EXPECT_TRUE(f.List(HeapList::Locked).empty());
    }
}

TEST(GfxHeapBitmap, ClipWordsBeyondTheBitmapAreMetWithItsBounds) {
    HeapBitmaps f;
    Host& host = f.host();
    uint32_t b = CreateBitmap(host, 4, 4), guard = CreateBitmap(host, 4, 4);
    DrawRect(host, guard, 0, 0, 4, 4, 0xFF000000, 0);
    // Left and top of -256 with sizes of 100000 span the bitmap on all sides, so the usable clip
    // is exactly its 4 x 4 pixels.
    f.SetWord(b, bm::kClipLeft, 0xFFFFFF00);  // -256
    f.SetWord(b, bm::kClipTop, 0xFFFFFF00);
    f.SetWord(b, bm::kClipWidth, 100000);
    f.SetWord(b, bm::kClipHeight, 100000);
    DrawRect(host, b, -50, -50, 500, 500, 0xFFFFFFFF, 0);
    // Runs along row 2 from column -10 to 90; the part drawn is columns 0 to 3.
    DrawLine(host, b, -10, 2, 90, 2, 0xFF0000FF);
    EXPECT_EQ(GetPixel(host, b, 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(GetPixel(host, b, 3, 2), 0xFF0000FFu);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(host, guard, x, y), 0xFF000000u);
}

TEST(GfxHeapBitmap, BadNamesAndMissingPixels) {
    HeapBitmaps f;
    Host& host = f.host();
    uint32_t b = CreateBitmap(host, 2, 2);
    f.SetWord(b, bm::kPixelHandle, 0);
    // StartDST returns a view even when it has to refuse, so callers can draw into it without
    // effect and still pair it with EndDST.
    PixelView& v = StartDST(host, b);
    EXPECT_TRUE(v.Empty());
    EndDST(host);
    EXPECT_EQ(f.Alerts().back(), "StartDST: hBM==0");
    EXPECT_EQ(GetPixel(host, b, 0, 0), 0u);
    // GetPixel goes through the source view, so the same broken record is reported under the other
    // name.
    EXPECT_EQ(f.Alerts().back(), "StartSRC: hBM==0");
    EXPECT_EQ(GetPixel(host, 65536, 0, 0), 0u);
    EXPECT_EQ(f.Alerts().back(), "LockHeap() failed");
    EXPECT_EQ(host.heap.hostPointerCount, 0u);
    EXPECT_TRUE(f.List(HeapList::Locked).empty());
    // Bad handles are reported and survived, unlike the failed allocation above, which ends the
    // program.
    EXPECT_FALSE(host.exitRequested);
}

}  // namespace
}  // namespace velm
