// Compiled code against the interpreter, case by case: programs in gxasm run once interpreted
// and once with every loop head and call target compiled at its first visit. Both runs must leave the
// same machine (all of MachineMemory, PCpreJSR, ExitState, the alerts, the heap's locks), and
// each case also checks its own known outcome.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/jit.h"
#include "vm/loader.h"

namespace velm {
namespace {

struct Run {
    test::TempDir game, save;
    std::unique_ptr<test::TestHost> t;
    Host& host() { return *t->host; }
    Machine& m() { return t->host->vm; }
    uint64_t R(unsigned k) { return Reg(m(), k); }
    bool anyLocked() { return host().heap.heads[unsigned(HeapList::Locked)] != kNoRecord; }
};

// Loads the program and runs one message from 512 (return address 0, no arguments), with the
// loop compiler off or compiling at the first visit.
// With `spFromEnd`, SP starts that many bytes below the block's end, and the return address is
// 512 (only the words inside the block are written).
std::unique_ptr<Run> RunProgram(const std::string& source, bool jit, uint32_t threshold = 1, uint32_t spFromEnd = 0) {
    auto r = std::make_unique<Run>();
    test::AssembleToFile(source, r->game / "MAIN.GX");
    r->t = std::make_unique<test::TestHost>(r->game.path(), r->save.path());
    r->m().jitOptions.enabled = jit;
    r->m().jitOptions.threshold = threshold;
    if (!LoadProgramImage(r->host())) return nullptr;
    const uint32_t sp = spFromEnd ? r->m().size - spFromEnd : CbU32(r->m(), cb::kSP) - 8;
    StoreU32(r->m().base + sp, spFromEnd ? 512 : 0);
    if (sp + 8 <= r->m().size) StoreU32(r->m().base + sp + 4, 0);
    SetCbU32(r->m(), cb::kSP, sp);
    SetCbU32(r->m(), cb::kPC, 512);
    RunMachine(r->host());
    return r;
}

// All of MachineMemory, PCpreJSR, ExitState, the alerts and the heap's locks alike.
void ExpectSameMachine(Run& interpreted, Run& compiled) {
    const std::vector<uint8_t> a(interpreted.m().base, interpreted.m().base + interpreted.m().size);
    const std::vector<uint8_t> b(compiled.m().base, compiled.m().base + compiled.m().size);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ADD_FAILURE() << "memory differs first at " << i;
            break;
        }
    EXPECT_EQ(interpreted.m().pcPreJsr, compiled.m().pcPreJsr);
    EXPECT_EQ(interpreted.host().msg.exitState, compiled.host().msg.exitState);
    EXPECT_EQ(interpreted.t->platform.alerts, compiled.t->platform.alerts);
    EXPECT_EQ(interpreted.anyLocked(), compiled.anyLocked());
}

struct CallCase {
    const char* what;
    const char* source;
    void (*check)(Run&);
};

const CallCase kCases[] = {
    {"recursion: every call and return of fib(15) inside one compiled function", R"(
        .stacksize 65536
main:   enter 0, 0
        push.d 15
        jsr    fib, 4
        mov.q  R0, R14
        ret
fib:    enter  2, 0
        mov.d  R13, [FP + 12]
        cmp.d  R13, 2
        bmi    .base
        mov.d  R12, R13
        sub.d  R12, 1
        push.d R12
        jsr    fib, 4
        mov.d  R12, R14
        sub.d  R13, 2
        push.d R13
        jsr    fib, 4
        add.d  R14, R12
        ret    2
.base:  mov.d  R14, R13
        ret    2)",
     [](Run& r) { EXPECT_EQ(r.R(0), 610u); }},
    {"a function that rewrites its own return address returns where it says", R"(
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R2, 6
.loop:  jsr    bump, 0
        add.q  R1, 100        ; skipped on the odd passes: bump returns past it
.odd:   sub.q  R2, 1
        bne    .loop
        mov.q  R0, R1
        ret
bump:   enter  0, 0
        add.q  R1, 1
        tbeven.d R2, .keep
        mov.d  [FP + 4], main.odd
.keep:  ret)",
     [](Run& r) { EXPECT_EQ(r.R(0), 6u + 3 * 100); }},
    {"ENTER and RET save and restore registers cached in 32 and in 64 bits", R"(
main:   enter 0, 0
        mov.q  R11, 0x1122334455667788
        mov.q  R12, 0x0102030405060708
        mov.q  R13, 0xA0B0C0D0E0F00010
        mov.q  R3, 40
.loop:  jsr    clobber, 0
        sub.d  R3, 1
        bne    .loop
        ret
clobber: enter 3, 16
        mov.d  R11, 7           ; DWORD writes: the low halves only
        add.q  R12, 1           ; a QWORD use
        mov.b  R13, 9
        mov.q  [FP - 8], R12
        ret    3)",
     [](Run& r) {
         EXPECT_EQ(r.R(11), 0x1122334455667788u);
         EXPECT_EQ(r.R(12), 0x0102030405060708u);
         EXPECT_EQ(r.R(13), 0xA0B0C0D0E0F00010u);
     }},
    {"pushes and pops of every size pass values through the stack", R"(
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R4, 30
.loop:  push.b R4
        push.w R4
        push.d R4
        push.q R4
        pushd  0x12345678
        pop.d  R5
        pop.q  R6
        pop.d  R7
        pop.w  R8
        pop.b  R9
        add.q  R1, R6
        add.q  R1, R9
        sub.q  R4, 1
        bne    .loop
        mov.q  R0, R1
        ret)",
     [](Run& r) {
         EXPECT_EQ(r.R(0), 2u * (30 * 31 / 2));
         EXPECT_EQ(r.R(5) & 0xFFFFFFFF, 0x12345678u);
     }},
    {"a RET while a block is locked leaves to the interpreter, which releases the frame's locks", R"(
        .heapsize 65536
main:   enter 0, 0
        sys    AllocHeap, 64
        push.d R14
        jsr    hold, 4
        halt                    ; main's frame stays: only hold's RET can release the lock
hold:   enter  0, 32             ; the lock is recorded at SP + 20: inside this frame
        sys    LockHeap, [FP + 12]
        mov.q  R1, 50
.spin:  sub.q  R1, 1
        bne    .spin
        ret    0)",
     [](Run& r) { EXPECT_FALSE(r.anyLocked()); }},
    {"FLOAT and DOUBLE arithmetic, their flags, and infinite and NaN results", R"(
main:   enter 0, 0
        mov.q  R1, 0.0
        mov.d  R2, 0.0
        mov.q  R3, 0
        mov.q  R4, 12
.loop:  fadd.q R1, 0.1
        fmul.q R1, 1.0e30       ; 1e29, 1e59, ... 1e299, then infinity from the 10th pass
        fdiv.d R2, 3.0
        fadd.d R2, [step]       ; a FLOAT that overflows to infinity on the 2nd pass
        fcmp.q R1, 1.0e200
        bmi    .small
        add.q  R3, 1            ; the passes with R1 >= 1e200: the 7th to the 12th
.small: mov.q  R5, R1
        fsub.q R5, R1           ; 0, then infinity - infinity: NaN
        fneg.q R1
        fneg.q R1
        sub.q  R4, 1
        bne    .loop
        mov.q  [out], R5
        mov.d  [out + 8], R2
        ret
step:   .float 3.0e38
out:    .qword 0, 0)",
     [](Run& r) {
         EXPECT_EQ(r.R(3), 6u);
         EXPECT_EQ(r.R(2) & 0xFFFFFFFF, 0x7F800000u);  // FLOAT infinity
     }},
    {"division by zero and by -1, and conversions at the edges of their ranges", R"(
main:   enter 0, 0
        mov.q  R9, 0
.loop:  mov.q  R1, [xs + R9]
        mov.q  R2, [ys + R9]
        mov.q  R3, R1
        divs.b R3, R2
        mov.q  R4, R1
        mods.w R4, R2
        mov.q  R5, R1
        divu.d R5, R2
        mov.q  R6, R1
        mods.q R6, R2
        mov.q  R7, R1
        divs.q R7, R2
        mov.q  R8, R1
        modu.q R8, R2
        mov.q  [out + R9], R3
        mov.q  [out + 64 + R9], R4
        mov.q  [out + 128 + R9], R5
        mov.q  [out + 192 + R9], R6
        mov.q  [out + 256 + R9], R7
        mov.q  [out + 320 + R9], R8
        mov.q  R3, [ds + R9]
        dtoi.q R3
        mov.q  R4, [ds + R9]
        dtof.q R4
        ftoi.q R4
        mov.q  R5, R1
        utod.q R5
        mov.q  R6, R1
        utof.q R6
        mov.q  R7, R1
        itof.w R7
        mov.q  R8, R1
        sext.b R8
        mov.q  [out + 384 + R9], R3
        mov.q  [out + 448 + R9], R4
        mov.q  [out + 512 + R9], R5
        mov.q  [out + 576 + R9], R6
        mov.q  [out + 640 + R9], R7
        mov.q  [out + 704 + R9], R8
        add.q  R9, 8
        cmp.q  R9, 64
        bne    .loop
        ret
        .align 8
xs:     .qword 0x8000000000000000, -1, 7, -7, 0x80000000, 0xFFFFFFFFFFFF8080, 0xFFFFFFFFFFFFFFFF, 12345678901
ys:     .qword -1, 0, 3, -3, 0xFFFFFFFF, -1, 0x8000000000000001, 0
ds:     .qword 0x7FF8000000000001, 0x7FF0000000000000, 0xFFF0000000000000, 0x43E0000000000000
        .qword 0xC3E0000000000000, 0xC3E0000000000001, 0xC004000000000000, 0x43EFFFFFFFFFFFFF
out:    .space 768)",
     [](Run& r) {
         const uint8_t* out = r.m().base + r.m().imageSize - 768;
         EXPECT_EQ(LoadU64(out + 256), 0x8000000000000000u);       // INT64_MIN / -1 wraps
         EXPECT_EQ(LoadU64(out + 192 + 8), 0xFFFFFFFFFFFFFFFFu);   // -1 % 0 is the dividend
         EXPECT_EQ(LoadU64(out + 384), 0u);                        // NaN to 0
         EXPECT_EQ(LoadU64(out + 384 + 8), 0x7FFFFFFFFFFFFFFFu);   // +infinity saturates
         EXPECT_EQ(LoadU64(out + 384 + 24), 0x7FFFFFFFFFFFFFFFu);  // 2^63 saturates
         EXPECT_EQ(LoadU64(out + 384 + 32), 0x8000000000000000u);  // -2^63 is exact
     }},
    {"calls through a register and jumps through a table go on in compiled code", R"(
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R2, 0
        mov.q  R3, 30
.loop:  mov.d  R4, R3
        and.d  R4, 3
        lsl.d  R4, 2
        jmpt   [cases + R4]
.c0:    add.q  R1, 1
        jmp    .next
.c1:    add.q  R1, 10
        jmp    .next
.c2:    mov.d  R5, twice
        jsrr   R5, 0
.c3:
.next:  sub.q  R3, 1
        bne    .loop
        ret
twice:  enter  0, 0
        add.q  R2, 2
        ret
        .align 4
cases:  .dword main.c0, main.c1, main.c2, main.c3)",
     [](Run& r) {
         // R3 runs from 30 down to 1: R3 % 4 is 0 seven times, 1 eight times, 2 eight times.
         EXPECT_EQ(r.R(1), 7u * 1 + 8u * 10);
         EXPECT_EQ(r.R(2), 8u * 2);
     }},
    {"a loop that makes a system call runs compiled on both sides of it", R"(
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R3, 100
.loop:  add.q  R1, 3
        sys    SYS_TICKS
        add.q  R1, R14
        sub.q  R1, R14
        sub.q  R3, 1
        bne    .loop
        mov.q  R0, R1
        ret)",
     [](Run& r) {
         EXPECT_EQ(r.R(0), 300u);
         // The loop head and the code after the call each have their compiled code.
         if (kJitAvailable && r.m().jitOptions.enabled) EXPECT_GE(JitStatsOf(r.m()).compiled, 2u);
     }},
    {"ENTER and RET with 15 registers save and restore the 8 bytes below R0 as the first slot", R"(
main:   enter 0, 0
        mov.q  R13, 0x1122334455667788
        mov.q  R3, 20
.loop:  jsr    all, 0
        sub.q  R3, 1
        bne    .loop
        ret
all:    enter  15, 8
        mov.q  R13, 5
        mov.d  R0, 6
        ret    15)",
     [](Run& r) {
         EXPECT_EQ(r.R(13), 0x1122334455667788u);
         EXPECT_EQ(r.R(3), 0u);
     }},
    {"ENTER with no registers whose locals wrap below address 0 is a bad access", R"(
        .stacksize 4096
        .heapsize 4096
main:   enter 0, 0
        mov.q  R3, 3
.loop:  jsr    big, 0
        sub.q  R3, 1
        bne    .loop
        ret
big:    enter  0, 262143         ; SP - 4 - 262143 wraps past the end of the block
        ret)",
     [](Run& r) { EXPECT_EQ(r.t->platform.alerts.size(), 1u); }},
    {"a RET with no registers and SP past the end of the block is a bad access", R"(
        .stacksize 4096
        .heapsize 4096
main:   enter 0, 0
        mov.q  R3, 3
.loop:  jsr    outer, 0
        sub.q  R3, 1
        bne    .loop
        ret
outer:  enter  0, 0
        jsr    inner, 65535      ; its RET pops 65535 argument bytes: SP ends past the block
        ret
inner:  enter  0, 0
        ret)",
     [](Run& r) { EXPECT_EQ(r.t->platform.alerts.size(), 1u); }},
};

TEST(VmJitCases, CompiledCodeLeavesTheMachineAsInterpreted) {
    for (const CallCase& c : kCases) {
        SCOPED_TRACE(c.what);
        auto interpreted = RunProgram(c.source, false);
        auto compiled = RunProgram(c.source, true);
        ASSERT_TRUE(interpreted && compiled);
        c.check(*interpreted);
        c.check(*compiled);
        ExpectSameMachine(*interpreted, *compiled);
        if (kJitAvailable) EXPECT_GT(JitStatsOf(compiled->m()).entries, 0u);
    }
}

// RET with no saved registers after a loop, in a region without calls (so encoded directly):
// each of its tests against the interpreter, memory byte for byte. `f` runs its loop and returns;
// SETUP (before the loop) spoils the frame or locks a block.
TEST(VmJitCases, DirectlyEncodedReturnsLeaveTheMachineAsInterpreted) {
    const std::string callee = R"(
f:      enter  0, 0
SETUP
        mov.b  R9, [26]         ; the Flags field: the loop is compiled apart from the entry
        mov.q  R3, 5
.loop:  add.q  R1, 3
        xor.q  R1, 1
        sub.q  R3, 1
        bne    .loop
        ret)";
    const std::string callOnce = R"(
        .heapsize 65536
main:   enter  0, 0
        mov.q  R1, 0
        push.d R1
        jsr    f, 4
back:   mov.q  R0, R1
        ret
)";
    struct Case {
        const char* what;
        std::string source;
        uint32_t spFromEnd = 0;
    };
    auto with = [](std::string s, const std::string& key, const std::string& text) {
        s.replace(s.find(key), key.size(), text);
        return s;
    };
    const std::string main = with(with(callee, "SETUP", ""), "f:", "main:");
    const Case cases[] = {
        {"returns to a compiled caller's loop, with 4 bytes of arguments", R"(
main:   enter  0, 0
        mov.q  R1, 0
        mov.q  R5, 6
.outer: push.d R5
        jsr    f, 4
        sub.q  R5, 1
        bne    .outer
        mov.q  R0, R1
        ret
)" + with(callee, "SETUP", "")},
        {"returns to an interpreted caller", callOnce + with(callee, "SETUP", "")},
        {"return address 0 ends the run", main},
        {"return address past the block", callOnce + with(callee, "SETUP", "        mov.d  [FP + 4], 0x7FFFFFF0")},
        // The function's frame (FP = SP - 4) with its 12 bytes at the block's end, and a byte past.
        {"FP at the block's end", main, 8},
        {"FP a byte past the block's end", main, 7},
        {"a heap block locked at the RET", callOnce + with(callee, "SETUP", "        sys    AllocHeap, 64\n        sys    LockHeap, R14")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto interpreted = RunProgram(c.source, false, 1, c.spFromEnd);
        auto compiled = RunProgram(c.source, true, 1, c.spFromEnd);
        ASSERT_TRUE(interpreted && compiled);
        ExpectSameMachine(*interpreted, *compiled);
        if (kJitAvailable) EXPECT_GE(JitStatsOf(compiled->m()).direct, 1u) << "the loop and its RET were encoded directly";
    }
}

// Loop heads 16 KiB apart, entered in turn, ten passes each time: both get compiled at the
// usual threshold (neither pushes the other out of the cache before it is hot).
TEST(VmJitCases, HotLoopsAtCollidingAddressesAreBothCompiled) {
    if (!kJitAvailable) GTEST_SKIP() << "no code generator on this host";
    const std::string source = R"(
        .stacksize 65536
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R5, 40
.outer: mov.q  R2, 10
        jsr    one, 0
        mov.q  R2, 10
        jsr    two, 0
        sub.q  R5, 1
        bne    .outer
        mov.q  R0, R1
        ret
one:    enter  0, 0
.loop:  add.q  R1, 1
        sub.q  R2, 1
        bne    .loop
        ret
        .space 16384 - 20           ; two and two.loop lie 16 KiB after one and one.loop
two:    enter  0, 0
.loop:  add.q  R1, 2
        sub.q  R2, 1
        bne    .loop
        ret)";
    auto r = RunProgram(source, true, 64);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->R(0), 40u * 30);
    EXPECT_GE(JitStatsOf(r->m()).compiled, 2u);
}

// A loop head is compiled at its threshold's visit, counted over every call of its function,
// while the code visited fewer times (the function's entry, the caller's loop and return
// address) is not: a head's first visits are counted aside before it takes a table slot, and
// they count towards its threshold.
TEST(VmJitCases, ALoopIsCompiledAtItsThresholdsVisit) {
    if (!kJitAvailable) GTEST_SKIP() << "no code generator on this host";
    struct Case {
        uint32_t threshold, calls, iters;  // the loop head is visited calls * (iters - 1) times
        uint64_t compiled;
    };
    const Case cases[] = {
        {2, 1, 2, 0}, {2, 1, 3, 1},       // one visit short, and at the threshold
        {3, 2, 2, 0}, {3, 3, 2, 1},       // visits over several calls
        {16, 3, 6, 0}, {16, 1, 17, 1},    // all but one visit in the filter
        {64, 7, 10, 0}, {64, 8, 9, 1},    // the usual threshold, past the filter
        {64, 1, 64, 0}, {64, 1, 65, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + ", " + std::to_string(c.calls) + " calls of " +
                     std::to_string(c.iters) + " iterations");
        const std::string source = R"(
        .stacksize 65536
main:   enter 0, 0
        mov.q  R1, 0
        mov.q  R5, )" + std::to_string(c.calls) + R"(
.outer: mov.q  R2, )" + std::to_string(c.iters) + R"(
        jsr    one, 0
        sub.q  R5, 1
        bne    .outer
        mov.q  R0, R1
        ret
one:    enter  0, 0
.loop:  add.q  R1, 1
        sub.q  R2, 1
        bne    .loop
        ret)";
        auto r = RunProgram(source, true, c.threshold);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->R(0), uint64_t(c.calls) * c.iters);
        EXPECT_EQ(JitStatsOf(r->m()).compiled, c.compiled);
        EXPECT_EQ(JitStatsOf(r->m()).entries, c.compiled);
    }
}

}  // namespace
}  // namespace velm
