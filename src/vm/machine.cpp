// Allocation of MachineMemory: an anonymous mapping, so the zero fill the loader needs is
// free and pages the program never touches cost nothing.
#include "vm/machine.h"

#include <sys/mman.h>

#include <new>

namespace velm {

Machine::~Machine() { Release(); }

bool Machine::Allocate(uint32_t bytes) {
    Release();
    if (bytes == 0) return false;
    const uint64_t total = uint64_t(bytes) + kHostPageBytes;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<uint8_t*>(p) + kHostPageBytes;
    size = bytes;
    mapped = total;
    // The interrupt word moves into the host page; a stop raised meanwhile is carried over.
    const std::lock_guard<std::mutex> hold(stopMutex);
    auto* word = new (base - kInterruptOffset) std::atomic<uint32_t>(interruptEarly.exchange(0));
    interruptWord.store(word, std::memory_order_release);
    word->fetch_or(interruptEarly.exchange(0));
    return true;
}

void Machine::RequestStop(uint32_t reasons) {
    const std::lock_guard<std::mutex> hold(stopMutex);
    interrupt().fetch_or(reasons);
    JitStopRequested(*this);
}

void Machine::Release() {
    // Under the lock: a stop requested meanwhile finds the word and the compiled code whole.
    const std::lock_guard<std::mutex> hold(stopMutex);
    jit.reset();  // compiled code holds the block's size and addresses
    if (base) {
        std::atomic<uint32_t>* word = interruptWord.exchange(&interruptEarly);
        interruptEarly.fetch_or(word->exchange(0));
        munmap(base - kHostPageBytes, mapped);
    }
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
