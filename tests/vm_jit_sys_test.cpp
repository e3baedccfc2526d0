// System calls made from compiled loops against the interpreter. Commands that compiled code
// runs in place (the clock, strings, memory, pixels) and commands it leaves for the interpreter
// are mixed in hot loops, and each program runs once interpreted and once compiled at every
// loop head's first visit. Both runs must leave the same machine: all of MachineMemory, PCpreJSR,
// ExitState, the alerts, whether the run stopped or the process is ending. The clock counts its
// readings, and can ask for a stop or end the process at a given one, so that both happen in
// the middle of a command; a step budget stops the runs at every instruction of a loop's turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "support/asm_helper.h"
#include "support/random_program.h"
#include "support/jit_run.h"
#include "support/test_support.h"
#include "vm/interp.h"
#include "vm/jit.h"
#include "vm/loader.h"

namespace velm {
namespace {

struct Setup {
    uint64_t stopAt = 0, exitAt = 0;  // clock readings (0: never)
    uint64_t steps = 0;               // the run's step budget (0: none)
};

// Loads the program and runs one message from 512 (return address 0, no arguments).
std::unique_ptr<test::JitRun> RunProgram(const std::string& source, bool jit, const Setup& s) {
    auto r = test::LoadJitRun(source, jit, 1);
    if (!r) return nullptr;
    test::PushMessageFrame(r->m());
    r->m().stepBudget = r->m().stepsLeft = s.steps;
    r->clock.host = r->host.get();
    r->clock.stopAt = s.stopAt;
    r->clock.exitAt = s.exitAt;
    RunMachine(*r->host);
    return r;
}

// Runs the program both ways; "" when they agree, else what differs first.
std::string Difference(const std::string& source, const Setup& s, JitStats* stats = nullptr) {
    auto a = RunProgram(source, false, s);
    auto b = RunProgram(source, true, s);
    if (!a || !b) return "the program did not load";
    if (stats) *stats = JitStatsOf(b->m());
    if (a->clock.alerts != b->clock.alerts)
        return "alerts: " + std::to_string(a->clock.alerts.size()) + " interpreted, " +
               std::to_string(b->clock.alerts.size()) + " compiled";
    if (a->m().stopped != b->m().stopped) return "stopped";
    if (a->m().interrupt().load() != b->m().interrupt().load()) return "interrupt word";
    if (a->host->exitRequested != b->host->exitRequested) return "exit requested";
    if (a->host->msg.exitState != b->host->msg.exitState) return "ExitState";
    if (a->m().pcPreJsr != b->m().pcPreJsr) return "PCpreJSR";
    if (a->clock.readings != b->clock.readings) return "clock readings";
    for (uint32_t i = 0; i < a->m().size; ++i)
        if (a->m().base[i] != b->m().base[i])
            return "memory at " + std::to_string(i) + ": " + std::to_string(a->m().base[i]) + " interpreted, " +
                   std::to_string(b->m().base[i]) + " compiled";
    return "";
}

// Leaf commands in one loop, their results summed into R1 (line is "turn 40", .., "turn 1"), a
// call inside the loop's own code (PCpreJSR), and a command compiled code leaves for the
// interpreter (the window title) every fourth turn.
const char* const kLeafLoop = R"(
        .stacksize 65536
main:   enter  0, 0
        sys    SYS_NEWBM, 16, 16
        mov.d  R6, R14
        mov.q  R1, 0
        mov.q  R3, 40
.loop:  sys    SYS_TICKS
        add.q  R1, R14
        mov.d  R7, R3
        and.d  R7, 15
        sys    SYS_PUTPIXEL, R6, R7, 3, 0xFF00FF00
        sys    SYS_GETPIXEL, R6, R7, 3
        add.q  R1, R14
        sys    SYS_RGB2HSV, R14
        xor.q  R1, R14
        sys    SYS_STRCPY, buf, hello
        sys    SYS_STRCAT, buf, hello
        sys    SYS_STRLEN, buf
        add.q  R1, R14
        sys    SYS_MEMCMP, buf, hello, 5
        add.q  R1, R14
        mov.b  [line], 0
        sys    SYS_PRTFMT, line, fmt, 4, R3
        sys    SYS_MEMSET, buf + 3, R3, 2
        jmp    .call
.twice: enter  0, 0
        add.q  R1, R1
        ret
.call:  jsr    .twice, 0
        mov.d  R8, R3
        and.d  R8, 3
        bne    .next
        sys    SYS_TITLE, hello
.next:  sub.q  R3, 1
        bne    .loop
        mov.q  R0, R1
        ret
        .align 4
hello:  .asciz "hello"
fmt:    .asciz "turn %d"
        .align 4
buf:    .space 32
line:   .space 64)";

// A loop that rewrites its own code through system commands: the immediate of an ADD after the
// call (which then has to run as it now is), and one before it, changed every turn.
const char* const kRewritesItself = R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R1, 0
        mov.q  R3, 30
before: add.d  R1, 700
        add.d  [value], 3
        sys    SYS_MEMCPY, after + 4, value, 4
after:  add.d  R1, 1000
        sys    SYS_MEMSET, before + 4, R3, 1
        sub.q  R3, 1
        bne    before
        mov.q  R0, R1
        ret
        .align 4
value:  .dword 5)";

// A command given a string outside the block on some turns: its alert names the SYS, and the
// run goes on; and a SYS whose R15 points outside the block, which the interpreter reports.
const char* const kAlerts = R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R1, 0
        mov.q  R3, 20
.loop:  mov.d  R7, hello
        mov.d  R8, R3
        and.d  R8, 7
        bne    .ok
        mov.d  R7, 0xFFFFFFF0
.ok:    sys    SYS_STRLEN, R7
        add.q  R1, R14
        mov.d  R8, R3
        sub.d  R8, 12
        bne    .next
        mov.d  R15, 0xFFFFFFF0
        sys
.next:  sub.q  R3, 1
        bne    .loop
        mov.q  R0, R1
        ret
        .align 4
hello:  .asciz "hello")";

TEST(VmJitSys, CommandsInCompiledLoopsLeaveTheMachineAsInterpreted) {
    struct Case {
        const char* what;
        const char* source;
        uint64_t r0;  // R0 at the end, interpreted (0: not checked)
        size_t alerts;
        uint64_t maxEntries;  // compiled runs entered at most (0: the code is rewritten instead)
    };
    // kRewritesItself: turn t (R3 = 31 - t) adds 700 = 0x2BC at first, then 0x200 with the low
    // byte the turn before wrote (its R3), and 5 + 3t.
    uint64_t rewrites = 0;
    for (uint64_t t = 1; t <= 30; ++t) rewrites += (t == 1 ? 700 : 0x200 + (32 - t)) + 5 + 3 * t;
    const Case cases[] = {
        {"leaf commands, a call and a command left to the interpreter", kLeafLoop, 0, 0, 40},
        {"commands that rewrite the loop's own code before and after the call", kRewritesItself, rewrites, 0, 0},
        {"a command that reports a bad address, and a SYS with R15 outside the block", kAlerts, 20 * 5, 3, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JitStats stats;
        EXPECT_EQ(Difference(c.source, {}, &stats), "");
        auto r = RunProgram(c.source, false, {});
        ASSERT_TRUE(r);
        if (c.r0) EXPECT_EQ(Reg(r->m(), 0), c.r0);
        EXPECT_EQ(r->clock.alerts.size(), c.alerts) << (r->clock.alerts.empty() ? "" : r->clock.alerts[0]);
        EXPECT_FALSE(r->m().stopped);
        // Compiled code ran the loop, system calls and all, without an entry per turn; or its
        // code was found changed.
        if (kJitAvailable) {
            EXPECT_GT(stats.entries, 0u);
            if (c.maxEntries) EXPECT_LE(stats.entries, c.maxEntries);
            else EXPECT_GT(stats.invalidated, 0u);
        }
    }
}

// A stop asked while the clock command runs (as the host's watch thread asks it), and the
// process ended from inside the command: both runs stop at the instruction after that SYS.
TEST(VmJitSys, AStopOrAnExitDuringACommandEndsTheRunWhereTheInterpreterEndsIt) {
    for (uint64_t at : {1u, 2u, 5u, 17u, 40u}) {
        SCOPED_TRACE("clock reading " + std::to_string(at));
        EXPECT_EQ(Difference(kLeafLoop, {at, 0, 0}), "") << "stop";
        EXPECT_EQ(Difference(kLeafLoop, {0, at, 0}), "") << "exit";
        auto r = RunProgram(kLeafLoop, true, {at, 0, 0});
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->m().stopped);
        EXPECT_EQ(r->clock.readings, at);
    }
}

// A step budget that runs out at each instruction of several turns, the SYS included: the count
// and the instruction that does not run are the interpreter's.
TEST(VmJitSys, TheStepBudgetRunsOutAtTheSameInstruction) {
    for (const char* source : {kLeafLoop, kRewritesItself}) {
        for (uint64_t steps = 1; steps < 400; steps += steps < 120 ? 1 : 13) {
            SCOPED_TRACE(std::to_string(steps) + " steps");
            ASSERT_EQ(Difference(source, {0, 0, steps}), "");
        }
    }
}

// Random loop programs whose bodies also copy and fill memory through system commands, into
// their data and into immediates of their own compiled code, against the interpreter.
TEST(VmJitSys, RandomLoopsWithMemoryCommandsMatchTheInterpreter) {
    test::RandomProgramKnobs knobs;
    knobs.sysPercent = 25;
    uint64_t entries = 0, invalidated = 0;
    for (uint64_t seed = 1; seed <= 600; ++seed) {
        test::Choices choices(seed * 7919);
        const test::RandomProgram p = test::GenerateRandomProgram(choices, knobs);
        const test::RunOutcome interpreted = test::RunRandomProgram(p, 0);
        for (uint32_t threshold : {1u, 3u}) {
            const test::RunOutcome compiled = test::RunRandomProgram(p, threshold);
            ASSERT_EQ(test::DescribeDifference(interpreted, compiled), "") << "seed " << seed << ", threshold " << threshold;
            entries += compiled.stats.entries;
            invalidated += compiled.stats.invalidated;
        }
    }
    if (kJitAvailable) {
        EXPECT_GT(entries, 0u);
        EXPECT_GT(invalidated, 0u);
    }
}

}  // namespace
}  // namespace velm
