// Pixel memory of the host bitmaps: an anonymous mapping rounded up to whole 2 MiB pages and
// marked for huge pages; the kernel falls back to small pages where it has none.
#include "gfx/pixel_memory.h"

#include <sys/mman.h>

namespace velm {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

void PixelMemoryDeleter::operator()(uint8_t* p) const {
    if (p) munmap(p, mapped);
}

PixelMemory AllocatePixelMemory(size_t bytes) {
    if (bytes == 0) return PixelMemory(nullptr, PixelMemoryDeleter{});
    // A huge page needs an aligned start: map one page more and trim the ends.
    bool huge = bytes >= kHugePage;
    size_t size = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
    size_t reserve = huge ? size + kHugePage : size;
    void* p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return PixelMemory(nullptr, PixelMemoryDeleter{});
    uint8_t* base = static_cast<uint8_t*>(p);
    if (huge) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        uint8_t* aligned = reinterpret_cast<uint8_t*>(start);
        if (aligned > base) munmap(base, size_t(aligned - base));
        size_t tail = size_t(base + reserve - (aligned + size));
        if (tail > 0) munmap(aligned + size, tail);
        base = aligned;
#ifdef MADV_HUGEPAGE
        madvise(base, size, MADV_HUGEPAGE);  // advice only: small pages are as correct
#endif
    }
    return PixelMemory(base, PixelMemoryDeleter{size});
}

}  // namespace velm
