// The handle heap: HeapPtrs (65536 records), the spare, freed, used and locked lists, and the
// operations on them. Blocks live in the heap region of MachineMemory and move at every
// CompactHeap, so a block's address is held only while it is locked.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/control_block.h"
#include "vm/machine.h"

namespace velm {

struct Host;
using HeapHandle = uint32_t;

constexpr uint32_t kHeapRecords = 65536;
constexpr HeapHandle kNoHandle = 0xFFFFFFFF;  // AllocHeap's result after a fatal report
constexpr int32_t kNoRecord = -1;             // end of a list

enum class HeapList : uint32_t { Spare = 0, Freed = 1, Used = 2, Locked = 3 };
constexpr unsigned kHeapLists = 4;

struct HeapRecord {
    uint32_t address = 0;    // Address
    uint32_t capacity = 0;   // Capacity: bytes reserved at Address
    uint32_t size = 0;       // Size: bytes asked for by the AllocHeap that last returned it
    // Prev and Next in its list, kept relative to the record's own index k (Prev - (k - 1),
    // Next - (k + 1)); read and written through HeapPrev, HeapNext, SetHeapPrev, SetHeapNext.
    // All zero is "the neighbours in index order", so a table of zero bytes is the fresh table
    // (every record spare, in order 0..65535) and setting it up touches none of its pages.
    int32_t prevRel = 0, nextRel = 0;
    HeapList list = HeapList::Spare;             // List
    uint32_t lockSP = 0;     // LockSP: SP when locked from count 0
    uint32_t lockCount = 0;  // LockCount
    // When the record last entered its list. Records only ever enter a list at its head, so a
    // list read from its head is in falling stamp order; compaction orders equal addresses by
    // it without walking the lists.
    uint64_t stamp = 0;
};

static_assert(uint32_t(HeapList::Spare) == 0, "a zero record is a spare one");

// HeapPtrs: the records in zero-filled memory from the allocator (a fresh mapping at this size,
// which the system zeroes page by page as it is first touched).
struct HeapRecordTable {
    struct Free {
        void operator()(HeapRecord* p) const;
    };
    std::unique_ptr<HeapRecord[], Free> rows;
    size_t count = 0;
    // kHeapRecords fresh records; false when the memory cannot be had.
    bool Reset(size_t n);
    size_t size() const { return count; }
    HeapRecord& operator[](size_t i) { return rows[i]; }
    const HeapRecord& operator[](size_t i) const { return rows[i]; }
};

struct HeapState {
    uint32_t heapTop = 0;           // HeapTop
    uint32_t hostPointerCount = 0;  // HostPointerCount
    HeapRecordTable records;        // HeapPtrs, kHeapRecords of them once set up
    int32_t heads[kHeapLists] = {kNoRecord, kNoRecord, kNoRecord, kNoRecord};
    // Every record of the freed, used and locked lists, in rising Address. Their blocks tile
    // [HeapBase, HeapTop) without gaps or overlaps: fresh blocks are cut at HeapTop, a record
    // keeps its block through free, reuse, lock and unlock, and only compaction drops or moves
    // blocks. So with nothing freed, compaction changes at most where zero-sized blocks sit.
    std::vector<uint32_t> byAddress;
    // The records of byAddress whose Capacity is 0: only they can share an Address with another.
    std::vector<uint32_t> zeroSized;
    std::vector<VmAddr> scratch;  // compaction's working list, sized once like the others
    uint64_t nextStamp = 0;
};

// The links of record h (kNoRecord at a list's end).
inline int32_t HeapPrev(const HeapState& heap, int32_t h) { return h - 1 + heap.records[size_t(h)].prevRel; }
inline int32_t HeapNext(const HeapState& heap, int32_t h) {
    int32_t n = h + 1 + heap.records[size_t(h)].nextRel;
    return n == int32_t(kHeapRecords) ? kNoRecord : n;
}
inline void SetHeapPrev(HeapState& heap, int32_t h, int32_t prev) { heap.records[size_t(h)].prevRel = prev - (h - 1); }
inline void SetHeapNext(HeapState& heap, int32_t h, int32_t next) { heap.records[size_t(h)].nextRel = next - (h + 1); }

// True when h names a record that holds a block (any list but the spare one).
inline bool HoldsHeapBlock(const HeapState& heap, HeapHandle h) {
    return h < kHeapRecords && heap.records[h].list != HeapList::Spare;
}

// Builds the empty heap table (HeapTop = HeapBase, every record spare in order 0..65535).
void InitHeapTable(Host& host);
// The operations; fatal ones report, then RequestExit(host, 1).
//
// A handle whose record is spare names no block: its Address and Capacity are stale. FreeHeap
// and LockHeap refuse it with the same report as a handle above 65535, and UnlockHeap ignores
// it, so a stale block never re-enters the lists and compaction moves only the blocks that
// tile the heap.
HeapHandle AllocHeap(Host& host, uint32_t n);
void FreeHeap(Host& host, HeapHandle h);
VmAddr LockHeap(Host& host, HeapHandle h);    // 0xFFFFFFFF on a bad handle
void UnlockHeap(Host& host, HeapHandle h);
VmAddr GetHeapAdr(Host& host, HeapHandle h);  // 0xFFFFFFFF on a bad handle
// Host-pointer variants for host code (bitmaps): HostPointerCount counts them. A handle that
// names no block gives nullptr and counts nothing.
uint8_t* LockHeapPointer(Host& host, HeapHandle h);
void UnlockHeapPointer(Host& host, HeapHandle h);
// For host code that holds a block's address through one operation in which no program code,
// no other heap operation and no compaction runs (the drawing operations' views): the lock
// count, LockSP, HostPointerCount and the stamps go exactly as with LockHeapPointer, and once
// the last pin is released the lists end as UnlockHeapPointer leaves them, but meanwhile the
// block stays in its list instead of moving to the locked list and back (two list moves a pin,
// a fair part of a small blit). A handle that names no block gives nullptr and counts nothing.
uint8_t* PinHeapPointer(Host& host, HeapHandle h);
void UnpinHeapPointer(Host& host, HeapHandle h);
// PinHeapPointer for a handle known to hold a block (HoldsHeapBlock), inlined where a drawing
// operation has checked its handles already.
inline uint8_t* PinHeldHeapBlock(HeapState& heap, Machine& vm, HeapHandle h) {
    HeapRecord& r = heap.records[h];
    if (r.lockCount == 0) {
        // What LockHeap's move to the locked list would record; the list itself is left alone.
        r.lockSP = CbU32(vm, cb::kSP);
        r.stamp = ++heap.nextStamp;
    }
    ++r.lockCount;
    ++heap.hostPointerCount;
    vm.NoteWrite(r.address, r.size > r.capacity ? r.size : r.capacity);  // as a lock: the host may write the whole block
    return vm.base + r.address;
}
// UnpinHeapPointer(first), then UnpinHeapPointer(second), with the same result; releasing the
// same two blocks again and again (a heap bitmap's pixels, then its record) changes only stamps.
void UnpinHeapPointers(Host& host, HeapHandle first, HeapHandle second);
// Called by RET with the SP it is about to install.
void ReleaseFrameLocks(Host& host, uint32_t sp);
// Called after every delivered message.
void CompactHeap(Host& host);

}  // namespace velm
