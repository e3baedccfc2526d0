// Calls made by compiled code to targets outside its own code, against the interpreter. Such a
// call runs the callee's compiled code nested in the caller's, and the caller goes on compiled
// when the callee returns to it; every other way out of the callee (a return elsewhere, a hand
// over, no compiled code, nesting too deep, a write into translated code, a stop, a locked heap
// block, the step budget) must leave the machine exactly as the interpreter leaves it: all of
// MachineMemory, PCpreJSR, ExitState, the alerts, the heap's locks, whether the run stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "support/asm_helper.h"
#include "support/random_program.h"
#include "support/jit_run.h"
#include "support/test_support.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/jit.h"
#include "vm/loader.h"

namespace velm {
namespace {

struct Conditions {
    uint32_t threshold = 1;  // visits before a head is compiled
    uint64_t stopAt = 0;     // the clock reading that asks for a stop (0: never)
    uint64_t steps = 0;      // the step budget (0: none)
};

// Loads the program and runs one message from 512 (return address 0, no arguments).
std::unique_ptr<test::JitRun> Start(const std::string& source, bool jit, const Conditions& c) {
    auto r = test::LoadJitRun(source, jit, c.threshold);
    if (!r) return nullptr;
    test::PushMessageFrame(r->m());
    r->m().stepBudget = r->m().stepsLeft = c.steps;
    r->clock.host = r->host.get();
    r->clock.stopAt = c.stopAt;
    RunMachine(*r->host);
    return r;
}

// Runs the program both ways: "" when they agree, else what differs first. `compiled` gets
// the compiled run.
std::string Compare(const std::string& source, const Conditions& c, std::unique_ptr<test::JitRun>* compiled = nullptr) {
    auto a = Start(source, false, c);
    auto b = Start(source, true, c);
    if (!a || !b) return "the program did not load";
    const bool lockedA = a->host->heap.heads[unsigned(HeapList::Locked)] != kNoRecord;
    const bool lockedB = b->host->heap.heads[unsigned(HeapList::Locked)] != kNoRecord;
    std::string diff;
    if (a->clock.alerts != b->clock.alerts) diff = "alerts";
    else if (a->m().stopped != b->m().stopped) diff = "stopped";
    else if (a->host->msg.exitState != b->host->msg.exitState) diff = "ExitState";
    else if (a->m().pcPreJsr != b->m().pcPreJsr) diff = "PCpreJSR";
    else if (a->m().stepsLeft != b->m().stepsLeft) diff = "steps left";
    else if (a->clock.readings != b->clock.readings) diff = "clock readings";
    else if (lockedA != lockedB) diff = "locked blocks";
    for (uint32_t i = 0; diff.empty() && i < a->m().size; ++i)
        if (a->m().base[i] != b->m().base[i])
            diff = "memory at " + std::to_string(i) + ": " + std::to_string(a->m().base[i]) + " interpreted, " +
                   std::to_string(b->m().base[i]) + " compiled";
    if (compiled) *compiled = std::move(b);
    return diff;
}

struct CallCase {
    const char* what;
    const char* source;
    uint64_t r0;          // R0 at the end
    uint64_t maxEntries;  // compiled code entered at most, at threshold 1 (0: not checked)
};

// Each program counts what it did into R0 (or stops with it part done), so that both runs
// are also checked against the count.
const CallCase kCalls[] = {
    // 40 turns of a loop that calls a, which calls b, which calls c: each has a loop of its own.
    // Compiled, the caller's loop is entered once and every call runs nested in it.
    {"calls nested three deep, each callee with a loop", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 40
.loop:  jsr    a, 0
        add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
a:      enter  0, 0
        mov.q  R4, 3
.l:     add.q  R0, 10
        jsr    b, 0
        sub.q  R4, 1
        bne    .l
        ret
b:      enter  1, 0
        mov.q  R13, 2
.l:     add.q  R0, 100
        sub.q  R13, 1
        bne    .l
        push.d 7
        jsr    c, 4
        ret    1
c:      enter  0, 8
        mov.d  R5, [FP + 12]
        mov.d  [FP - 8], R5
        add.q  R0, [FP - 8]
        ret)",
     40 * (1 + 3 * (10 + 200 + 7)), 40 * 7 + 10},
    // f moves its return address past the caller's next instruction on every other call: the
    // caller leaves there, and its loop is entered again at the next turn.
    {"a callee that returns elsewhere", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 30
.loop:  jsr    f, 0
        add.q  R0, 1000
.skip:  add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
f:      enter  0, 0
        mov.d  R4, R3
        and.d  R4, 1
        bne    .keep
        mov.d  [FP + 4], main.skip
.keep:  mov.q  R6, 2
.l:     add.q  R0, 3
        sub.q  R6, 1
        bne    .l
        ret)",
     30 * 7 + 15 * 1000, 0},
    // g makes a system call that compiled code leaves to the interpreter every fourth turn of
    // its loop: the nested code hands over, and so does its caller.
    {"a callee that hands over to the interpreter", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 20
.loop:  jsr    g, 0
        add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
g:      enter  0, 0
        mov.q  R6, 8
.l:     add.q  R0, 2
        mov.d  R7, R6
        and.d  R7, 3
        bne    .n
        sys    SYS_TITLE, hello
.n:     sub.q  R6, 1
        bne    .l
        ret
        .align 4
hello:  .asciz "hello")",
     20 * 17, 0},
    // The callee through a register starts with a system call and so has no compiled code; the
    // other is an ordinary function.
    {"calls through a register to code that is not compiled", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 25
.loop:  mov.d  R5, ticks
        mov.d  R7, R3
        and.d  R7, 1
        bne    .call
        mov.d  R5, plain
.call:  jsrr   R5, 0
        add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
ticks:  sys    SYS_TICKS
        enter  0, 0
        add.q  R0, 100
        ret
plain:  enter  0, 0
        add.q  R0, 10
        ret)",
     25 + 13 * 100 + 12 * 10, 0},
    // (kMutualRecursion) odd and even call each other 300 deep: nested calls stop at their
    // bound, and the rest of the descent and every return are as the interpreter's.
    {"mutual recursion past the nesting bound", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 4
.loop:  mov.q  R1, 300
        jsr    odd, 0
        sub.q  R3, 1
        bne    .loop
        ret
odd:    enter  0, 0
        add.q  R0, 1
        sub.q  R1, 1
        beq    .out
        jsr    even, 0
.out:   ret
even:   enter  0, 0
        add.q  R0, 2
        sub.q  R1, 1
        beq    .out
        jsr    odd, 0
.out:   ret)",
     4 * (150 * 1 + 150 * 2), 0},
    // set2 rewrites the immediate of the ADD after the caller's call, then calls a function of
    // its own: the caller, compiled from the old bytes, must not go on after the call (the
    // visit of that nested call must not make the write forgotten), and the new value is what
    // is added.
    {"a callee that rewrites its caller's code, then calls", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 12
.loop:  jsr    set2, 0
.add:   add.d  R0, 1000
        sub.q  R3, 1
        bne    .loop
        ret
set2:   enter  0, 0
        add.d  [main.add + 4], 2
        jsr    other, 0
        ret
other:  enter  0, 0
        mov.q  R6, 2
.l:     add.q  R7, 1
        sub.q  R6, 1
        bne    .l
        ret)",
     12 * 1000 + 2 * (12 * 13 / 2), 0},
    // A block stays locked through the loop: every return of the nested callee leaves for the
    // interpreter, which looks for the frame's locks; the callee's own lock is released by it.
    {"returns of nested callees while heap blocks are locked", R"(
        .stacksize 65536
        .heapsize 65536
main:   enter  0, 0
        mov.q  R0, 0
        sys    AllocHeap, 64
        sys    LockHeap, R14
        sys    AllocHeap, 64
        mov.d  R8, R14
        mov.q  R3, 6
.loop:  jsr    count, 0
        push.d R8
        jsr    hold, 4
        add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
count:  enter  0, 0
        mov.q  R6, 5
.l:     add.q  R0, 10
        sub.q  R6, 1
        bne    .l
        ret
hold:   enter  0, 32
        sys    LockHeap, [FP + 12]
        ret    0)",
     6 * 51, 0},
    // A call to the instruction after it: the callee's code is the caller's own continuation,
    // and its return goes to an address compiled code has left for.
    {"a call to its own return address", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 10
.loop:  add.q  R0, 1
        jsr    .next, 0
.next:  add.q  R0, 2
        pop.d  R9
        pop.d  R9
        sub.q  R3, 1
        bne    .loop
        ret)",
     10 * 3, 0},
    // (kClockInCallee) A loop of calls to a counting function with the clock read inside it: the
    // stop the clock asks for comes while the callee runs nested.
    {"a callee that reads the clock in its loop", R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R0, 0
        mov.q  R3, 10
.loop:  jsr    tick, 0
        add.q  R0, 1
        sub.q  R3, 1
        bne    .loop
        ret
tick:   enter  0, 0
        mov.q  R6, 3
.l:     sys    SYS_TICKS
        add.q  R0, 10
        sub.q  R6, 1
        bne    .l
        ret)",
     10 * 31, 0},
};

constexpr size_t kClockInCallee = std::size(kCalls) - 1;
constexpr size_t kMutualRecursion = 4;

TEST(VmJitCalls, NestedCallsLeaveTheMachineAsInterpreted) {
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.what);
        for (uint32_t threshold : {1u, 3u}) {
            SCOPED_TRACE("threshold " + std::to_string(threshold));
            std::unique_ptr<test::JitRun> compiled;
            ASSERT_EQ(Compare(c.source, {threshold}, &compiled), "");
            EXPECT_EQ(Reg(compiled->m(), 0), c.r0);
            EXPECT_FALSE(compiled->m().stopped);
            const JitStats stats = JitStatsOf(compiled->m());
            if (kJitAvailable) {
                EXPECT_GT(stats.entries, 0u);
                if (threshold == 1 && c.maxEntries) EXPECT_LE(stats.entries, c.maxEntries);
            }
        }
    }
}

// The step budget running out at every instruction of the first turns, inside the callees
// included: the instruction that does not run and the count are the interpreter's.
TEST(VmJitCalls, TheStepBudgetRunsOutInsideANestedCallAsInterpreted) {
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.what);
        for (uint64_t steps = 1; steps < 240; steps += steps < 100 ? 1 : 7) {
            SCOPED_TRACE(std::to_string(steps) + " steps");
            ASSERT_EQ(Compare(c.source, {1, 0, steps}), "");
        }
    }
}

// A stop asked while a nested callee reads the clock ends both runs at the instruction after
// that SYS, at each reading.
TEST(VmJitCalls, AStopDuringANestedCallEndsTheRunWhereTheInterpreterEndsIt) {
    const char* const source = kCalls[kClockInCallee].source;
    for (uint64_t at = 1; at <= 30; ++at) {
        SCOPED_TRACE("clock reading " + std::to_string(at));
        std::unique_ptr<test::JitRun> compiled;
        ASSERT_EQ(Compare(source, {1, at}, &compiled), "");
        EXPECT_TRUE(compiled->m().stopped);
        EXPECT_EQ(compiled->clock.readings, at);
    }
}

// The mutual recursion above 200000 deep in one turn, far deeper than calls nest in compiled
// code: the host's stack does not grow with the machine's, and the result is the interpreter's.
TEST(VmJitCalls, DeepRecursionThroughCompiledCallsRunsInBoundedHostStack) {
    std::string source = kCalls[kMutualRecursion].source;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{".stacksize 65536", ".stacksize 4194304"},
                                   {"mov.q  R3, 4", "mov.q  R3, 1"},
                                   {"mov.q  R1, 300", "mov.q  R1, 200000"}}) {
        const size_t at = source.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        source.replace(at, from.size(), to);
    }
    std::unique_ptr<test::JitRun> compiled;
    ASSERT_EQ(Compare(source, {1}, &compiled), "");
    EXPECT_EQ(Reg(compiled->m(), 0), 100000u * 3);
}

// Stops asked from another thread at random moments of a loop whose every turn calls two
// levels deep: each run stops, and the counters stay in step when the loop is let end.
TEST(VmJitCalls, StopsFromAnotherThreadDuringNestedCallsStopExactly) {
    const char* const source = R"(
main:   jmp    start
flag:   .dword 0
start:  add.d  R1, 1
        jsr    f, 0
        cmp.d  [flag], 0
        bne    done
        jmp    start
f:      enter  0, 0
        add.d  R2, 3
        mov.d  R3, 2
.l:     jsr    g, 0
        sub.d  R3, 1
        bne    .l
        ret
g:      enter  0, 0
        add.d  R4, 1
        ret
done:   halt)";
    constexpr uint32_t kFlag = 516;
    auto r = test::LoadJitRun(source, true, 1);
    ASSERT_TRUE(r);
    Host& host = *r->host;
    constexpr int kRounds = 100;
    // A request not answered in 20 s sets the flag, so that the run ends unstopped and the test
    // fails rather than hangs.
    std::atomic<int> started{0}, stopped{0};
    std::thread requester([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (started.load() < round) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds((round * 37) % 300));
            host.vm.RequestStop(kStopPoll);
            const auto asked = std::chrono::steady_clock::now();
            while (stopped.load() < round) {
                if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(20))
                    __atomic_store_n(reinterpret_cast<uint32_t*>(host.vm.base + kFlag), 1u, __ATOMIC_RELAXED);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });
    bool allStopped = true;
    for (int round = 1; round <= kRounds; ++round) {
        started = round;
        RunMachine(host);
        allStopped = allStopped && host.vm.stopped;
        host.vm.interrupt().exchange(0);
        stopped = round;
    }
    requester.join();
    ASSERT_TRUE(allStopped);
    StoreU32(host.vm.base + kFlag, 1);
    RunMachine(host);
    EXPECT_FALSE(host.vm.stopped);
    const uint64_t turns = Reg(host.vm, 1);
    EXPECT_GT(turns, 0u);
    EXPECT_EQ(Reg(host.vm, 2), 3 * turns);
    EXPECT_EQ(Reg(host.vm, 4), 2 * turns);
}

// Random loop programs whose subroutines call later ones, through registers too, and move their
// return addresses, against the interpreter.
TEST(VmJitCalls, RandomProgramsWithNestedCallsMatchTheInterpreter) {
    test::RandomProgramKnobs knobs;
    knobs.untranslatedPercent = 20;  // calls among them
    knobs.nestedCallPercent = 30;
    uint64_t entries = 0;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        test::Choices choices(seed * 104729);
        const test::RandomProgram p = test::GenerateRandomProgram(choices, knobs);
        const test::RunOutcome interpreted = test::RunRandomProgram(p, 0);
        for (uint32_t threshold : {1u, 3u}) {
            const test::RunOutcome compiled = test::RunRandomProgram(p, threshold);
            ASSERT_EQ(test::DescribeDifference(interpreted, compiled), "") << "seed " << seed << ", threshold " << threshold;
            entries += compiled.stats.entries;
        }
    }
    if (kJitAvailable) EXPECT_GT(entries, 0u);
}

}  // namespace
}  // namespace velm
