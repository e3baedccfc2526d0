// The handle heap: the record lists, allocation with first-fit reuse of freed blocks, locks
// (taken by the program, by host code, and released by RET), and CompactHeap, which slides the
// live blocks down after every message. Relies on the file layer for the failure lines written
// to debug.log.
#include "vm/heap.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>

#include "host/host.h"

namespace velm {

namespace {

bool HandleInRange(HeapHandle h) { return h < kHeapRecords; }

HeapRecord& Rec(Host& host, HeapHandle h) { return host.heap.records[h]; }

// Moves record h to the head of list `to`, unlinking it from the list that holds it.
void MoveToList(HeapState& heap, HeapHandle h, HeapList to) {
    HeapRecord& r = heap.records[h];
    int32_t k = int32_t(h), prev = HeapPrev(heap, k), next = HeapNext(heap, k);
    if (prev != kNoRecord) SetHeapNext(heap, prev, next);
    else heap.heads[unsigned(r.list)] = next;
    if (next != kNoRecord) SetHeapPrev(heap, next, prev);
    int32_t& head = heap.heads[unsigned(to)];
    r.list = to;
    SetHeapPrev(heap, k, kNoRecord);
    SetHeapNext(heap, k, head);
    if (head != kNoRecord) SetHeapPrev(heap, head, k);
    head = k;
    r.stamp = ++heap.nextStamp;
}

// The failure line goes to debug.log first, then the alert.
void ReportHeapFailure(Host& host, const char* line, const char* alert) {
    AppendDebugLog(host.files, line);
    ShowAlert(host, alert);
}

void ReportLockFailure(Host& host, HeapHandle h) {
    char line[128];
    std::snprintf(line, sizeof line, "====== LockHeap(%d) FAILED! HPCNT=%d PC=0x%8.8X PCpreJSR=0x%8.8X\n", int32_t(h),
                  int(kHeapRecords), CbU32(host.vm, cb::kPC), host.vm.pcPreJsr);
    ReportHeapFailure(host, line, "LockHeap() failed");
}

void ReportFreeFailure(Host& host, HeapHandle h) {
    char line[128];
    std::snprintf(line, sizeof line, "====== FreeHeap(%d) FAILED! HPCNT=%d PC=0x%8.8X\n", int32_t(h), int(kHeapRecords),
                  CbU32(host.vm, cb::kPC));
    ReportHeapFailure(host, line, "FreeHeap() failed");
}

// Moves the bytes of consecutive blocks that slide by the same distance in one memmove. Blocks
// are visited in rising address and only move down, so a block's bytes are never overwritten
// before it is moved itself.
struct MoveBatch {
    uint8_t* base;
    uint32_t from = 0, to = 0, length = 0;
    void Add(uint32_t src, uint32_t dst, uint32_t n) {
        if (length != 0 && src == from + length && dst == to + length) {
            length += n;
            return;
        }
        Flush();
        from = src, to = dst, length = n;
    }
    void Flush() {
        if (length != 0 && from != to) std::memmove(base + to, base + from, length);
        length = 0;
    }
};

}  // namespace

void HeapRecordTable::Free::operator()(HeapRecord* p) const { std::free(p); }

bool HeapRecordTable::Reset(size_t n) {
    rows.reset();
    count = 0;
    // calloc of this size maps fresh pages, already zero: none is written until it is used.
    rows.reset(static_cast<HeapRecord*>(std::calloc(n, sizeof(HeapRecord))));
    if (!rows) return false;
    count = n;
    return true;
}

void InitHeapTable(Host& host) {
    HeapState& heap = host.heap;
    heap.heapTop = host.vm.heapBase;
    heap.hostPointerCount = 0;
    // Zero records are spare and linked in index order: nothing to write.
    if (!heap.records.Reset(kHeapRecords)) throw std::bad_alloc();
    for (int32_t& head : heap.heads) head = kNoRecord;
    heap.heads[unsigned(HeapList::Spare)] = 0;
    heap.byAddress.clear();
    heap.byAddress.reserve(kHeapRecords);
    heap.zeroSized.clear();
    heap.zeroSized.reserve(kHeapRecords);
    heap.scratch.clear();
    heap.scratch.reserve(kHeapRecords);
    heap.nextStamp = 0;
}

HeapHandle AllocHeap(Host& host, uint32_t n) {
    HeapState& heap = host.heap;
    if (heap.hostPointerCount != 0) {
        Fatal(host, "Hey, Dummy! You can't AllocHeap() while you have a pointer INTO the Heap!");
        return kNoHandle;
    }
    // First fit over the freed list: a block at most min(n, 1024) - 1 bytes too big is reused.
    uint64_t limit = uint64_t(n) + std::min<uint32_t>(n, 1024);
    for (int32_t h = heap.heads[unsigned(HeapList::Freed)]; h != kNoRecord; h = HeapNext(heap, h)) {
        HeapRecord& r = heap.records[h];
        if (n <= r.capacity && r.capacity < limit) {
            MoveToList(heap, h, HeapList::Used);
            r.size = n;
            r.lockCount = 0;
            return HeapHandle(h);
        }
    }
    int32_t h = heap.heads[unsigned(HeapList::Spare)];
    if (h == kNoRecord) {
        Fatal(host, "Terminating: insufficient HeapPtrs. So sorry.");
        return kNoHandle;
    }
    if (uint64_t(host.vm.heapBase) + host.vm.heapSize - heap.heapTop < n) {
        Fatal(host, "Terminating: insufficient Heap space. So sorry.");
        return kNoHandle;
    }
    MoveToList(heap, h, HeapList::Used);
    HeapRecord& r = heap.records[h];
    r.address = heap.heapTop;
    r.capacity = r.size = n;
    r.lockCount = 0;
    heap.heapTop += n;
    heap.byAddress.push_back(uint32_t(h));
    if (n == 0) heap.zeroSized.push_back(uint32_t(h));
    return HeapHandle(h);
}

void FreeHeap(Host& host, HeapHandle h) {
    if (!HoldsHeapBlock(host.heap, h)) return ReportFreeFailure(host, h);
    Rec(host, h).lockCount = 0;
    MoveToList(host.heap, h, HeapList::Freed);
}

VmAddr LockHeap(Host& host, HeapHandle h) {
    if (!HoldsHeapBlock(host.heap, h)) {
        ReportLockFailure(host, h);
        return 0xFFFFFFFF;
    }
    HeapRecord& r = Rec(host, h);
    if (r.lockCount == 0) {
        r.lockSP = CbU32(host.vm, cb::kSP);
        MoveToList(host.heap, h, HeapList::Locked);
    }
    ++r.lockCount;
    return r.address;
}

void UnlockHeap(Host& host, HeapHandle h) {
    if (!HandleInRange(h)) return ShowAlert(host, "UnlockHeap() bad index");
    HeapRecord& r = Rec(host, h);
    if (r.list == HeapList::Spare || r.lockCount == 0) return;
    if (--r.lockCount == 0) {
        r.lockSP = 0;
        MoveToList(host.heap, h, HeapList::Used);
    }
}

VmAddr GetHeapAdr(Host& host, HeapHandle h) {
    if (!HandleInRange(h)) {
        char line[128];
        std::snprintf(line, sizeof line, "====== GetHeapAdr(%d) FAILED! HPCNT=%d PC=0x%8.8X\n", int32_t(h),
                      int(kHeapRecords), CbU32(host.vm, cb::kPC));
        ReportHeapFailure(host, line, "GetHeapAdr() failed");
        return 0xFFFFFFFF;
    }
    return Rec(host, h).address;
}

uint8_t* LockHeapPointer(Host& host, HeapHandle h) {
    if (!HoldsHeapBlock(host.heap, h)) return nullptr;
    VmAddr addr = LockHeap(host, h);
    ++host.heap.hostPointerCount;
    host.vm.NoteWrite(addr, std::max(Rec(host, h).size, Rec(host, h).capacity));  // the host may write the whole block
    return host.vm.base + addr;
}

void UnlockHeapPointer(Host& host, HeapHandle h) {
    if (!HoldsHeapBlock(host.heap, h)) return;
    if (host.heap.hostPointerCount != 0) --host.heap.hostPointerCount;
    UnlockHeap(host, h);
}

uint8_t* PinHeapPointer(Host& host, HeapHandle h) {
    return HoldsHeapBlock(host.heap, h) ? PinHeldHeapBlock(host.heap, host.vm, h) : nullptr;
}

void UnpinHeapPointer(Host& host, HeapHandle h) {
    if (!HoldsHeapBlock(host.heap, h)) return;
    HeapState& heap = host.heap;
    if (heap.hostPointerCount != 0) --heap.hostPointerCount;
    HeapRecord& r = heap.records[h];
    if (r.lockCount == 0) return;
    if (--r.lockCount == 0) {
        // The block never left its list: moving it to the used list's head from there leaves
        // every list as the unlock from the locked list would.
        r.lockSP = 0;
        MoveToList(heap, h, HeapList::Used);
    }
}

void UnpinHeapPointers(Host& host, HeapHandle first, HeapHandle second) {
    HeapState& heap = host.heap;
    if (first != second && HoldsHeapBlock(host.heap, first) && HoldsHeapBlock(host.heap, second)) {
        HeapRecord& a = heap.records[first];
        HeapRecord& b = heap.records[second];
        // Both return to the used list, whose head is already `second` followed by `first` (as
        // the last release of the same two left it): the two moves to the head would put them
        // back where they are, so only the stamps of those moves are recorded.
        if (a.lockCount == 1 && b.lockCount == 1 && a.list == HeapList::Used && b.list == HeapList::Used &&
            heap.heads[unsigned(HeapList::Used)] == int32_t(second) && HeapNext(heap, int32_t(second)) == int32_t(first)) {
            heap.hostPointerCount -= std::min<uint32_t>(heap.hostPointerCount, 2);
            a.lockCount = b.lockCount = 0;
            a.lockSP = b.lockSP = 0;
            a.stamp = ++heap.nextStamp;
            b.stamp = ++heap.nextStamp;
            return;
        }
    }
    UnpinHeapPointer(host, first);
    UnpinHeapPointer(host, second);
}

void ReleaseFrameLocks(Host& host, uint32_t sp) {
    HeapState& heap = host.heap;
    for (int32_t h = heap.heads[unsigned(HeapList::Locked)]; h != kNoRecord;) {
        HeapRecord& r = heap.records[h];
        int32_t next = HeapNext(heap, h);
        if (r.lockCount > 0 && r.lockSP < sp) {
            r.lockCount = 1;
            UnlockHeap(host, HeapHandle(h));
        }
        h = next;
    }
}

// The result is that of an insertion sort of the freed records (in list order), then the used
// records (in list order), each placed before the first already sorted record whose Address is
// not below its own, followed by one pass that drops the freed records to the spare list and
// packs the rest from HeapBase. That sort orders by Address, and equal Addresses by the reverse
// of insertion: used before freed, and within a list from its tail, which is rising stamp.
// byAddress already holds the records in Address order, so the pass starts at the lowest record
// that can change (a freed one, or one sharing its Address with a zero-sized block) and touches
// nothing below it. Without frees only zero-sized blocks can move, and only past the one block
// that starts where they sit and sorts before them.
namespace {

struct TieOrder {
    const HeapRecordTable& recs;
    bool operator()(uint32_t a, uint32_t b) const {
        bool aUsed = recs[a].list == HeapList::Used, bUsed = recs[b].list == HeapList::Used;
        if (aUsed != bUsed) return aUsed;
        return recs[a].stamp < recs[b].stamp;
    }
};

// Index in byAddress of the first record at `addr` or above.
size_t FirstAt(const HeapState& heap, VmAddr addr) {
    auto below = [&](uint32_t h, VmAddr a) { return heap.records[h].address < a; };
    return size_t(std::lower_bound(heap.byAddress.begin(), heap.byAddress.end(), addr, below) - heap.byAddress.begin());
}

// Compaction with nothing freed: every block keeps its Address except zero-sized ones that sort
// after the block starting at their Address; they move to its end. Runs of equal Address are
// settled from the highest down, so a zero-sized block moved up is not looked at again.
void SettleZeroSized(HeapState& heap) {
    HeapRecordTable& recs = heap.records;
    std::vector<uint32_t>& order = heap.byAddress;
    std::vector<VmAddr>& addrs = heap.scratch;
    addrs.clear();
    for (uint32_t h : heap.zeroSized) addrs.push_back(recs[h].address);
    std::sort(addrs.begin(), addrs.end(), std::greater<VmAddr>());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    for (VmAddr at : addrs) {
        size_t lo = FirstAt(heap, at), hi = lo;
        while (hi < order.size() && recs[order[hi]].address == at) ++hi;
        if (hi - lo < 2) continue;
        std::sort(order.begin() + lo, order.begin() + hi, TieOrder{recs});
        size_t block = lo;
        while (block < hi && recs[order[block]].capacity == 0) ++block;
        if (block == hi) continue;
        for (size_t k = block + 1; k < hi; ++k) recs[order[k]].address = at + recs[order[block]].capacity;
    }
}

}  // namespace

void CompactHeap(Host& host) {
    HeapState& heap = host.heap;
    if (heap.hostPointerCount != 0 || heap.heads[unsigned(HeapList::Locked)] != kNoRecord) {
        Fatal(host, "Hey, Dummy! You shouldn't have left blocks locked when CompactHeap() needs to run!");
        return;
    }
    if (heap.heads[unsigned(HeapList::Freed)] == kNoRecord) {
        if (!heap.zeroSized.empty()) SettleZeroSized(heap);
        return;
    }

    HeapRecordTable& recs = heap.records;
    std::vector<uint32_t>& order = heap.byAddress;
    size_t start = order.size();
    for (int32_t h = heap.heads[unsigned(HeapList::Freed)]; h != kNoRecord; h = HeapNext(heap, h))
        start = std::min(start, FirstAt(heap, recs[h].address));
    for (uint32_t h : heap.zeroSized) start = std::min(start, FirstAt(heap, recs[h].address));
    // Every freed record is in byAddress, so the pass starts inside it. Below `start` every
    // block keeps its place, so the packing point is the start's Address.
    assert(start < order.size());
    uint32_t p = recs[order[start]].address;
    const bool ties = !heap.zeroSized.empty();
    bool droppedZeroSized = false;
    host.vm.NoteAnyWrite();  // blocks move: code in one may now lie where other code was
    MoveBatch moves{host.vm.base};
    size_t kept = start;
    for (size_t i = start; i < order.size();) {
        size_t end = i + 1;
        if (ties) {
            while (end < order.size() && recs[order[end]].address == recs[order[i]].address) ++end;
            if (end - i > 1) std::sort(order.begin() + i, order.begin() + end, TieOrder{recs});
        }
        for (; i < end; ++i) {
            uint32_t h = order[i];
            HeapRecord& r = recs[h];
            if (r.list == HeapList::Freed) {
                droppedZeroSized |= r.capacity == 0;
                MoveToList(heap, h, HeapList::Spare);
                continue;
            }
            if (r.address != p) {
                moves.Add(r.address, p, r.capacity);
                r.address = p;
            }
            p += r.capacity;
            order[kept++] = h;
        }
    }
    moves.Flush();
    order.resize(kept);
    heap.heapTop = p;
    if (droppedZeroSized) {
        auto spare = [&](uint32_t h) { return recs[h].list == HeapList::Spare; };
        heap.zeroSized.erase(std::remove_if(heap.zeroSized.begin(), heap.zeroSized.end(), spare), heap.zeroSized.end());
    }
}

}  // namespace velm
