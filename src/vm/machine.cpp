// Allocation of MachineMemory: an anonymous mapping, so the zero fill the loader needs is
// free and pages the program never touches cost nothing.
#include "vm/machine.h"

#include <sys/mman.h>

namespace velm {

Machine::~Machine() { Release(); }

bool Machine::Allocate(uint32_t bytes) {
    Release();
    if (bytes == 0) return false;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<uint8_t*>(p);
    size = bytes;
    mapped = bytes;
    return true;
}

void Machine::Release() {
    jit.reset();  // compiled code holds the block's size and addresses
    if (base) munmap(base, mapped);
    base = nullptr;
    size = 0;
    mapped = 0;
}

int64_t GuestStrLen(const Machine& m, VmAddr addr) {
    if (addr >= m.size) return -1;
    const void* nul = std::memchr(m.base + addr, 0, m.size - addr);
    return nul ? static_cast<const uint8_t*>(nul) - (m.base + addr) : -1;
}

}  // namespace velm
