// Compiled loops against the interpreter: the same program runs in fresh machines with the loop
// compiler off and on (compiling at a loop's first visit and at a later one), and everything the
// program can observe must agree byte for byte: all of MachineMemory (ControlBlock included),
// the alerts and ExitState. Random programs come from support/random_program.h; a table of
// hand-written loops adds outcomes known in advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/random_program.h"
#include "gfx/bitmap.h"
#include "host/host.h"
#include "support/png_picture.h"
#include "support/vm_program.h"
#include "vm/jit.h"
#if VELM_HAVE_TOOLS
#include "assembler.h"
#include "disassembler.h"
#endif

namespace velm {
namespace {

using namespace isa;
using test::Choices;
using test::RandomProgram;
using test::RunOutcome;
using test::VmMachine;
using test::VmProgram;

// Thresholds of the compiled runs: compiled at the first taken back branch, and at a later one
// (the loop is then entered in mid-run, with its registers and flags already changed).
constexpr uint32_t kThresholds[] = {1, 3};
// A fresh machine costs far more than running its program, so programs are rich and seeds few.
constexpr uint32_t kRandomSeeds = 200;

// VELM_JIT_DIFF_SEEDS=n and VELM_JIT_DIFF_FIRST_SEED=s run other seeds (to search longer, or to
// run again the one a failure named).
uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : fallback;
}

// The program's listing up to its HALT padding, for a failure report.
std::string Listing(const std::vector<uint32_t>& words) {
#if VELM_HAVE_TOOLS
    size_t n = words.size();
    while (n > 1 && words[n - 1] == kWordHalt && words[n - 2] == kWordHalt) --n;
    std::string out;
    char addr[16];
    for (size_t i = 0; i < n;) {
        const gxasm::DisLine line = gxasm::DisassembleAt(&words[i], uint32_t(n - i), uint32_t(512 + 4 * i));
        std::snprintf(addr, sizeof addr, "%8.8X  ", uint32_t(512 + 4 * i));
        out += addr + line.text + (line.note.empty() ? "" : "  ; " + line.note) + "\n";
        i += line.words ? line.words : 1;
    }
    return out;
#else
    (void)words;
    return "(no disassembler in this build)\n";
#endif
}

std::string BadAccessAt(uint32_t pc) {
    char t[128];
    std::snprintf(t, sizeof t, "Memory access outside the machine at 0x%8.8X\nTerminating program. So terribly sorry.", pc);
    return t;
}

TEST(VmJitDiff, RandomProgramsMatchTheInterpreter) {
    const uint32_t first = EnvNumber("VELM_JIT_DIFF_FIRST_SEED", 1);
    const uint32_t seeds = EnvNumber("VELM_JIT_DIFF_SEEDS", kRandomSeeds);
    const std::string floatSize = "BYTE/WORD size illegal for FLOAT/DOUBLE";
    unsigned failures = 0, fatalEnds = 0, cleanEnds = 0;
    unsigned entered = 0;          // compiled runs that ran compiled code
    uint64_t invalidated = 0;      // loops thrown away because the program rewrote them
    for (uint32_t seed = first; seed - first < seeds && failures < 3; ++seed) {
        Choices choices(seed);
        const RandomProgram p = test::GenerateRandomProgram(choices);
        const RunOutcome interpreted = test::RunRandomProgram(p, 0);
        // A program ends at HALT or on a fault outside the block; its only other report is
        // the float size one. Anything else means the generator built something it should not.
        bool fatal = false;
        for (const std::string& alert : interpreted.alerts) {
            if (alert.rfind(floatSize, 0) == 0) continue;
            EXPECT_EQ(alert.substr(0, 34), "Memory access outside the machine ") << "seed " << seed;
            fatal = true;
        }
        (fatal ? fatalEnds : cleanEnds) += 1;
        for (uint32_t threshold : kThresholds) {
            const RunOutcome compiled = test::RunRandomProgram(p, threshold);
            entered += compiled.stats.entries > 0;
            invalidated += compiled.stats.invalidated;
            const std::string diff = test::DescribeDifference(interpreted, compiled);
            if (diff.empty()) continue;
            ADD_FAILURE() << "seed " << seed << ", threshold " << threshold << ": " << diff << "\n" << Listing(p.words);
            ++failures;
            break;
        }
    }
    // The comparison only means something if most programs run their loops to the end and
    // some end on a fault (over enough seeds to tell).
    if (seeds >= 100) {
        EXPECT_GT(cleanEnds, seeds / 2);
        EXPECT_GT(fatalEnds, 0u);
        // ... and if compiled code really ran, rewritten loops included.
        if (kJitAvailable) {
            EXPECT_GT(entered, seeds);  // of 2 * seeds compiled runs
            EXPECT_GT(invalidated, 0u);
        }
    }
}

#if VELM_HAVE_TOOLS
// Programs in gxasm at 512 (no header; they end in HALT), run like the random ones.
RandomProgram Assembled(const std::string& source) {
    gxasm::AsmOptions o;
    o.fragment = true;
    const gxasm::AsmResult r = gxasm::Assemble(source, "case.s", o);
    EXPECT_TRUE(r.ok) << r.ErrorText();
    RandomProgram p;
    p.words.resize((r.image.size() + 3) / 4);
    std::memcpy(p.words.data(), r.image.data(), r.image.size());
    return p;
}

// A program that needs a larger block than the random ones: its own data and stack after it.
RunOutcome RunLarge(const RandomProgram& p, uint32_t threshold) {
    VmProgram code;
    code.words = p.words;
    VmMachine vm(code, 4096, 65536, 4096);
    vm.m().jitOptions.enabled = threshold > 0;
    vm.m().jitOptions.threshold = std::max<uint32_t>(threshold, 1);
    vm.Run();
    return test::OutcomeOf(vm);
}

// Runs the program interpreted and compiled at each threshold: all of memory must agree, R0
// must be `r0`. Returns the compiled runs' counts.
std::vector<JitStats> ExpectSameRuns(const RandomProgram& p, uint64_t r0) {
    const RunOutcome interpreted = RunLarge(p, 0);
    EXPECT_TRUE(interpreted.alerts.empty()) << interpreted.alerts.front();
    uint64_t got = 0;
    std::memcpy(&got, interpreted.memory.data() + cb::Reg(0), 8);
    EXPECT_EQ(got, r0);
    std::vector<JitStats> stats;
    for (uint32_t threshold : kThresholds) {
        const RunOutcome compiled = RunLarge(p, threshold);
        EXPECT_EQ(test::DescribeDifference(interpreted, compiled), "") << "threshold " << threshold;
        stats.push_back(compiled.stats);
    }
    return stats;
}

// A loop whose immediate the caller rewrites between rounds of calls, once through each kind of
// store that reaches memory: an instruction's operand, a block move, a copy from the stack, and
// the system commands that copy and fill memory. Each round must run the code as it now is.
TEST(VmJitDiff, CodeRewrittenThroughEveryKindOfStoreIsNoticed) {
    const RandomProgram p = Assembled(R"(
        mov.q  R1, 0
        jsr    calls, 0
        add.d  [patch + 4], 1
        jsr    calls, 0
        mov.d  [CB_BLOCKCOUNT], 1
        bmove.d [patch + 4], [v2000]
        jsr    calls, 0
        push.d 3000
        peekb.b [four], [patch + 4]
        pop.d  R2
        jsr    calls, 0
        sys    SYS_MEMCPY, patch + 4, v4000, 4
        jsr    calls, 0
        sys    SYS_MEMSET, patch + 4, 0, 1
        jsr    calls, 0
        mov.q  R0, R1
        halt
calls:  enter  0, 0
        mov.q  R6, 8
.next:  jsr    bump, 0
        sub.q  R6, 1
        bne    .next
        ret
bump:   enter  0, 0
        mov.q  R3, 4
patch:  add.d  R1, 1000
        sub.q  R3, 1
        bne    patch
        ret
        .align 4
v2000:  .dword 2000
v4000:  .dword 4000
four:   .byte  4)");
    // 8 calls of 4 passes a round; the last round's 4000 = 0xFA0 has its low byte cleared.
    const auto stats = ExpectSameRuns(p, 32u * (1000 + 1001 + 2000 + 3000 + 4000 + 0xF00));
    if (kJitAvailable) EXPECT_GE(stats[0].invalidated, 5u);
}

// The same rewriting done from compiled code: loops that change the immediate of another
// compiled loop (placed before them, so outside their own code) and then call it, with nothing
// interpreted in between. The writers, one target each (a target whose code keeps changing is
// soon left to the interpreter): an absolute store, an indexed store, a POP, and the system
// commands that copy, move and fill memory, each run from a compiled loop that hands the command
// over and takes the call after it back.
TEST(VmJitDiff, CompiledCodeRewritingOtherCompiledCodeIsNoticed) {
    const char* const kWriters[] = {
        "add.d  [patch# + 4], 1",
        "add.d  [0 + R5], 1",
        "add.d  R7, 1\n push.d R7\n pop.d  [patch# + 4]",
        "add.d  [v3000], 1\n sys    SYS_MEMCPY, patch# + 4, v3000, 4",
        "add.d  [v4000], 1\n sys    SYS_MEMMOVE, patch# + 4, v4000, 4",
        "add.d  R9, 1\n sys    SYS_MEMSET, patch# + 4, R9, 1",
    };
    std::string targets, loops;
    for (size_t k = 0; k < std::size(kWriters); ++k) {
        auto named = [&](std::string text) {
            for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, std::to_string(k));
            return text;
        };
        targets += named("calls#: enter 0, 0\n mov.q R6, 8\n.next: jsr bump#, 0\n sub.q R6, 1\n bne .next\n ret\n"
                         "bump#: enter 0, 0\n mov.q R3, 4\npatch#: add.d R1, 1000\n sub.q R3, 1\n bne patch#\n ret\n");
        loops += named("loop#: mov.q R5, patch# + 4\n mov.q R8, 6\n.again: " + std::string(kWriters[k]) +
                       "\n jsr calls#, 0\n sub.q R8, 1\n bne .again\n");
    }
    // A loop whose branch back goes to a bare SYS (its ParamBlock set up once, its fill byte
    // then stored into the block): compiled code leaves for the interpreter right at the SYS.
    targets += "calls6: enter 0, 0\n mov.q R6, 8\n.next: jsr bump6, 0\n sub.q R6, 1\n bne .next\n ret\n"
               "bump6: enter 0, 0\n mov.q R3, 4\npatch6: add.d R1, 1000\n sub.q R3, 1\n bne patch6\n ret\n";
    static_assert(std::size(kWriters) == 6, "the bare SYS loop's target is number 6");
    loops += "loop6: mov.q R10, 0\n sys SYS_MEMSET, patch6 + 4, R10, 1\n mov.q R8, 6\n jmp .call\n"
             ".s: sys\n.call: jsr calls6, 0\n add.d R10, 1\n mov.d [8 + R15], R10\n sub.q R8, 1\n bne .s\n";
    // The commands' sources lie after all the code, so that only the commands write the code.
    const RandomProgram p = Assembled("        jmp main\n" + targets + R"(
main:   mov.q  R1, 0
        mov.q  R7, 1999
        mov.q  R9, 0
)" + loops + R"(
        mov.q  R0, R1
        halt
        .align 4
v3000:  .dword 3000
v4000:  .dword 4000)");
    // 32 passes per call of: 1001..1006 (twice), 2000..2005, 3001..3006, 4001..4006, 769..774
    // (1000 = 0x3E8 with its low byte set to 1..6) and 768..773 (its low byte set to 0..5).
    const auto stats = ExpectSameRuns(p, 32u * (2 * 6021 + 12015 + 18021 + 24021 + 4629 + 4623));
    // Compiled at the first visit, each target is rewritten under compiled code five times.
    if (kJitAvailable) EXPECT_GE(stats[0].invalidated, 30u);
}

// Assembles `code` to run at `at` and writes it there (it must fit in `room` bytes); returns
// the byte offset of the first word equal to `marker`.
uint32_t PlaceAt(VmMachine& vm, uint32_t at, uint32_t room, const std::string& code, uint32_t marker) {
    gxasm::AsmOptions o;
    o.fragment = true;
    o.fragmentAddress = at;
    const gxasm::AsmResult r = gxasm::Assemble(code, "heap.s", o);
    EXPECT_TRUE(r.ok) << r.ErrorText();
    EXPECT_LE(r.image.size(), room);
    std::memcpy(vm.m().base + at, r.image.data(), std::min<size_t>(r.image.size(), room));
    for (uint32_t off = 0; off + 4 <= r.image.size(); off += 4)
        if (LoadU32(reinterpret_cast<const uint8_t*>(r.image.data()) + off) == marker) return off;
    ADD_FAILURE() << "no word " << marker << " in the placed code";
    return 0;
}

// A compiled loop inside the pixel block of a heap bitmap, rewritten by the drawing commands,
// which write through views that pin the block rather than lock it. Each pass calls the loop,
// then draws one pixel over its ADD's immediate: the next call must run the code as it now is.
// In the last case each pass frees the bitmap and loads a picture of the same code with another
// immediate (two pictures in turn), which the heap places in the blocks just freed: the code
// stays where it was, and the picture is written through the new bitmap's pinned view. The command is the one system call
// compiled code hands to the interpreter, after which nothing is compared unless the command's
// own writes noted the block. All the code that runs compiled lies in the bitmap, and the
// ParamBlocks after it, so that nothing but the command (not the calls' stack, not the stores
// of the arguments) writes inside the code.
TEST(VmJitDiff, CodeInAHeapBitmapRedrawnOrReloadedIsNoticed) {
    constexpr uint32_t kFirst = 0xFF0003E8;  // opaque, so that every command writes it exactly
    constexpr uint32_t kCodeWidth = 64;      // pixels of the code's bitmap (one row)
    struct Writer {
        const char* name;
        const char* command;
        // Pictures with the immediates kFirst + 1 (odd passes) and kFirst + 2 (even ones) are
        // loaded; otherwise that of pass j is kFirst + j.
        bool reload;
    };
    // R9 is the colour of pass j (kFirst + j), R8 counts the 8 passes down: the blit's source
    // pixel 9 - j holds the same colour. R11 is the code's bitmap, R12 the source, R13 the pixel
    // of the immediate.
    const Writer kWriters[] = {
        {"SYS_BLIT", "sys SYS_BLIT, R11, R13, 0, R12, R8, 0, 1, 1, 0, 0, 0", false},
        {"SYS_RECT", "sys SYS_RECT, R11, R13, 0, 1, 1, R9, 0", false},
        {"SYS_PUTPIXEL", "sys SYS_PUTPIXEL, R11, R13, 0, R9", false},
        {"SYS_LOADBM", "sys SYS_FREEBM, R11\n xor.q R6, R7\n xor.q R7, R6\n xor.q R6, R7\n sys SYS_LOADBM, R6\n mov.q R11, R14",
         true},
    };
    // The program at 512 only calls the code in the bitmap, which ends the run at its HALT.
    const RandomProgram p = Assembled("        jsrr   R10, 0\n");
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string code = R"(
        jmp    driver
inner:  enter  0, 0
        mov.q  R3, 4
patch:  add.d  R1, )" + std::to_string(kFirst) + R"(
        sub.q  R3, 1
        bne    patch
        ret
driver: mov.q  R1, 0
        mov.q  R6, name2
        mov.q  R7, name1
        mov.q  R8, 8
        mov.q  R9, )" + std::to_string(kFirst) + R"(
.again: jsr    inner, 0
        add.d  R9, 1
        )" + w.command + R"(
        sub.q  R8, 1
        bne    .again
        jsr    inner, 0
        mov.q  R0, R1
        halt
name1:  .string "1.png"
name2:  .string "2.png")";
        auto run = [&](uint32_t threshold) {
            VmProgram image;
            image.words = p.words;
            VmMachine vm(image, 4096, 4096, 4096);
            vm.m().jitOptions.enabled = threshold > 0;
            vm.m().jitOptions.threshold = std::max<uint32_t>(threshold, 1);
            Host& host = vm.host();
            const uint32_t hCode = CreateBitmap(host, kCodeWidth, 1), hSrc = CreateBitmap(host, 9, 1);
            auto pixels = [&](uint32_t hBM) {
                const uint32_t block = LoadU32(vm.m().base + host.heap.records[hBM].address + bm::kPixelHandle);
                return host.heap.records[block].address;
            };
            const uint32_t at = pixels(hCode);
            const uint32_t immediate = PlaceAt(vm, at, 4 * kCodeWidth, code, kFirst);
            vm.SetR(10, at);
            vm.SetR(11, hCode);
            vm.SetR(12, hSrc);
            vm.SetR(13, immediate / 4);
            for (uint32_t k = 1; k < 9; ++k) vm.SetU32(pixels(hSrc) + 4 * k, kFirst + 9 - k);
            // The pictures hold the code's bytes as they are in the block, with other immediates.
            for (uint32_t k = 1; k <= 2; ++k) {
                test::Picture picture{kCodeWidth, 1, {vm.m().base + at, vm.m().base + at + 4 * kCodeWidth}};
                StoreU32(picture.rgba.data() + immediate, kFirst + k);
                EXPECT_TRUE(test::WritePng(vm.game / (std::to_string(k) + ".png"), picture));
            }
            vm.Run();
            return test::OutcomeOf(vm);
        };
        uint32_t want = 0;  // nine calls of four passes
        for (uint32_t j = 0; j < 9; ++j) want += 4 * (kFirst + (!w.reload ? j : j == 0 ? 0 : 2 - j % 2));
        const RunOutcome interpreted = run(0);
        ASSERT_TRUE(interpreted.alerts.empty()) << interpreted.alerts.front();
        EXPECT_EQ(LoadU32(interpreted.memory.data() + cb::Reg(0)), want);
        for (uint32_t threshold : kThresholds) {
            const RunOutcome compiled = run(threshold);
            EXPECT_EQ(test::DescribeDifference(interpreted, compiled), "") << "threshold " << threshold;
            if (kJitAvailable && threshold == 1) {
                EXPECT_GE(compiled.stats.invalidated, 1u);
            }
        }
    }
}

// Six functions whose heads share one window of the loop-head table, called 64 times each in
// turn: they keep displacing one another, and each head is compiled a bounded number of times
// however long the program runs. In the rewriting runs each round ends by changing the first
// function's first immediate while that function's code is out of the table: it must run as it
// now is when it comes back.
TEST(VmJitDiff, CollidingHeadsAgreeAndStopRecompiling) {
    constexpr uint32_t kBody = 20, kFnBytes = 4 * (kBody + 5), kBase = 65536;
    uint32_t stride = 0;
    for (uint32_t d = kFnBytes; d < (1u << 22) && !stride; d += 4) {
        bool same = true;
        for (uint32_t k = 1; k < 6 && same; ++k)
            same = JitHeadWindow(kBase + k * d) == JitHeadWindow(kBase) && JitHeadWindow(kBase + k * d + 8) == JitHeadWindow(kBase + 8);
        if (same) stride = d;
    }
    ASSERT_NE(stride, 0u);
    struct Case {
        uint32_t rounds;
        bool rewrite;
    };
    for (const Case c : {Case{4, false}, Case{40, false}, Case{40, true}}) {
        const uint32_t rounds = c.rounds;
        std::string s = "        mov.q  R1, 0\n        mov.q  R2, 0\n        mov.d  R4, " + std::to_string(rounds) + "\n.outer:\n";
        for (unsigned k = 0; k < 6; ++k)
            s += "        mov.d  R7, 64\n.c" + std::to_string(k) + ":  jsr    f" + std::to_string(k) + ", 0\n        sub.d  R7, 1\n        bne    .c" +
                 std::to_string(k) + "\n";
        if (c.rewrite) s += "        add.d  [f0.p + 4], 1\n";
        s += "        sub.d  R4, 1\n        bne    .outer\n        mov.q  R0, R1\n        halt\n        .align 65536\n";
        for (unsigned k = 0; k < 6; ++k) {
            const std::string f = "f" + std::to_string(k);
            const bool patched = c.rewrite && k == 0;  // its first add takes two immediate words
            s += f + ":     enter  0, 0\n        mov.q  R3, 2\n" + f + ".l:\n";
            if (patched) s += "f0.p:   add.q  R1, 1000\n";
            for (unsigned i = patched ? 1 : 0; i < kBody; ++i)
                s += i % 2 ? "        add.q  R2, R1\n" : "        add.q  R1, " + std::to_string(k + 1) + "\n";
            s += "        sub.q  R3, 1\n        bne    " + f + ".l\n        ret\n        .space " + std::to_string(stride - kFnBytes - (patched ? 8 : 0)) + "\n";
        }
        SCOPED_TRACE(std::to_string(rounds) + " rounds" + (c.rewrite ? ", rewritten" : ""));
        const RandomProgram p = Assembled(s);
        ASSERT_EQ(4 * p.words.size(), kBase - 512 + 6 * stride);  // the functions are where the windows collide
        // Each call adds (k + 1) ten times a pass, two passes: 64 calls of each function a round;
        // rewritten, the first function's first add of round r adds 1000 + r.
        uint64_t want = uint64_t(rounds) * 64 * 20 * 21;
        if (c.rewrite)
            for (uint64_t r = 0; r < rounds; ++r) want += 64 * 2 * (1000 + r - 1);
        const auto stats = ExpectSameRuns(p, want);
        // Two heads a function (its entry and its loop), each compiled at most 8 times.
        for (const JitStats& st : stats) EXPECT_LE(st.compiled, 6u * 2 * 8);
    }
}

// Thousands of loops, a system call after each, run round after round: every one of them is
// compiled (far more than fit the loop-head table's window of one address) and the result agrees.
TEST(VmJitDiff, ThousandsOfLoopsAreCompiledAndAgree) {
    constexpr unsigned kLoops = 3000;
    std::string s = "        mov.q  R1, 0\n        mov.d  R4, 3\n.outer:\n";
    for (unsigned k = 0; k < kLoops; ++k) {
        const std::string l = ".l" + std::to_string(k);
        s += "        mov.q  R3, 5\n" + l + ":  add.q  R1, R3\n        sub.q  R3, 1\n        bne    " + l + "\n        sys    SYS_TICKS\n";
    }
    s += "        sub.d  R4, 1\n        bne    .outer\n        mov.q  R0, R1\n        halt\n";
    const auto stats = ExpectSameRuns(Assembled(s), 3u * kLoops * 15);
    if (kJitAvailable) EXPECT_GE(stats[0].compiled, kLoops);
}

// Loops whose bodies are longer than one compiled region: the body runs as regions one after
// another, each starting where the last one stopped. A forward jump crosses the first region's
// end, and in the self-modifying runs the body's first instructions rewrite the immediate of
// one in a later region on every pass.
TEST(VmJitDiff, LongLoopBodiesRunAsSuccessiveRegionsAndAgree) {
    constexpr uint32_t kIters = 30;
    constexpr unsigned kJumpAt = 505, kLandAt = 525, kPatchAt = 700;
    struct Case {
        unsigned body;
        bool rewrite;
    };
    for (const Case c : {Case{300, false}, Case{511, false}, Case{512, false}, Case{513, false}, Case{1100, false},
                         Case{2100, false}, Case{1100, true}, Case{2100, true}}) {
        const bool jumps = c.body > kLandAt;
        auto kind = [&](unsigned i) {
            if (c.rewrite && i == 3) return 's';      // add.d [patch + 4], 1
            if (c.rewrite && i == kPatchAt) return 'p';  // patch: add.q R1, 1000 (+1 a pass)
            if (jumps && i == kJumpAt) return 'j';
            if (jumps && i > kJumpAt && i < kLandAt) return '-';  // jumped over
            return char('0' + i % 3);
        };
        std::string s = "        mov.q  R1, 0\n        mov.q  R2, 0\n        mov.q  R3, " + std::to_string(kIters) + "\nloop:\n";
        for (unsigned i = 0; i < c.body; ++i) {
            const std::string label = jumps && i == kLandAt ? "skip:" : kind(i) == 'p' ? "patch:" : "";
            s += label + std::string(8 - label.size(), ' ');
            switch (kind(i)) {
                case 's': s += "add.d  [patch + 4], 1\n"; break;
                case 'p': s += "add.q  R1, 1000\n"; break;
                case 'j': s += "jmp    skip\n"; break;
                case '0': case '-': s += "add.q  R1, " + std::to_string(i % 7 + 1) + "\n"; break;
                case '1': s += "xor.q  R2, R1\n"; break;
                default: s += "add.q  R2, R3\n"; break;
            }
        }
        s += "        sub.q  R3, 1\n        bne    loop\n        add.q  R1, R2\n        mov.q  R0, R1\n        halt\n";
        uint64_t r1 = 0, r2 = 0;
        for (uint32_t pass = 0; pass < kIters; ++pass) {
            const uint64_t r3 = kIters - pass;
            for (unsigned i = 0; i < c.body; ++i) {
                switch (kind(i)) {
                    case 'p': r1 += 1001 + pass; break;
                    case '0': r1 += i % 7 + 1; break;
                    case '1': r2 ^= r1; break;
                    case '2': r2 += r3; break;
                    default: break;
                }
            }
        }
        SCOPED_TRACE("body " + std::to_string(c.body) + (c.rewrite ? ", rewritten" : ""));
        const auto stats = ExpectSameRuns(Assembled(s), r1 + r2);
        // Past one region's length the rest of the body is compiled too, not left interpreted.
        if (kJitAvailable && !c.rewrite && c.body > 512) EXPECT_GE(stats[0].compiled, 1 + (c.body + 2) / 512);
    }
}
#endif

// Random programs of many short loop nests one after another: many heads, each hot for a while.
TEST(VmJitDiff, ManyLoopRandomProgramsMatchTheInterpreter) {
    test::RandomProgramKnobs k;
    k.maxNests = 60;
    k.maxBodyGroups = 3;
    k.innerLoopPercent = 30;
    const uint32_t seeds = EnvNumber("VELM_JIT_DIFF_SEEDS", 40);
    unsigned failures = 0;
    for (uint32_t seed = 1; seed <= seeds && failures < 3; ++seed) {
        Choices choices(seed);
        const RandomProgram p = test::GenerateRandomProgram(choices, k);
        const RunOutcome interpreted = test::RunRandomProgram(p, 0);
        for (uint32_t threshold : kThresholds) {
            const std::string diff = test::DescribeDifference(interpreted, test::RunRandomProgram(p, threshold));
            if (diff.empty()) continue;
            ADD_FAILURE() << "seed " << seed << ", threshold " << threshold << ": " << diff << "\n" << Listing(p.words);
            ++failures;
            break;
        }
    }
}

// Loops of register arithmetic and branches only, most of them encoded by the direct emitter.
TEST(VmJitDiff, RegisterLoopRandomProgramsMatchTheInterpreter) {
    test::RandomProgramKnobs k;
    k.registerOnly = true;
    k.maxNests = 20;
    const uint32_t seeds = EnvNumber("VELM_JIT_DIFF_SEEDS", 100);
    unsigned failures = 0;
    uint64_t direct = 0;  // regions the direct emitter encoded in the compiled runs
    for (uint32_t seed = 1; seed <= seeds && failures < 3; ++seed) {
        Choices choices(seed);
        const RandomProgram p = test::GenerateRandomProgram(choices, k);
        const RunOutcome interpreted = test::RunRandomProgram(p, 0);
        for (uint32_t threshold : kThresholds) {
            const RunOutcome compiled = test::RunRandomProgram(p, threshold);
            direct += compiled.stats.direct;
            const std::string diff = test::DescribeDifference(interpreted, compiled);
            if (diff.empty()) continue;
            ADD_FAILURE() << "seed " << seed << ", threshold " << threshold << ": " << diff << "\n" << Listing(p.words);
            ++failures;
            break;
        }
    }
    if (kJitAvailable && seeds >= 100) EXPECT_GT(direct, uint64_t(seeds));
}

// Hand-written hot loops with known outcomes. Data lives at kData, inside the data area of
// these short programs.
constexpr uint32_t kData = 0x1000;

struct HandCase {
    const char* name;
    std::function<void(VmProgram&)> build;  // code from 512, ending in HALT
    std::function<void(VmMachine&)> setup;  // registers before the run
    std::function<void(VmMachine&)> check;  // the known outcome (in each run)
};

const HandCase kHandCases[] = {
    {"a store rewrites the loop's own immediate: each pass adds one more",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 1, 0);
         p.RegQ4(kOpMOV, kQword, 14, 5);
         const uint32_t head = p.RegImm(kOpADD, kDword, 1, 1);  // its immediate is at head + 4
         p.Two(kOpADD, kDword, 29, {.q4 = 1}, {head + 4});
         p.RegQ4(kOpSUB, kQword, 14, 1);
         p.Branch(kNE, head);
         p.Halt();
     },
     nullptr,
     [](VmMachine& vm) {
         EXPECT_EQ(vm.R(1), 1u + 2 + 3 + 4 + 5);
         EXPECT_EQ(vm.U32(512 + 4 * 3), 6u);  // the immediate, after five passes
     }},
    {"a store toggles an ADD of the loop into a SUB and back",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 1, 0);
         p.RegQ4(kOpMOV, kQword, 14, 5);
         const uint32_t add = EncodeTwoOp(kOpADD, kDword, 30, {.ra = 1, .q4 = 3});
         const uint32_t sub = EncodeTwoOp(kOpSUB, kDword, 30, {.ra = 1, .q4 = 3});
         const uint32_t head = p.Word(add);
         p.Two(kOpXOR, kDword, 13, {}, {head, add ^ sub});
         p.RegQ4(kOpSUB, kQword, 14, 1);
         p.Branch(kNE, head);
         p.Halt();
     },
     nullptr,
     [](VmMachine& vm) { EXPECT_EQ(vm.R(1), 3u); }},  // ADD, SUB, ADD, SUB, ADD
    {"a wild access in a hot loop names the instruction and leaves PC at it",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 2, 0);
         p.RegImm(kOpMOV, kQword, 14, 1000);
         const uint32_t head = p.RegImm(kOpADD, kDword, 2, 0x100);
         // MOV QWORD R1, [end - 0x1000 + R2]: the 16th pass reads 8 bytes at the block's end.
         p.Two(kOpMOV, kQword, 18, {.ra = 1, .rb = 2}, {0});
         p.RegQ4(kOpSUB, kQword, 14, 1);
         p.Branch(kNE, head);
         p.Halt();
         const uint32_t size = uint32_t(512 + 4 * p.words.size() + 3 * 4096);
         p.words[(head + 8 - 512) / 4 + 1] = size - 0x1000;
     },
     nullptr,
     [](VmMachine& vm) {
         const uint32_t mov = 512 + 4 * 4 + 8;
         ASSERT_EQ(vm.alerts().size(), 1u);
         EXPECT_EQ(vm.alerts()[0], BadAccessAt(mov));
         EXPECT_EQ(vm.pc(), mov);
         EXPECT_EQ(vm.host().msg.exitState & 1, 1u);
         EXPECT_EQ(vm.R(2), 0x1000u);
         EXPECT_EQ(vm.R(14), 1000u - 15);
     }},
    {"DWORD, WORD and BYTE operations leave the rest of a register alone",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 14, 7);
         p.RegQ4(kOpADD, kQword, 14, 3);
         const uint32_t head = p.RegQ4(kOpADD, kDword, 1, 3);
         p.RegQ4(kOpADD, kByte, 2, 1);
         p.RegQ4(kOpLSL, kDword, 5, 1);
         p.RegQ4(kOpSUB, kWord, 6, 1);
         p.RegReg(kOpMOV, kDword, 7, 1);
         p.UnReg(kUnNOT, kDword, 8);
         p.RegQ4(kOpSUB, kQword, 14, 1);
         p.Branch(kNE, head);
         p.Halt();
     },
     [](VmMachine& vm) {
         vm.SetR(1, 0xAAAAAAAAFFFFFFF0);
         vm.SetR(2, 0x123456789ABC00FF);
         vm.SetR(5, 0xCCCCCCCCC0000001);
         vm.SetR(6, 0x5555555555550003);
         vm.SetR(7, 0x7777777777777777);
         vm.SetR(8, 0x9999999912345678);
     },
     [](VmMachine& vm) {  // ten passes
         EXPECT_EQ(vm.R(1), 0xAAAAAAAA0000000Eu);
         EXPECT_EQ(vm.R(2), 0x123456789ABC0009u);
         EXPECT_EQ(vm.R(5), 0xCCCCCCCC00000400u);
         EXPECT_EQ(vm.R(6), 0x555555555555FFF9u);
         EXPECT_EQ(vm.R(7), 0x777777770000000Eu);
         EXPECT_EQ(vm.R(8), 0x9999999912345678u);
     }},
    {"ImmScratch holds the loop's last immediate when the loop runs out into HALT",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 15, 1);
         p.RegQ4(kOpMOV, kQword, 14, 6);
         const uint32_t head = p.RegImm(kOpMOV, kQword, 1, 0x1122334455667788);
         p.RegImm(kOpADD, kDword, 2, 0xCAFEF00D);  // writes only the low half of ImmScratch
         p.RegReg(kOpSUB, kQword, 14, 15);         // no immediate after the body's
         p.Branch(kNE, head);
         p.Halt();
     },
     nullptr,
     [](VmMachine& vm) {
         EXPECT_EQ(vm.U64(cb::kImmScratch), 0x11223344CAFEF00Du);
         EXPECT_EQ(vm.R(2), uint32_t(6u * 0xCAFEF00Du));
         EXPECT_EQ(vm.R(14), 0u);
     }},
    {"the Flags byte after a loop left on MI holds negative and odd",
     [](VmProgram& p) {
         p.RegQ4(kOpMOV, kQword, 1, 0);
         p.RegQ4(kOpMOV, kQword, 14, 5);
         const uint32_t head = p.RegQ4(kOpADD, kQword, 1, 3);
         p.Two(kOpMOV, kDword, 25, {.ra = 1}, {kData});
         p.RegQ4(kOpSUB, kQword, 14, 1);
         p.Branch(kPL, head);
         p.Halt();
     },
     nullptr,
     [](VmMachine& vm) {
         EXPECT_EQ(vm.R(1), 18u);
         EXPECT_EQ(vm.U32(kData), 18u);
         EXPECT_EQ(vm.R(14), ~uint64_t(0));
         EXPECT_EQ(vm.flags(), kFlagNegative | kFlagOdd);
     }},
};

// A fresh machine with the case's program, the loop compiler off (threshold 0) or on.
std::unique_ptr<VmMachine> RunHandCase(const HandCase& c, uint32_t threshold) {
    VmProgram p;
    c.build(p);
    auto vm = std::make_unique<VmMachine>(p);
    vm->m().jitOptions.enabled = threshold > 0;
    vm->m().jitOptions.threshold = threshold > 0 ? threshold : 1;
    if (c.setup) c.setup(*vm);
    vm->Run();
    return vm;
}

TEST(VmJitDiff, HandWrittenLoopsGiveTheirKnownOutcome) {
    for (const HandCase& c : kHandCases) {
        SCOPED_TRACE(c.name);
        auto interpreted = RunHandCase(c, 0);
        {
            SCOPED_TRACE("interpreted");
            c.check(*interpreted);
        }
        const RunOutcome expected = test::OutcomeOf(*interpreted);
        for (uint32_t threshold : kThresholds) {
            SCOPED_TRACE("compiled at threshold " + std::to_string(threshold));
            auto compiled = RunHandCase(c, threshold);
            c.check(*compiled);
            EXPECT_EQ(test::DescribeDifference(expected, test::OutcomeOf(*compiled)), "");
        }
    }
}

// Each hand-written loop is hot from its first back branch, so with a code generator it must
// have been compiled and entered.
TEST(VmJitDiff, HandWrittenLoopsAreCompiled) {
    if (!kJitAvailable) GTEST_SKIP() << "no loop compiler on this host";
    for (const HandCase& c : kHandCases) {
        SCOPED_TRACE(c.name);
        auto vm = RunHandCase(c, 1);
        const JitStats stats = JitStatsOf(vm->m());
        EXPECT_GT(stats.compiled, 0u);
        EXPECT_GT(stats.entries, 0u);
    }
}

}  // namespace
}  // namespace velm
