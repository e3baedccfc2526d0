// The loop compiler: loops of the machine's code that run often are translated once into host
// code that keeps the guest registers they use in host registers. It is an as-if optimisation:
// whatever the program can observe (the ControlBlock at a system call, a report or the end of a
// run, memory, the Flags byte) is exactly what the interpreter would have produced.
//
// How a loop is found and run: on every taken branch back to an address, every call, and
// after every system call, the interpreter counts a visit of the target (the next instruction); at `threshold` visits the code from that address on
// is compiled (straight-line code, branches, calls and returns inside it, exits to the
// interpreter at anything it does not translate). Compiled
// code leaves to the interpreter, which then carries on exactly, whenever
//   - the next instruction is not one it translates,
//   - a memory operand would reach below byte 200 (registers, PC, SP, FP, Flags) or beyond the
//     block, or a store would reach the loop's own code,
//   - a branch goes somewhere outside the compiled code.
// Code in memory can change: a changed loop is thrown away before it runs again. The bytes a
// loop was compiled from are compared with a copy at its next entry after any write that may
// have reached translated code: compiled stores and host writes check the span of translated
// code (CodeWatch, vm/machine.h), and interpreted instructions, other than the system call that
// compiled code hands over, count as such a write.
//
// A system call inside a compiled loop is a call out to the host (JitState::sys; one after a
// loop ends the compiled code and is the interpreter's), which runs the command in place when it
// is one that runs no machine code, posts no message, never yields and moves no heap block
// (sys/command_table.h); any other command leaves for the interpreter. After a command that ran,
// the code goes on only when no stop is asked, the run goes on and no write met translated code.
//
// A call from compiled code to a target outside it is a call out to the host too
// (JitState::call): the target is visited as the interpreter's call would visit it and its
// compiled code runs nested in the caller's, up to kJitMaxCallDepth deep, in the same JitState.
// When that code comes back by a return to the caller's next instruction, with no stop asked
// and no write met translated code meanwhile, the caller goes on compiled; in every other case
// it leaves as the nested code left. Code thrown away while an outer caller still runs stays
// mapped (the arena never reuses code).
//
// Only x86-64 hosts have a code generator (Xbyak); elsewhere nothing is compiled.
#pragma once
#include <cstdint>
#include <memory>

namespace velm {

struct Host;
struct Machine;

#if defined(__x86_64__) && defined(VELM_HAVE_XBYAK)
constexpr bool kJitAvailable = true;
#else
constexpr bool kJitAvailable = false;
#endif

struct JitOptions {
    bool enabled = kJitAvailable;  // false: every instruction is interpreted
    uint32_t threshold = 64;       // visits of a loop head before it is compiled (at least 1)
};

struct JitStats {
    uint64_t compiled = 0;     // loops compiled
    uint64_t direct = 0;       // of them, encoded directly (register arithmetic and branches only)
    uint64_t entries = 0;      // times the interpreter ran compiled code
    uint64_t invalidated = 0;  // compiled loops thrown away because their code changed
    uint64_t refused = 0;      // loop heads where nothing worth compiling starts
    uint64_t live = 0;         // compiled loops held now (at most the cache's bound)
};

// What compiled code and the interpreter hand each other.
struct JitState {
    uint8_t* mem = nullptr;               // MachineMemory
    const int32_t* lockedHead = nullptr;  // the heap's list of locked blocks (RET leaves if not empty)
    int64_t fv = 0;                       // in and out: the last flag-setting result, sign-extended
    uint32_t sp = 0, fp = 0;              // in and out: SP and FP
    uint32_t pcPreJsr = 0;                // in and out: the last JSR's address + 4
    uint32_t exitPc = 0;                  // out: where the interpreter goes on
    uint32_t jumped = 0;                  // out: 1 when execution left by a jump, call or return
                                          // (exitPc may start other compiled code), 0 when the
                                          // instruction at exitPc is for the interpreter
    // The system call at `pc`, made by compiled code with every guest register in its slot and
    // fv, sp, fp and pcPreJsr above up to date; it answers a JitSys. Null: every SYS is the
    // interpreter's.
    uint32_t (*sys)(JitState& state, uint32_t pc) = nullptr;
    Host* host = nullptr;  // for `sys` and `call`
    // A call made by compiled code to `target` outside its own code, with the call's frame
    // pushed, every guest register in its slot and fv, sp, fp and pcPreJsr up to date: runs the
    // target's compiled code nested in this state and answers kJitCallReturned when that came
    // back to `ret` (the instruction after the call) with nothing in the way of the caller
    // going on; else kJitCallLeave with exitPc and jumped saying where the caller leaves for,
    // and the state as the nested code left it. Null: every such call leaves for its target.
    uint32_t (*call)(JitState& state, uint32_t target, uint32_t ret) = nullptr;
    uint32_t depth = 0;  // calls nested now (`call`)
};

// What JitState::call did with a call.
enum JitCall : uint32_t {
    kJitCallReturned = 0,  // the callee ran and returned: the caller goes on after its call
    kJitCallLeave = 1,     // the caller leaves as exitPc and jumped say
};
// Calls nested in one JitState at most: deeper, the caller leaves for the interpreter.
constexpr uint32_t kJitMaxCallDepth = 32;

// What JitState::sys did with a system call.
enum JitSys : uint32_t {
    kJitSysDone = 0,      // the command ran: the code goes on after the SYS
    kJitSysDeclined = 1,  // nothing changed: the interpreter is to execute the SYS
    kJitSysLeave = 2,     // the command ran: the code leaves for the next instruction as a jump
                          // (a stop is asked, the run is to end, or a write met translated code)
};

class Jit;
struct JitDeleter {
    void operator()(Jit* jit) const;
};

// Called by the interpreter on a taken branch back to `target` or a call of it, with the state it keeps in
// locals. Runs compiled code when there is valid code for `target` (compiling it first once the
// loop is hot) and returns true with state.exitPc set; false when the interpreter goes on at
// `target` itself.
bool JitVisit(Machine& m, uint32_t target, JitState& state);
// JitVisit for a call's target made by compiled code that is still running (JitState::call).
// Runs nothing and returns false when the cache could not keep that code (compiled for another
// counting mode). `codeWritten` out: whether a write may have met translated code while it
// ran, the caller's own code included.
bool JitVisitNested(Machine& m, uint32_t target, JitState& state, bool& codeWritten);

// Sends the machine's compiled code to its exits at every loop head, call and return it reaches
// next, so that it stops as the interpreter does at a raised interrupt word. Called by
// Machine::RequestStop with `m.stopMutex` held, from any thread, while the code may be running
// on the machine's thread. The code goes back to running its loops at the next JitVisit that
// finds the word down.
void JitStopRequested(Machine& m);

JitStats JitStatsOf(const Machine& m);
// The most compiled loops the cache holds at once.
constexpr uint64_t kJitMaxCompiled = 16384;

// The loop-head table has 1 << kJitHeadBits slots.
constexpr unsigned kJitHeadBits = 15;
// The first slot of the loop-head table's window for a head at `pc`: heads with the same window
// compete for its few slots (for tests and benchmarks that make them collide).
uint32_t JitHeadWindow(uint32_t pc);

}  // namespace velm
