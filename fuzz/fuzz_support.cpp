/*
 * Gives fuzz targets a disposable file area and a headless host to run in. One pair of temporary
 * folders is made on first use, shared by each later input and removed at normal exit, so a target
 * clears them before writing its input file and running host calls on it.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "vm/control_block.h"
#include "vm/machine.h"

namespace velm::fuzz {

namespace fs = std::filesystem;

namespace {

std::string MakeTempFolder(const char* tag) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("velm-fuzz-") + tag + "-XXXXXX")).string();
    // mkdtemp overwrites the X's inside tmpl, so p points into that string and must be copied
    // before returning.
    char* p = mkdtemp(tmpl.data());
    if (!p) std::abort();
    return std::string(p) + "/";
}

void ClearFolder(const std::string& dir) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

FuzzFolders& FuzzFolders::Get() {
    // Never destroyed, so that the exit handler that removes the folders can still name them.
    static FuzzFolders* folders = [] {
        FuzzFolders* f = new FuzzFolders;
        f->save = MakeTempFolder("save");
        f->resource = MakeTempFolder("res");
        // Runs after the initializer has finished, so calling Get() here does not re-enter it.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Get().save, ec);
            fs::remove_all(Get().resource, ec);
        });
        return f;
    }();
    return *folders;
}

void FuzzFolders::Clear() const {
    ClearFolder(save);
    ClearFolder(resource);
}

void WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    // An empty input still leaves a zero-length file.
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
}

FuzzHost::FuzzHost(uint32_t heapBase, uint32_t heapSize) : platform(HeadlessOptions{}, nullptr) {
    platform.echo = false;
    HostOptions o;
    o.headless = true;
    host = std::make_unique<Host>(platform, o);
    const FuzzFolders& f = FuzzFolders::Get();
    host->files.saveFolder = f.save;
    host->files.resourceFolder = f.resource;
    // Zero heapSize leaves memory unallocated, for targets that load a program themselves.
    if (heapSize == 0) return;
    Host& h = *host;
    h.vm.heapBase = heapBase;
    h.vm.heapSize = heapSize;
    InitHeapTable(h);
    // With 8192 and 8192, memory is 16384 bytes: the heap fills the upper half and SP starts at
    // 8192, just below it.
    if (!h.vm.Allocate(heapBase + heapSize)) std::abort();
    SetCbU32(h.vm, cb::kStackTop, heapBase);
    SetCbU32(h.vm, cb::kStackLimit, 1024);
    SetCbU32(h.vm, cb::kSP, heapBase);
    AllocHeap(h, 4);
}

}  // namespace velm::fuzz
