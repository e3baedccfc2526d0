// Random machine programs that always end: nested counted loops whose bodies are random
// instructions at random sizes and operand forms, for comparing compiled loops with the
// interpreter. Built with the encoders of vm/isa.h (through VmProgram) and run with VmMachine.
//
// Termination rests on a few reserved registers: R13 and R14 are loop counters that only the
// loop's own decrement writes (no random operation, memory operand or rewritten word reaches
// their slots); R10 and R11 are index registers and R12 a data pointer, each clamped by an AND
// right before the instruction that uses it. Branches inside a body only go forward to the
// start of a later group of instructions, so a loop is never entered past its counter's start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/jit.h"

namespace velm::test {

// Where the generator's choices come from: a seeded generator, or a fuzzer's bytes (after the
// last byte every choice is 0, the smallest: programs then end quickly).
class Choices {
public:
    explicit Choices(uint64_t seed) : state_(seed) {}
    Choices(const uint8_t* data, size_t size) : data_(data), left_(size), fromBytes_(true) {}
    uint32_t Below(uint32_t n);  // in [0, n); n >= 1
    // False on a choice of 0, so that zeros leave out every optional part.
    bool Percent(unsigned p) { return Below(100) + p >= 100; }
    bool Permille(unsigned p) { return Below(1000) + p >= 1000; }
    uint32_t U32();
    uint64_t U64() { return uint64_t(U32()) | uint64_t(U32()) << 32; }

private:
    uint64_t state_ = 0;
    const uint8_t* data_ = nullptr;
    size_t left_ = 0;
    bool fromBytes_ = false;
};

// The generator's knobs. Percentages are per group of instructions (or per memory operand for
// the address knobs).
struct RandomProgramKnobs {
    unsigned maxNests = 4;             // loop nests one after another
    unsigned innerLoopPercent = 60;    // bodies of an outer loop that hold an inner loop
    unsigned maxBodyGroups = 12;       // groups of instructions in one loop body
    unsigned maxCount = 8;             // iterations of a loop: 1..maxCount (at most 120)
    unsigned branchPercent = 12;       // forward Bcc, TB or JMP to a later group
    unsigned untranslatedPercent = 8;  // PUSH/POP pairs, calls, DIV/MOD, floats, conversions
    unsigned patchPercent = 6;         // stores into an immediate or a word of the code
    unsigned sysPercent = 0;           // SYS_MEMSET, SYS_MEMCPY, SYS_MEMMOVE into data or the code
    unsigned hostilePercent = 4;       // memory operands into the ControlBlock, code or block end
    unsigned fatalPermille = 3;        // memory operands past the end of the block
    // Loop bodies of register and constant arithmetic at one size (DWORD or QWORD, chosen per
    // program) and forward branches only, counted at that size: the loops the compiler encodes
    // directly. The percentages above are then not used.
    bool registerOnly = false;
    // With it, calls go through a register now and then and leave a word after them that their
    // subroutine may return past (it moves its return address), and subroutines call later ones
    // at this percentage per instruction, up to eight deep; without it subroutines are leaves.
    unsigned nestedCallPercent = 0;
};

struct RandomProgram {
    // Layout: code from 512 (padded with HALT to kCodeBytes), then data, stack and heap.
    static constexpr uint32_t kCodeBytes = 7680;
    static constexpr uint32_t kDataBase = 512 + kCodeBytes;  // a power of two: see the pointer clamp
    static constexpr uint32_t kDataSize = 8192;
    static constexpr uint32_t kStackSize = 2048;
    static constexpr uint32_t kHeapSize = 4096;
    static constexpr uint32_t kMemorySize = kDataBase + kDataSize + kStackSize + kHeapSize;
    static constexpr uint32_t kFp = kDataBase + kDataSize / 2;  // FP before the run

    std::vector<uint32_t> words;  // code from 512
    uint64_t regs[16] = {};       // R0..R15 before the run
};

RandomProgram GenerateRandomProgram(Choices& c, const RandomProgramKnobs& k = {});

// What one run leaves: all of MachineMemory, the alerts, ExitState and the loop compiler's counts.
struct RunOutcome {
    std::vector<uint8_t> memory;
    std::vector<std::string> alerts;
    uint32_t exitState = 0;
    JitStats stats;
};
struct VmMachine;
// What the machine holds after its run.
RunOutcome OutcomeOf(VmMachine& vm);
// Runs the program from 512 in a fresh machine, with the loop compiler off (threshold 0) or on
// at the given threshold.
RunOutcome RunRandomProgram(const RandomProgram& p, uint32_t jitThreshold);

// The name of a byte of MachineMemory in the program's layout: "R3 byte 2", "PC byte 0",
// "Flags", "ImmScratch byte 4", "code 0x0000021C", "data +0x40", ...
std::string NameOfAddress(uint32_t addr);
// "" when the two outcomes agree; otherwise what differs first (an alert, ExitState, or the
// first differing byte with its name and both values).
std::string DescribeDifference(const RunOutcome& interpreted, const RunOutcome& compiled);

}  // namespace velm::test
