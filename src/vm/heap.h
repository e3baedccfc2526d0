// The handle heap: HeapPtrs (65536 records), the spare, freed, used and locked lists, and the
// operations on them. Blocks live in the heap region of MachineMemory and move at every
// CompactHeap, so a block's address is held only while it is locked.
#pragma once
#include <cstdint>

#include "vm/control_block.h"

namespace velm {

struct Host;
using HeapHandle = uint32_t;

constexpr uint32_t kHeapRecords = 65536;

struct HeapState {
    uint32_t heapTop = 0;           // HeapTop
    uint32_t hostPointerCount = 0;  // HostPointerCount
    // The record table and the list heads are added by the heap implementation.
};

// Builds the empty heap table (HeapTop = HeapBase, every record spare in order 0..65535).
void InitHeapTable(Host& host);
// The operations; fatal ones report, then RequestExit(host, 1).
HeapHandle AllocHeap(Host& host, uint32_t n);
void FreeHeap(Host& host, HeapHandle h);
VmAddr LockHeap(Host& host, HeapHandle h);    // 0xFFFFFFFF on a bad handle
void UnlockHeap(Host& host, HeapHandle h);
VmAddr GetHeapAdr(Host& host, HeapHandle h);  // 0xFFFFFFFF on a bad handle
// Host-pointer variants for host code (bitmaps): HostPointerCount counts them.
uint8_t* LockHeapPointer(Host& host, HeapHandle h);
void UnlockHeapPointer(Host& host, HeapHandle h);
// Called by RET with the SP it is about to install.
void ReleaseFrameLocks(Host& host, uint32_t sp);
// Called after every delivered message.
void CompactHeap(Host& host);

}  // namespace velm
