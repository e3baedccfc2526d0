// The loop compiler's view of a piece of machine code: the instructions from a loop head on,
// decoded once, with every operand resolved to what the code generator needs. Internal to
// vm/jit*.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/isa.h"
#include "vm/jit.h"

namespace velm::jit {

// Instructions the compiler translates; anything else ends the translated code.
enum class Op : uint8_t {
    kTwo, kUnary, kBranch, kJmp, kTb, kNop,
    kPush, kPop, kPea,  // unary PUSH, POP and PEA (operand in a)
    kPushImm,           // PUSHW, PUSHWS, PUSHD, PUSHDS, PUSHQ, PUSHQS: 1 << size bytes of immValue
    kJsr, kEnter, kRet,
    kJsrr,  // JSRR: the target in register a.reg
    kJmpt,  // JMPT: the target read at a.disp + the low 32 bits of a.reg
    kSys,   // SYS: a call out to JitState::sys, which runs the command in place or declines it
};

// An operand after decoding.
struct Operand {
    isa::Place place = isa::Place::kNone;  // kReg, kAbs, kAbsIdx, kFpD16/kFpExt (both: FP + disp), kQ4, kImm
    uint8_t reg = 0;    // kReg: the register; kAbsIdx: the index register (its low 32 bits)
    uint32_t disp = 0;  // kAbs: the address; kAbsIdx: the base; kFpD16, kFpExt: the offset from FP
};

struct Insn {
    uint32_t pc = 0;    // address of the instruction word
    uint32_t next = 0;  // address of the next instruction
    Op op = Op::kNop;
    uint8_t code = 0;   // two-operand or unary opcode
    uint8_t size = 0;   // 0..3: BYTE, WORD, DWORD, QWORD
    uint8_t cond = 0;   // kBranch, kTb
    Operand a, b;       // kTwo: A and B; kUnary, kTb: the operand in a
    uint32_t target = 0;     // kBranch, kJmp, kTb
    uint32_t arg = 0;        // kJsr: the argument byte count; kEnter: the locals' bytes
    uint8_t nregs = 0;       // kEnter, kRet: registers saved and restored
    uint8_t immBytes = 0;    // bytes the instruction writes to ImmScratch (0, 4 or 8)
    uint64_t immValue = 0;   // what it writes there
};

// Code from `start` to `end` (exclusive): the instructions in address order, each starting
// where the previous one ends. Execution leaves at `end` when it runs off the last one.
struct Region {
    uint32_t start = 0, end = 0;
    std::vector<Insn> insns;
    // Targets of its jumps and calls outside it that hold a system call (ascending): execution
    // leaves there for the interpreter at once, without looking for compiled code at the target.
    std::vector<uint32_t> toInterpreter;
    // Decoding stopped at the instruction cap, not at code it does not translate: running off
    // the end leaves as a jump, so that the code from `end` on is compiled as a region of its own
    // and a long loop body runs as regions one after another.
    bool capped = false;
};

// Decodes the code at `start` in a block of `size` bytes; no instructions when nothing there is
// worth translating.
Region DecodeRegion(const uint8_t* mem, uint32_t size, uint32_t start);

// Compiled code for a region; its memory belongs to the arena it was placed in.
class Compiled {
public:
    virtual ~Compiled() = default;
    // The arena's frame shared by its regions: frame(state, code) runs the region's code with
    // `state` and hands the state back.
    using Frame = void (*)(JitState* state, const void* code);
    Frame frame = nullptr;
    const void* code = nullptr;
    bool direct = false;  // encoded by the direct emitter (small register loops), not the assembler
};
// Executable memory that compiled code is placed in, a large mapping at a time, so that a
// compile costs no mapping of its own. Its code lives as long as the arena (the loop compiler's
// cache): code thrown away is not reused, which the compile budget bounds.
//
// Compiled code does not test the interrupt word at its safe points (loop heads, calls and
// returns inside it). Each jump there is a safe-point jump whose 32-bit displacement the arena
// can rewrite while the code runs on another thread: a stop sends each one to its region's exit
// for the jump's target instead.
class CodeArena {
public:
    virtual ~CodeArena() = default;
    // true: every safe-point jump placed here (and any placed later) goes to its exit; false:
    // back to its target. Called with the machine's stopMutex held.
    virtual void Redirect(bool stop) = 0;
    bool Redirected() const { return redirected_.load(std::memory_order_relaxed); }

protected:
    std::atomic<bool> redirected_{false};
};
// A new arena, or null when this host has no code generator.
std::unique_ptr<CodeArena> NewCodeArena();

// Host code for the region, placed in `arena`, or null when this host has no code generator or
// generation failed. Its loop heads, calls and returns inside the region are safe-point jumps
// (CodeArena::Redirect); with `steps` it also counts every instruction there and leaves, before
// the instruction, when the count is 0. Called with the machine's stopMutex held.
std::unique_ptr<Compiled> CompileRegion(const Region& region, uint32_t size, uint64_t* steps, CodeArena& arena);

}  // namespace velm::jit
