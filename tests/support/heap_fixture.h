// A host with machine memory laid out for heap tests: a ControlBlock, a stack ending at
// HeapBase, and a heap region of the given size, with the heap table set up and the save folder
// (for debug.log) in a fresh temporary folder.
#pragma once
#include <cstdint>
#include <string>

#include "support/test_support.h"
#include "vm/heap.h"

namespace velm::test {

struct HeapFixture {
    explicit HeapFixture(uint32_t heapSize = 1 << 20, uint32_t heapBase = 8192);
    Host& host() { return *th.host; }
    HeadlessPlatform& platform() { return th.platform; }
    std::string DebugLog() const { return ReadFile(save / "debug.log"); }
    // Handles in the list, read from its head.
    std::vector<uint32_t> List(HeapList list);

    TempDir save;
    TestHost th;
};

}  // namespace velm::test
