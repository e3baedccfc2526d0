// The program loader. The file is the first ImageSize bytes of MachineMemory; the header's size
// fields are checked before anything is allocated, so a hostile header can cause neither a short
// allocation nor an unbounded read.
#include "vm/loader.h"

#include <cstring>

#include "host/host.h"

namespace velm {

bool LoadProgramImage(Host& host) {
    FileLayer& files = host.files;
    FileHandle f = FileOpen(files, "MAIN.GX", kOpenModeRead);
    if (f == kNoFile) {
        ShowAlert(host, "MAIN.GX file not found");
        // Where it was looked for, so that a player can tell a wrong folder from a missing file.
        std::string tried = files.resourceFolder + "MAIN.GX";
        if (!files.saveFolder.empty()) tried = files.saveFolder + "MAIN.GX, then " + tried;
        SystemLog(host, "MAIN.GX file not found: tried " + tried);
        return false;
    }
    uint8_t header[cb::kSize];
    auto fail = [&](const char* text) {
        ShowAlert(host, text);
        FileClose(files, f);
        return false;
    };
    if (FileRead(files, f, header, cb::kSize) < cb::kSize) return fail("Error reading .GX file");
    if (std::memcmp(header + cb::kMagic, "VELM", 4) != 0 || LoadU16(header + cb::kFormatDigit) != 0x0036)
        return fail("Not a VELM 6 .GX file");
    uint8_t major = header[cb::kVersionMajor], minor = header[cb::kVersionMinor];
    if (major > 6 || (major == 6 && minor >= 3)) return fail("Mismatched VELM.EXE and MAIN.GX files");

    uint32_t imageSize = LoadU32(header + cb::kImageSize);
    uint32_t dataSize = LoadU32(header + cb::kDataSize);
    uint32_t stackSize = LoadU32(header + cb::kStackSize);
    uint32_t heapSize = LoadU32(header + cb::kHeapSize);
    if (imageSize < cb::kSize) return fail("Bad .GX file: image size below 512 bytes");
    uint64_t total = uint64_t(imageSize) + dataSize + stackSize + heapSize;
    if (total > 0xFFFFFFFFull) return fail("Bad .GX file: memory sizes exceed 4 GB");

    Machine& vm = host.vm;
    uint32_t stackLimit = imageSize + dataSize;
    uint32_t stackTop = stackLimit + stackSize;
    StoreU32(header + cb::kStackLimit, stackLimit);
    StoreU32(header + cb::kStackTop, stackTop);
    StoreU32(header + cb::kSP, stackTop);
    vm.imageSize = imageSize;
    vm.dataSize = dataSize;
    vm.stackSize = stackSize;
    vm.heapBase = stackTop;
    vm.heapSize = heapSize;
    InitHeapTable(host);

    // The mapping arrives zero-filled, which covers the data, stack and heap areas.
    if (!vm.Allocate(uint32_t(total))) return fail("Error allocating .GX memory");
    std::memcpy(vm.base, header, cb::kSize);
    uint32_t rest = imageSize - cb::kSize;
    // A file cut short after its header is reported like a cut header: a player must learn why
    // the game did not start.
    if (rest > 0 && FileRead(files, f, vm.base + cb::kSize, rest) < rest) {
        vm.Release();
        return fail("Error reading .GX file");
    }
    FileClose(files, f);
    static const uint8_t kHostVersion[5] = {0, 6, 2, 1, 0};
    std::memcpy(vm.base + cb::kHostVersion, kHostVersion, sizeof kHostVersion);
    AllocHeap(host, 4);
    return !host.exitRequested;
}

}  // namespace velm
