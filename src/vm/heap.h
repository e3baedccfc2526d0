// The handle heap: HeapPtrs (65536 records), the spare, freed, used and locked lists, and the
// operations on them. Blocks live in the heap region of MachineMemory and move at every
// CompactHeap, so a block's address is held only while it is locked.
#pragma once
#include <cstdint>

namespace velm {

struct Host;
using HeapHandle = uint32_t;

constexpr uint32_t kHeapRecords = 65536;

struct HeapState {
    uint32_t heapTop = 0;
    uint32_t hostPointerCount = 0;  // HostPointerCount
    // The record table and the list heads are added by the heap implementation.
};

// Builds the empty heap table (HeapTop = HeapBase, every record spare in order 0..65535).
void InitHeapTable(Host& host);
// AllocHeap(n): a block of n bytes; fatal (alert, exit status 1) when the heap cannot serve it.
HeapHandle AllocHeap(Host& host, uint32_t n);

}  // namespace velm
