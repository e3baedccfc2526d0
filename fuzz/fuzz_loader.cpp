// The program loader: the input is MAIN.GX. Sizes in its header are kept within 64 MiB of
// machine memory most of the time (by masking) so the run stays fast; the loader must accept or
// refuse each image without reading or writing outside what it allocated.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "vm/control_block.h"
#include "vm/loader.h"
#include "vm/machine.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    std::string image(reinterpret_cast<const char*>(data), size);
    // The first byte chooses whether the header's sizes are masked to 24 bits; the rest is the file.
    if (image.empty()) return 0;
    bool mask = uint8_t(image[0]) < 240;
    image.erase(0, 1);
    if (mask && image.size() >= cb::kSize) {
        for (VmAddr off : {cb::kImageSize, cb::kDataSize, cb::kStackSize, cb::kHeapSize}) {
            uint32_t v = LoadU32(reinterpret_cast<const uint8_t*>(&image[off]));
            StoreU32(reinterpret_cast<uint8_t*>(&image[off]), v & 0x00FFFFFF);
        }
    }
    fuzz::WriteInputFile(folders.resource + "MAIN.GX", reinterpret_cast<const uint8_t*>(image.data()), image.size());
    fuzz::FuzzHost f;
    Host& host = *f.host;
    if (LoadProgramImage(host)) {
        Machine& vm = host.vm;
        if (vm.base == nullptr || uint64_t(vm.heapBase) + vm.heapSize > vm.size) std::abort();
        if (CbU32(vm, cb::kSP) != vm.heapBase) std::abort();
    }
    if (host.files.fileCount != 0) std::abort();
    return 0;
}
