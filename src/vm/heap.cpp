// Handle heap. Provisional: only what the loader needs (the first block); the lists, the
// operations and CompactHeap come with the heap's own work.
#include "vm/heap.h"

#include "host/host.h"

namespace velm {

void InitHeapTable(Host& host) { host.heap.heapTop = host.vm.heapBase; }

HeapHandle AllocHeap(Host& host, uint32_t n) {
    host.heap.heapTop += n;
    return 0;
}
void FreeHeap(Host&, HeapHandle) {}
VmAddr LockHeap(Host&, HeapHandle) { return 0xFFFFFFFF; }
void UnlockHeap(Host&, HeapHandle) {}
VmAddr GetHeapAdr(Host&, HeapHandle) { return 0xFFFFFFFF; }
uint8_t* LockHeapPointer(Host&, HeapHandle) { return nullptr; }
void UnlockHeapPointer(Host&, HeapHandle) {}
void ReleaseFrameLocks(Host&, uint32_t) {}
void CompactHeap(Host&) {}

}  // namespace velm
