// Handle heap. Provisional: only what the loader needs (the table and the first block); the full
// operations, lists and CompactHeap come with the heap's own work.
#include "vm/heap.h"

#include "host/host.h"

namespace velm {

void InitHeapTable(Host& host) { host.heap.heapTop = host.vm.heapBase; }

HeapHandle AllocHeap(Host& host, uint32_t n) {
    static_cast<void>(n);
    host.heap.heapTop += n;
    return 0;
}

}  // namespace velm
