// The heap operations on small cases: reuse limits, list moves, lock counting, frame release,
// compaction of a freed middle block, the failure reports and the refusal of spare records.
#include <gtest/gtest.h>

#include <cstring>

#include "support/heap_fixture.h"

namespace velm::test {
namespace {

// Drives the heap calls through short sequences on fresh HeapFixture hosts and checks the records,
// lists and counters they leave behind. A handle is an index into host.heap.records, and its
// record moves between the spare, used, locked and freed lists as the block is allocated, locked,
// freed or compacted away. The table-driven tests build a new fixture for each row, so handles,
// alerts and exit flags never carry over. The last test flattens this state with Picture to
// compare three hosts that reach it through different calls.
struct ReuseCase {
    const char* name;
    uint32_t freedSize, askSize;
    bool reused;
};

// Two limits show in the rows: 200 is twice the 100 asked, and 3024 is 2000 plus 1024. Each is the
// first capacity refused, while 150 and 3023 still serve.
TEST(HeapOps, ReuseTakesAFreedBlockOnlyWithinTheSlack) {
    const ReuseCase kCases[] = {
        {"150 serves 100 (below 200)", 150, 100, true},
        {"200 does not serve 100", 200, 100, false},
        {"exact fit", 64, 64, true},
        {"too small", 63, 64, false},
        {"3023 serves 2000", 3023, 2000, true},
        {"3024 does not serve 2000", 3024, 2000, false},
        {"a zero-sized block is never reused", 0, 0, false},
    };
    for (const ReuseCase& c : kCases) {
        HeapFixture f;
        Host& host = f.host();
        HeapHandle a = AllocHeap(host, c.freedSize);
        // The heap's end is noted before the free, so a reused block leaves it unchanged and a
        // fresh one moves it by the size asked.
        uint32_t top = host.heap.heapTop;
        FreeHeap(host, a);
        HeapHandle b = AllocHeap(host, c.askSize);
        const HeapRecord& r = host.heap.records[b];
        EXPECT_EQ(c.reused, b == a) << c.name;
        EXPECT_EQ(c.askSize, r.size) << c.name;
        // A reused block keeps its old capacity while its size becomes the one asked: 150 serving
        // 100 gives size 100, capacity 150. A fresh block has the two equal.
        EXPECT_EQ(c.reused ? c.freedSize : c.askSize, r.capacity) << c.name;
        EXPECT_EQ(c.reused ? top : top + c.askSize, host.heap.heapTop) << c.name;
        EXPECT_EQ(HeapList::Used, r.list) << c.name;
    }
}

TEST(HeapOps, HandlesAndReuseOrder) {
    HeapFixture f;
    Host& host = f.host();
    EXPECT_EQ(0u, AllocHeap(host, 4));  // the first block, as the loader's is, gets handle 0
    HeapHandle a = AllocHeap(host, 100), b = AllocHeap(host, 100);
    EXPECT_EQ(1u, a);
    FreeHeap(host, a);
    FreeHeap(host, b);
    // Both freed blocks hold 100 bytes and would serve 90, so the order of freeing alone decides,
    // and the older one stays on the freed list.
    EXPECT_EQ(b, AllocHeap(host, 90)) << "the most recently freed block that fits is reused";
    EXPECT_EQ((std::vector<uint32_t>{a}), f.List(HeapList::Freed));
}

TEST(HeapOps, CompactionDropsAFreedMiddleBlock) {
    HeapFixture f;
    Host& host = f.host();
    HeapHandle a = AllocHeap(host, 10), b = AllocHeap(host, 20), c = AllocHeap(host, 30);
    // Compaction changes addresses but not handles, so the address is kept from before it for
    // comparison. Here c starts 10 + 20 = 30 bytes above heapBase.
    VmAddr cAt = GetHeapAdr(host, c);
    // The text has 29 characters and its terminating zero, which fills the 30-byte block exactly.
    std::memcpy(host.vm.base + cAt, "third block contents here....", 30);
    FreeHeap(host, b);
    CompactHeap(host);
    // The block slides down by 20 bytes but is 30 long, so its old and new places overlap by 10.
    // The byte comparison below would catch a copy that overwrites its own source.
    EXPECT_EQ(cAt - 20, GetHeapAdr(host, c));
    EXPECT_EQ(0, std::memcmp(host.vm.base + GetHeapAdr(host, c), "third block contents here....", 30));
    EXPECT_EQ(host.vm.heapBase, GetHeapAdr(host, a));
    // What remains is 10 + 30 bytes, packed from heapBase with no gap.
    EXPECT_EQ(host.vm.heapBase + 40, host.heap.heapTop);
    // The dropped record goes to the front of the spare list, which is why the next allocation
    // gets the same handle back.
    EXPECT_EQ(b, uint32_t(host.heap.heads[unsigned(HeapList::Spare)]));
    EXPECT_EQ(b, AllocHeap(host, 500)) << "the dropped handle is the next fresh one";
}

TEST(HeapOps, LockCountingAndFrameRelease) {
    HeapFixture f;
    Host& host = f.host();
    HeapHandle h = AllocHeap(host, 8);
    LockHeap(host, h);
    LockHeap(host, h);
    UnlockHeap(host, h);
    // Two locks need two unlocks: after the first the count is still 1, so the block stays on the
    // locked list.
    EXPECT_EQ(HeapList::Locked, host.heap.records[h].list);
    UnlockHeap(host, h);
    EXPECT_EQ(HeapList::Used, host.heap.records[h].list);
    // An unlock too many must leave the count at 0. If it wrapped below zero, the block would look
    // locked from then on.
    UnlockHeap(host, h);
    EXPECT_EQ(0u, host.heap.records[h].lockCount);

    // A caller's lock (SP 4000) survives the return of a function whose frame locked at 3900.
    HeapHandle caller = AllocHeap(host, 8), callee = AllocHeap(host, 8);
    SetCbU32(host.vm, cb::kSP, 4000);
    LockHeap(host, caller);
    SetCbU32(host.vm, cb::kSP, 3900);
    for (int k = 0; k < 3; ++k) LockHeap(host, callee);
    // The callee's three locks go in one call, whatever their count. The caller's lock has lockSP
    // equal to the 4000 passed in and stays, so the release covers locks taken strictly below that
    // value.
    ReleaseFrameLocks(host, 4000);
    EXPECT_EQ(HeapList::Used, host.heap.records[callee].list);
    EXPECT_EQ(0u, host.heap.records[callee].lockCount);
    EXPECT_EQ(HeapList::Locked, host.heap.records[caller].list);
    EXPECT_EQ(4000u, host.heap.records[caller].lockSP);
}

struct FailureCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing. Those whose call
    // returns a value check it themselves, because the loop sees just the log and the alerts.
    void (*op)(Host&, HeapHandle);
    HeapHandle handle;
    const char* line;  // "" when no debug.log line is written
    const char* alert;
};

// 65536 is the first index past the table and 0xFFFFFFFF the largest, which the log prints as -1.
// Handle 500 lies inside the table but is still spare in a new fixture, so a range check alone
// would let it through.
TEST(HeapOps, BadHandlesAreReportedAndTheProgramGoesOn) {
    const FailureCase kCases[] = {
        {"LockHeap above the table", [](Host& h, HeapHandle x) { EXPECT_EQ(0xFFFFFFFFu, LockHeap(h, x)); }, 65536,
         "====== LockHeap(65536) FAILED! HPCNT=65536 PC=0x00000A10 PCpreJSR=0x00000B04\n", "LockHeap() failed"},
        {"GetHeapAdr above the table", [](Host& h, HeapHandle x) { EXPECT_EQ(0xFFFFFFFFu, GetHeapAdr(h, x)); },
         0xFFFFFFFF, "====== GetHeapAdr(-1) FAILED! HPCNT=65536 PC=0x00000A10\n", "GetHeapAdr() failed"},
        {"FreeHeap above the table", [](Host& h, HeapHandle x) { FreeHeap(h, x); }, 70000,
         "====== FreeHeap(70000) FAILED! HPCNT=65536 PC=0x00000A10\n", "FreeHeap() failed"},
        {"UnlockHeap above the table", [](Host& h, HeapHandle x) { UnlockHeap(h, x); }, 65536, "",
         "UnlockHeap() bad index"},
        // A spare record names no block: its stale Address must never re-enter the lists.
        {"LockHeap of a spare record", [](Host& h, HeapHandle x) { EXPECT_EQ(0xFFFFFFFFu, LockHeap(h, x)); }, 500,
         "====== LockHeap(500) FAILED! HPCNT=65536 PC=0x00000A10 PCpreJSR=0x00000B04\n", "LockHeap() failed"},
        {"FreeHeap of a spare record", [](Host& h, HeapHandle x) { FreeHeap(h, x); }, 500,
         "====== FreeHeap(500) FAILED! HPCNT=65536 PC=0x00000A10\n", "FreeHeap() failed"},
    };
    for (const FailureCase& c : kCases) {
        HeapFixture f;
        Host& host = f.host();
        // The failure lines print these two registers, so they get known values before the call.
        SetCbU32(host.vm, cb::kPC, 0xA10);
        host.vm.pcPreJsr = 0xB04;
        c.op(host, c.handle);
        EXPECT_EQ(c.line, f.DebugLog()) << c.name;
        // Comparing with a one-element list also fails if a second alert is shown.
        EXPECT_EQ(std::vector<std::string>{c.alert}, f.platform().alerts) << c.name;
        EXPECT_FALSE(host.exitRequested) << c.name;
        // Nothing was allocated, so the whole table must still be spare: a failed call neither
        // takes a record off that list nor adds one twice.
        EXPECT_EQ(kHeapRecords, f.List(HeapList::Spare).size()) << c.name;
    }
}

TEST(HeapOps, SpareRecordDroppedByCompactionStaysOut) {
    HeapFixture f;
    Host& host = f.host();
    HeapHandle a = AllocHeap(host, 100);
    AllocHeap(host, 100);
    FreeHeap(host, a);
    CompactHeap(host);
    // The record still holds the old address, which is heapBase, and the second block has since
    // moved there. Putting the record back on the freed list would let a later allocation overlap
    // that live block.
    FreeHeap(host, a);  // a second free after the block is gone
    EXPECT_TRUE(f.List(HeapList::Freed).empty());
    EXPECT_EQ(a, AllocHeap(host, 100)) << "fresh, not a reuse of the stale block";
    EXPECT_EQ(host.vm.heapBase + 100, GetHeapAdr(host, a));
}

struct FatalCase {
    const char* name;
    void (*op)(Host&);
    const char* alert;
};

// The fatal path sets exitRequested and returns, so the test process lives on to check the status.
// The 4096-byte heap lets one block fill it. The spare-record row asks for zero bytes kHeapRecords
// + 1 times, so records run out before space does. In the last row UnlockHeap removes the lock but
// not the host pointer count, and that count alone must stop compaction.
TEST(HeapOps, ConditionsTheHostCannotSurviveEndWithStatus1) {
    const FatalCase kCases[] = {
        {"AllocHeap with a host pointer out",
         [](Host& h) { LockHeapPointer(h, AllocHeap(h, 4)); AllocHeap(h, 4); },
         "Hey, Dummy! You can't AllocHeap() while you have a pointer INTO the Heap!"},
        {"no heap space", [](Host& h) { AllocHeap(h, 4096); AllocHeap(h, 1); },
         "Terminating: insufficient Heap space. So sorry."},
        {"no spare record", [](Host& h) { for (uint32_t k = 0; k <= kHeapRecords; ++k) AllocHeap(h, 0); },
         "Terminating: insufficient HeapPtrs. So sorry."},
        {"compaction with a block locked", [](Host& h) { LockHeap(h, AllocHeap(h, 4)); CompactHeap(h); },
         "Hey, Dummy! You shouldn't have left blocks locked when CompactHeap() needs to run!"},
        {"compaction with a host pointer out",
         [](Host& h) { HeapHandle x = AllocHeap(h, 4); LockHeapPointer(h, x); UnlockHeap(h, x); CompactHeap(h); },
         "Hey, Dummy! You shouldn't have left blocks locked when CompactHeap() needs to run!"},
    };
    for (const FatalCase& c : kCases) {
        HeapFixture f(4096);
        c.op(f.host());
        EXPECT_TRUE(f.host().exitRequested) << c.name;
        EXPECT_EQ(1, f.host().exitStatus) << c.name;
        ASSERT_FALSE(f.platform().alerts.empty()) << c.name;
        // The first alert is the one checked, since an op may go on calling the heap after the
        // failure and raise more.
        EXPECT_EQ(c.alert, f.platform().alerts.front()) << c.name;
    }
}

TEST(HeapOps, HostPointersCountAndRelease) {
    HeapFixture f;
    Host& host = f.host();
    HeapHandle h = AllocHeap(host, 16);
    uint8_t* p = LockHeapPointer(host, h);
    // The pointer is the block's VM address added to the base of VM memory, so it goes stale if
    // the block moves. The count keeps compaction away until the pointer is released.
    EXPECT_EQ(host.vm.base + GetHeapAdr(host, h), p);
    EXPECT_EQ(1u, host.heap.hostPointerCount);
    UnlockHeapPointer(host, h);
    EXPECT_EQ(0u, host.heap.hostPointerCount);
    EXPECT_EQ(HeapList::Used, host.heap.records[h].list);
    EXPECT_EQ(nullptr, LockHeapPointer(host, 9999)) << "a spare record gives no pointer";
    EXPECT_EQ(0u, host.heap.hostPointerCount);
}

// The state a program or a later compaction can see: every list in order, each record's
// fields, the counters.
struct HeapPicture {
    // Kept in list order, not as sets, because the order decides which freed block is reused
    // first.
    std::vector<uint32_t> lists[kHeapLists];
    // Seven values for each record, then three counters: 59 numbers for the 8 records compared
    // below.
    std::vector<uint64_t> fields;
    bool operator==(const HeapPicture&) const = default;
};
// The lists are copied whole, but record fields just for handles below the given number, which
// must cover the handles a test touches.
HeapPicture Picture(HeapFixture& f, uint32_t records) {
    HeapPicture p;
    for (unsigned l = 0; l < kHeapLists; ++l) p.lists[l] = f.List(HeapList(l));
    const HeapState& heap = f.host().heap;
    for (uint32_t h = 0; h < records; ++h) {
        const HeapRecord& r = heap.records[h];
        p.fields.insert(p.fields.end(),
                        {r.address, r.capacity, r.size, uint64_t(r.list), r.lockSP, r.lockCount, r.stamp});
    }
    p.fields.insert(p.fields.end(), {heap.hostPointerCount, heap.nextStamp, heap.heapTop});
    return p;
}

TEST(HeapOps, PinsLeaveTheHeapAsLocksDo) {
    // Blocks 1..6: 3 freed, 4 locked by the program, 5 zero-sized. Each row pins its handles in
    // order and releases them in reverse, as a drawing operation's views do, one by one and in
    // pairs (UnpinHeapPointers); repeats alias. Every row runs twice: the second release of the
    // same pairs finds them already leading the used list.
    struct PinCase {
        const char* name;
        // The count must be even, because the paired release steps through the list two at a time.
        std::vector<HeapHandle> handles;
    };
    const PinCase kCases[] = {
        {"one bitmap's record and pixels", {1, 2}},
        {"two bitmaps", {1, 2, 6, 5}},
        {"a freed block and a program-locked one", {3, 4}},
        {"one block twice (records sharing pixels)", {1, 2, 6, 2}},
        {"the most recent block already at the list's head", {6, 1}},
        {"a pair of one block", {2, 2}},
    };
    for (const PinCase& c : kCases) {
        // The same steps run on three hosts: one uses LockHeapPointer, one pins and unpins singly,
        // one unpins in pairs. The locking host is the reference for the other two.
        HeapFixture locked, pinned, paired;
        for (HeapFixture* f : {&locked, &pinned, &paired}) {
            Host& host = f->host();
            // Handles follow the order of allocation, so the 4-byte block is 0 and the sizes after
            // it belong to blocks 1 to 6. Handle 7 stays spare and is part of the 8 records
            // compared.
            for (uint32_t n : {4u, 32u, 64u, 100u, 16u, 0u, 32u}) AllocHeap(host, n);
            FreeHeap(host, 3);
            LockHeap(host, 4);
        }
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            for (HeapHandle h : c.handles) {
                uint8_t* a = LockHeapPointer(locked.host(), h);
                uint8_t* b = PinHeapPointer(pinned.host(), h);
                PinHeapPointer(paired.host(), h);
                ASSERT_NE(nullptr, a) << c.name;
                // Each host has its own VM memory, so offsets from the base are compared, not the
                // pointers.
                ASSERT_EQ(a - locked.host().vm.base, b - pinned.host().vm.base) << c.name;
            }
            // While the pointers are held, just the counts are compared. Lists and stamps are
            // compared after the release.
            EXPECT_EQ(locked.host().heap.hostPointerCount, pinned.host().heap.hostPointerCount) << c.name;
            for (HeapHandle h : c.handles)
                EXPECT_EQ(locked.host().heap.records[h].lockCount, pinned.host().heap.records[h].lockCount) << c.name;
            for (auto h = c.handles.rbegin(); h != c.handles.rend(); ++h) {
                UnlockHeapPointer(locked.host(), *h);
                UnpinHeapPointer(pinned.host(), *h);
            }
            // From the back, {1, 2, 6, 5} is released as (5, 6) and then (2, 1), the same order as
            // the single releases.
            for (auto h = c.handles.rbegin(); h != c.handles.rend(); h += 2) UnpinHeapPointers(paired.host(), h[0], h[1]);
            EXPECT_TRUE(Picture(locked, 8) == Picture(pinned, 8)) << c.name;
            EXPECT_TRUE(Picture(locked, 8) == Picture(paired, 8)) << c.name << ", released in pairs";
        }
        for (HeapFixture* f : {&locked, &pinned, &paired}) {
            // The program's own lock on block 4 has to go first, since CompactHeap ends the run
            // while a block is locked.
            UnlockHeap(f->host(), 4);
            CompactHeap(f->host());
        }
        EXPECT_TRUE(Picture(locked, 8) == Picture(pinned, 8)) << c.name << ", compacted";
        EXPECT_TRUE(Picture(locked, 8) == Picture(paired, 8)) << c.name << ", released in pairs, compacted";
    }
}

}  // namespace
}  // namespace velm::test
