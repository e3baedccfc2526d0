// MachineMemory and the process-wide machine state around it: the one block the program can
// address, its size and the heap region. Every guest access goes through GuestSpan or the
// little-endian accessors below, which check the whole extent against the block.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "vm/control_block.h"
#include "vm/jit.h"

namespace velm {

// Reasons to stop the machine, the bits of Machine::interrupt. Any bit set makes a run stop at
// the next safe point: a taken branch backwards, a call, a return, a RESUME, the instruction
// after a system call, and the loop heads, calls and returns of compiled code. Every loop
// passes one, so a run cannot go on without seeing the word.
enum StopReason : uint32_t {
    kStopBudget = 1,     // the delivery's step budget ran out (set by the machine itself)
    kStopPoll = 2,       // the host wants to look at its events while a delivery runs long
    kStopTerminate = 4,  // the host is ending the game now
};

// Bytes of host-only memory mapped before the block, and where the interrupt word and the
// code watch sit in them (bytes before the block's first byte).
constexpr uint32_t kHostPageBytes = 4096;
constexpr uint32_t kInterruptOffset = 64;
constexpr uint32_t kCodeWatchOffset = 128;

// The write barrier of compiled code: the span of the block that holds code the loop compiler
// has translated, and a mark that a write may have reached it. Every writer of the block checks
// its bytes against the span (compiled stores, host writes through GuestSpan and the heap) and
// raises `written` when they meet it; the loop compiler then compares each region's bytes with
// its copy once before that region runs again. Empty while lo == hi (both 0 in a fresh page).
struct CodeWatch {
    uint32_t lo;       // first byte of translated code
    uint32_t hi;       // one past its last byte
    uint32_t written;  // not 0: some write since the last look may have met [lo, hi)
};
static_assert(offsetof(CodeWatch, lo) == 0 && offsetof(CodeWatch, hi) == 4 && offsetof(CodeWatch, written) == 8,
              "compiled code reaches the fields at these offsets");

// The one block of machine memory. Allocated once by the loader; never moves or shrinks.
struct Machine {
    uint8_t* base = nullptr;
    uint32_t size = 0;       // bytes in the block (fits 32 bits: the loader refuses more)
    uint64_t mapped = 0;     // bytes reserved by the allocator (may exceed size for guard pages)

    // Layout computed by the loader.
    uint32_t imageSize = 0;
    uint32_t dataSize = 0;
    uint32_t stackSize = 0;
    uint32_t heapBase = 0;
    uint32_t heapSize = 0;

    // Interpreter state that outlives one run.
    int32_t yieldDepth = 0;  // YieldDepth: yield records on the stack
    uint32_t pcPreJsr = 0;   // PCpreJSR: address of the last JSR/JSRR + 4
    std::unique_ptr<const void*[]> dispatchTable;  // the interpreter's first dispatch (its labels)
    std::unique_ptr<const void*[]> observedTable;  // the same with every entry at the observer's stop
    JitOptions jitOptions;     // the loop compiler's settings (vm/jit.h)
    std::unique_ptr<Jit, JitDeleter> jit;  // its compiled loops; made on first use, dropped with the block

    // The interrupt word: StopReason bits, raised from any thread, cleared by the machine's
    // thread when it has handled them. A run that stops for it writes the ControlBlock back
    // (PC the next instruction to execute) and sets `stopped`; RunMachine then continues it.
    // Once the block is allocated the word lives kInterruptOffset bytes before its first byte,
    // in a host-only page of the same mapping; until then it is `interruptEarly`.
    //
    // A thread other than the machine's raises it with RequestStop: compiled code does not test
    // the word at its loop heads, calls and returns but is sent to its exits there by the request.
    std::atomic<uint32_t>& interrupt() { return *interruptWord.load(std::memory_order_acquire); }
    void RequestStop(uint32_t reasons);
    // Held by RequestStop and by the machine's thread while it compiles, drops or restores
    // compiled code (vm/jit.cpp), so that a request never meets code being changed.
    std::mutex stopMutex;
    std::atomic<uint32_t> interruptEarly{0};
    std::atomic<std::atomic<uint32_t>*> interruptWord{&interruptEarly};
    bool stopped = false;
    // The code watch (kCodeWatchOffset bytes before the block); null until the block exists.
    CodeWatch* codeWatch() { return base ? reinterpret_cast<CodeWatch*>(base - kCodeWatchOffset) : nullptr; }
    // Something outside the paths that check the watch may have written anywhere in the block
    // (a run of the interpreter, a heap compaction): every region is compared before it runs.
    void NoteAnyWrite() {
        if (base) codeWatch()->written = 1;
    }
    // Bytes [addr, addr + len) of the block may be written.
    void NoteWrite(VmAddr addr, uint64_t len) {
        if (!base) return;
        CodeWatch& w = *codeWatch();
        if (uint64_t(addr) + len > w.lo && addr < w.hi) w.written = 1;
    }
    // The step budget: with stepBudget > 0 each delivery may execute that many instructions
    // (stepsLeft counts down, interpreted and compiled alike); the next one stops the run with
    // kStopBudget, before it executes.
    uint64_t stepBudget = 0;
    uint64_t stepsLeft = 0;
    std::unique_ptr<const void*[]> countTable;  // the interpreter's dispatch while counting

    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    // Allocates a zero-filled block of `bytes`; false when the platform cannot provide it.
    bool Allocate(uint32_t bytes);
    void Release();
};

// Host address of [addr, addr + len) or nullptr when any byte lies outside MachineMemory. The
// span may be written: a write barrier of compiled code (Machine::NoteWrite) is passed.
inline uint8_t* GuestSpan(Machine& m, VmAddr addr, uint64_t len) {
    if (uint64_t(addr) + len > m.size) return nullptr;
    m.NoteWrite(addr, len);
    return m.base + addr;
}
// The same for a span that is only read.
inline const uint8_t* GuestSpanRead(const Machine& m, VmAddr addr, uint64_t len) {
    return uint64_t(addr) + len <= m.size ? m.base + addr : nullptr;
}
inline bool GuestRangeOk(const Machine& m, VmAddr addr, uint64_t len) {
    return uint64_t(addr) + len <= m.size;
}

// Unchecked little-endian loads and stores on host memory (the caller has checked the span).
inline uint16_t LoadU16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t LoadU32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t LoadU64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void StoreU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host stores guest words natively");

// ControlBlock fields: always inside the block once a program is loaded (size >= 512).
inline uint32_t CbU32(const Machine& m, VmAddr off) { return LoadU32(m.base + off); }
inline uint64_t CbU64(const Machine& m, VmAddr off) { return LoadU64(m.base + off); }
inline void SetCbU32(Machine& m, VmAddr off, uint32_t v) { StoreU32(m.base + off, v); }
inline void SetCbU64(Machine& m, VmAddr off, uint64_t v) { StoreU64(m.base + off, v); }
inline uint64_t Reg(const Machine& m, unsigned k) { return LoadU64(m.base + cb::Reg(k)); }
inline void SetReg(Machine& m, unsigned k, uint64_t v) { StoreU64(m.base + cb::Reg(k), v); }

// Checked guest loads: false when the word lies outside MachineMemory.
inline bool ReadGuestU32(Machine& m, VmAddr addr, uint32_t& out) {
    if (!GuestRangeOk(m, addr, 4)) return false;
    out = LoadU32(m.base + addr);
    return true;
}
inline bool WriteGuestU32(Machine& m, VmAddr addr, uint32_t v) {
    if (!GuestRangeOk(m, addr, 4)) return false;
    m.NoteWrite(addr, 4);
    StoreU32(m.base + addr, v);
    return true;
}

// Length of the NUL-terminated guest string at addr, or -1 when no NUL lies inside the block.
int64_t GuestStrLen(const Machine& m, VmAddr addr);

}  // namespace velm
