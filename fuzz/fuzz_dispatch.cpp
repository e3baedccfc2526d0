// SysDispatch with arbitrary ParamBlocks: the input fills most of machine memory and then names a
// sequence of SYS calls (R15 and the command word) of the file, string, graphics, profile and
// heap groups, as a game's program would make them. Machine memory ends on a page boundary, so
// a command reaching past it faults.
#include <cstdlib>

#include "fuzz_support.h"
#include "gfx/bitmap.h"
#include "sys/dispatch.h"
#include "vm/machine.h"

using namespace velm;

namespace {

constexpr uint32_t kHeapBase = 8192;
constexpr uint32_t kHeapSize = 8192;
constexpr uint32_t kMemory = kHeapBase + kHeapSize;
constexpr VmAddr kArea = 512;
constexpr uint32_t kGroups[] = {0, 3, 5, 8, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::InputReader in(data, size);
    fuzz::FuzzHost f(kHeapBase, kHeapSize);
    Host& host = *f.host;
    Machine& vm = host.vm;
    CreateHostBitmap(host.gfx.screen, 16, 8);
    std::string area = in.Bytes(in.U16() % (kHeapBase - kArea));
    std::memcpy(vm.base + kArea, area.data(), area.size());
    for (int steps = 0; !in.empty() && steps < 32 && !host.exitRequested; ++steps) {
        uint8_t how = in.U8();
        VmAddr block = how < 200 ? kArea + (in.U16() % (kHeapBase - kArea)) & ~3u
                     : how < 250 ? kMemory - (in.U8() & 63) : in.U32();
        uint32_t word = kGroups[in.U8() % (sizeof kGroups / sizeof kGroups[0])] << 8 | (in.U8() & 31);
        if (uint64_t(block) + 4 <= vm.size) StoreU32(vm.base + block, word);
        SetReg(vm, 15, block);
        SysDispatch(host);
        if (host.files.fileCount > 16) std::abort();
    }
    return 0;
}
