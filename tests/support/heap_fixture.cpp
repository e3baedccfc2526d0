/*
 * Lays out a machine's memory for heap tests and reads heap lists back by following links until
 * kNoRecord.
 */
#include "support/heap_fixture.h"

namespace velm::test {

HeapFixture::HeapFixture(uint32_t heapSize, uint32_t heapBase) {
    Host& h = host();
    h.files.saveFolder = save.path() + "/";
    h.vm.heapBase = heapBase;
    h.vm.heapSize = heapSize;
    InitHeapTable(h);
    // Memory ends where the heap does: by default 8192 + 1048576 = 1056768 bytes.
    h.vm.Allocate(heapBase + heapSize);
    SetCbU32(h.vm, cb::kStackTop, heapBase);
    SetCbU32(h.vm, cb::kStackLimit, 1024);
    // SP starts at StackTop, so the stack begins empty.
    SetCbU32(h.vm, cb::kSP, heapBase);
}

std::vector<uint32_t> HeapFixture::List(HeapList list) {
    std::vector<uint32_t> out;
    const HeapState& heap = host().heap;
    for (int32_t h = heap.heads[unsigned(list)]; h != kNoRecord; h = HeapNext(heap, h)) out.push_back(uint32_t(h));
    return out;
}

}  // namespace velm::test
