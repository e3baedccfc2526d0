// CompactHeap against a direct model of its definition: an insertion sort of the freed, then the
// used records through SortPrev/SortNext, and one pass of moves. Random workloads of
// allocations (zero-sized ones included, so equal addresses occur), frees, reuse, locks, unlocks,
// frame releases and refused operations on spare records; after every compaction every record,
// every list order, HeapTop and the heap's bytes must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/heap_fixture.h"

namespace velm::test {
namespace {

// Links are record indices, with -1 as the end. The list is 0 for spare, 1 for freed, 2 for used
// and 3 for locked. The sort links and discard have a meaning only within a compaction.
struct ModelRecord {
    uint32_t address = 0, capacity = 0, size = 0;
    int32_t prev = -1, next = -1;
    uint32_t list = 0, lockSP = 0, lockCount = 0;
    int32_t sortPrev = -1, sortNext = -1;
    uint32_t discard = 0;
};

// The heap exactly as defined, with one rule added: free and lock refuse a spare record.
struct ModelHeap {
    // All records start in list 0 in index order, so the first allocations get handles 0, 1 and 2.
    // The bytes below the heap are part of mem, so heap addresses index it directly.
    ModelHeap(uint32_t base, uint32_t size, uint32_t memSize) : heapBase(base), heapSize(size), mem(memSize) {
        for (uint32_t k = 0; k < kHeapRecords; ++k) {
            r[k].prev = int32_t(k) - 1;
            r[k].next = k + 1 < kHeapRecords ? int32_t(k + 1) : -1;
        }
        head[0] = 0;
        heapTop = base;
    }
    // Unlinks the record and puts it at the front of the new list. The old list number is needed
    // to repair that list's head, so it is overwritten only afterwards. The newest-first order
    // decides which block Alloc reuses and how ties sort.
    void Move(uint32_t h, uint32_t list) {
        ModelRecord& x = r[h];
        if (x.prev != -1) r[x.prev].next = x.next;
        else head[x.list] = x.next;
        if (x.next != -1) r[x.next].prev = x.prev;
        x.list = list;
        x.prev = -1;
        x.next = head[list];
        if (head[list] != -1) r[head[list]].prev = int32_t(h);
        head[list] = int32_t(h);
    }
    uint32_t Alloc(uint32_t n) {
        for (int32_t h = head[1]; h != -1; h = r[h].next) {
            uint32_t c = r[h].capacity;
            // A freed block must hold n bytes and be shorter than n + min(n, 1024): 100 bytes
            // accept capacities from 100 to 199, and 2000 bytes accept 2000 to 3023. A request of
            // 0 matches nothing. The 64-bit sum cannot wrap.
            if (n <= c && uint64_t(c) < uint64_t(n) + std::min<uint32_t>(n, 1024)) {
                Move(h, 2);
                r[h].size = n;
                r[h].lockCount = 0;
                return uint32_t(h);
            }
        }
        int32_t h = head[0];
        Move(h, 2);
        r[h].address = heapTop;
        r[h].capacity = r[h].size = n;
        r[h].lockCount = 0;
        heapTop += n;
        return uint32_t(h);
    }
    void Free(uint32_t h) {
        // A record that is already freed passes this check and just moves to the front of list 1
        // again.
        if (h >= kHeapRecords || r[h].list == 0) return;
        r[h].lockCount = 0;
        Move(h, 1);
    }
    void Lock(uint32_t h, uint32_t sp) {
        if (h >= kHeapRecords || r[h].list == 0) return;
        if (r[h].lockCount == 0) {
            // Only the first lock stores the stack pointer, so nested locks are released by the
            // value of the outermost.
            r[h].lockSP = sp;
            Move(h, 3);
        }
        ++r[h].lockCount;
    }
    void Unlock(uint32_t h) {
        if (h >= kHeapRecords || r[h].list == 0 || r[h].lockCount == 0) return;
        if (--r[h].lockCount == 0) {
            r[h].lockSP = 0;
            Move(h, 2);
        }
    }
    void Release(uint32_t s) {
        for (int32_t h = head[3]; h != -1;) {
            // Unlock moves the record into list 2, so its next link has to be read before that.
            int32_t next = r[h].next;
            if (r[h].lockCount > 0 && r[h].lockSP < s) {
                // A count of 1 lets a single Unlock drop all nested locks. A lock stored with
                // exactly s is kept.
                r[h].lockCount = 1;
                Unlock(uint32_t(h));
            }
            h = next;
        }
    }
    // Locked records take no part in the sort, so their blocks could be overwritten. The caller
    // therefore releases all locks first.
    void Compact() {
        int32_t sortHead = -1, sortTail = -1;
        auto insert = [&](int32_t h, uint32_t discard) {
            r[h].discard = discard;
            // The search stops at the first address that is not lower, so a record goes before
            // those already there with an equal address. As the freed list is inserted first, used
            // records precede freed ones in a tie.
            int32_t y = sortHead;
            while (y != -1 && r[y].address < r[h].address) y = r[y].sortNext;
            if (y == -1) {
                r[h].sortPrev = sortTail;
                r[h].sortNext = -1;
                if (sortTail != -1) r[sortTail].sortNext = h;
                else sortHead = h;
                sortTail = h;
            } else {
                r[h].sortNext = y;
                r[h].sortPrev = r[y].sortPrev;
                if (r[y].sortPrev != -1) r[r[y].sortPrev].sortNext = h;
                else sortHead = h;
                r[y].sortPrev = h;
            }
        };
        for (int32_t h = head[1]; h != -1; h = r[h].next) insert(h, 1);
        for (int32_t h = head[2]; h != -1; h = r[h].next) insert(h, 0);
        uint32_t p = heapBase;
        for (int32_t h = sortHead; h != -1;) {
            int32_t next = r[h].sortNext;
            // A freed record becomes spare and p stays, which closes the gap: with a freed block
            // of 100 at 4096 and a used one of 50 at 4196, the used one moves to 4096 and heapTop
            // becomes 4146.
            if (r[h].discard) {
                Move(uint32_t(h), 0);
            } else {
                if (r[h].address != p) {
                    std::memmove(&mem[p], &mem[r[h].address], r[h].capacity);
                    r[h].address = p;
                }
                p += r[h].capacity;
            }
            h = next;
        }
        heapTop = p;
    }

    uint32_t heapBase, heapSize, heapTop;
    std::vector<ModelRecord> r = std::vector<ModelRecord>(kHeapRecords);
    int32_t head[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> mem;
};

void ExpectSame(const ModelHeap& model, Host& host, const std::string& where) {
    const HeapState& heap = host.heap;
    ASSERT_EQ(model.heapTop, heap.heapTop) << where;
    for (unsigned l = 0; l < kHeapLists; ++l) ASSERT_EQ(model.head[l], heap.heads[l]) << where << " list " << l;
    for (uint32_t k = 0; k < kHeapRecords; ++k) {
        const ModelRecord& m = model.r[k];
        const HeapRecord& h = heap.records[k];
        ASSERT_TRUE(m.address == h.address && m.capacity == h.capacity && m.size == h.size &&
                    m.prev == HeapPrev(heap, int32_t(k)) && m.next == HeapNext(heap, int32_t(k)) && m.list == uint32_t(h.list) && m.lockSP == h.lockSP &&
                    m.lockCount == h.lockCount)
            << where << ": record " << k << " model addr " << m.address << " cap " << m.capacity << " list " << m.list
            << ", heap addr " << h.address << " cap " << h.capacity << " list " << uint32_t(h.list);
    }
    // The comparison runs past heapTop to the heap's end, so the bytes that moves leave behind
    // must match as well.
    ASSERT_EQ(0, std::memcmp(&model.mem[model.heapBase], host.vm.base + model.heapBase, model.heapSize)) << where;
}

// How a workload spends its steps, in percent; the rest of each 100 are compactions.
struct Mix {
    const char* name;
    uint32_t alloc, free, lock, unlock, release;
};

TEST(HeapCompaction, MatchesInsertionSortModelOnRandomWorkloads) {
    // The shares of either mix add up to 85, which leaves 15 steps in 100 for compactions.
    const Mix kMixes[] = {
        {"frees and reuse", 35, 20, 15, 10, 5},
        // Nothing is ever freed: only zero-sized blocks can move, by how their ties sort.
        {"no frees", 30, 0, 25, 25, 5},
    };
    constexpr uint32_t kHeapSize = 1 << 22, kBase = 4096;
    for (const Mix& mix : kMixes) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            HeapFixture f(kHeapSize, kBase);
            Host& host = f.host();
            ModelHeap model(kBase, kHeapSize, kBase + kHeapSize);
            std::mt19937 rng(seed);
            auto roll = [&](uint32_t n) { return uint32_t(rng() % n); };
            std::vector<uint32_t> handed;  // every handle AllocHeap returned, whatever it names now
            // About one call in twenty picks any record number, so spare records and their refusal
            // get tested too.
            auto anyHandle = [&]() -> uint32_t {
                if (handed.empty() || roll(20) == 0) return roll(kHeapRecords);
                return handed[roll(uint32_t(handed.size()))];
            };
            int compactions = 0;
            for (int step = 0; step < 1500; ++step) {
                std::string where = std::string(mix.name) + " seed " + std::to_string(seed) + " step " + std::to_string(step);
                uint32_t op = roll(100);
                if (op < mix.alloc) {
                    uint32_t n;
                    uint32_t kind = roll(10);
                    if (kind == 0) n = 0;
                    else if (kind < 4 && model.head[1] != -1) {
                        uint32_t c = model.r[model.head[1]].capacity;  // aim at reuse and its limits
                        // With a capacity of 100, n runs from 50 to 101: 50 is just too small for
                        // reuse, 51 to 100 match and 101 does not fit.
                        n = c / 2 + roll(c / 2 + 2);
                    } else if (kind < 8) n = 1 + roll(100);
                    else n = 100 + roll(3000);
                    // The model does not check for the heap's end, so a request that might pass it
                    // is skipped on both sides.
                    if (uint64_t(model.heapTop) + n > kBase + kHeapSize) continue;
                    uint32_t got = AllocHeap(host, n), want = model.Alloc(n);
                    ASSERT_EQ(want, got) << where;
                    handed.push_back(got);
                    for (uint32_t b = 0; b < n; ++b) {
                        uint8_t v = uint8_t(rng());
                        host.vm.base[model.r[got].address + b] = v;
                        model.mem[model.r[got].address + b] = v;
                    }
                } else if ((op -= mix.alloc) < mix.free) {
                    // Each share passed is taken off op: in the first mix 60 becomes 25, then 5,
                    // and so chooses a lock.
                    uint32_t h = anyHandle();
                    FreeHeap(host, h);
                    model.Free(h);
                } else if ((op -= mix.free) < mix.lock) {
                    // Releases draw from the same eight values, 64 apart, so a lock stored with
                    // exactly the release value occurs too.
                    uint32_t h = anyHandle(), sp = kBase - 64 * roll(8);
                    SetCbU32(host.vm, cb::kSP, sp);
                    LockHeap(host, h);
                    model.Lock(h, sp);
                } else if ((op -= mix.lock) < mix.unlock) {
                    uint32_t h = anyHandle();
                    UnlockHeap(host, h);
                    model.Unlock(h);
                } else if ((op -= mix.unlock) < mix.release) {
                    uint32_t s = kBase - 64 * roll(8);
                    ReleaseFrameLocks(host, s);
                    model.Release(s);
                } else {
                    ReleaseFrameLocks(host, 0xFFFFFFFF);
                    model.Release(0xFFFFFFFF);
                    CompactHeap(host);
                    model.Compact();
                    ++compactions;
                    ExpectSame(model, host, where);
                }
                ASSERT_FALSE(host.exitRequested) << where;
                ASSERT_EQ(model.heapTop, host.heap.heapTop) << where;
            }
            // Covers the steps that came after the last compaction.
            ExpectSame(model, host, std::string(mix.name) + " seed " + std::to_string(seed) + " end");
            EXPECT_GT(compactions, 0);
        }
    }
}

}  // namespace
}  // namespace velm::test
