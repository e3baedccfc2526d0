// The run loop always gets control back: the redisplay a delivery asks for runs at the display's
// next refresh (1/60 s of virtual time headless), so message 16 is never delivered inside the
// delivery that drew; a hung delivery ends on SIGTERM; a long run holds its memory and its
// compiled-code cache within bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/headless/event_script.h"
#include "host/launch.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "support/xvfb.h"
#include "vm/jit.h"
#include "vm/machine.h"

namespace velm::test {
namespace {

struct Game {
    explicit Game(const std::string& source, int64_t runMs = -1) : platform(HeadlessOptions{320, 200}, nullptr) {
        platform.echo = false;
        AssembleToFile(source, dir / "game/MAIN.GX");
        HostOptions o;
        o.headless = true;
        o.gamePath = dir / "game";
        o.saveDir = dir / "save";
        o.runMs = runMs;
        host = std::make_unique<Host>(platform, o);
    }
    int Run() { return RunGame(*host); }
    uint32_t Bss(uint32_t offset) { return LoadU32(host->vm.base + host->vm.imageSize + offset); }

    TempDir dir;
    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
};

// The common animation: a function draws a frame, waits for the view to show it (WAITPAINT) and
// is continued by RESUME on message 16.
std::string Animation(uint32_t frames) {
    return R"(
        .stacksize 65536
        .heapsize  65536
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .painted
.frame: sys SYS_RECT, 0, 0, 0, 8, 8, 0xFF0000FF, 0xFF000000
        add.d [frames], 1
        cmp.d [frames], )" + std::to_string(frames) + R"(
        beq .end
        waitpaint
        jmp .frame
.end:   halt
.painted:
        cmp.d [FP + 12], MSG_PAINTED
        bne .done
        resume
.done:  ret
        .bss
frames: .space 4
)";
}

TEST(HostRunLoop, AnAnimationDrivenByMessage16RunsAMillionFramesAtSixtyASecond) {
    constexpr uint32_t kFrames = 1'000'000;
    Game g(Animation(kFrames));
    EXPECT_EQ(g.Run(), kExitOk) << "the game ends itself after its last frame";
    EXPECT_EQ(g.Bss(0), kFrames);
    // One frame per refresh: the virtual clock stood at frame n / 60 s when frame n + 1 was drawn.
    const double seconds = double(g.platform.MonotonicNanos()) / 1e9;
    EXPECT_NEAR(seconds, (kFrames - 1) / 60.0, 0.05);
    EXPECT_EQ(g.platform.presentCount, kFrames - 1);
}

TEST(HostRunLoop, TheRunEndsAnAnimationAtItsVirtualTime) {
    Game g(Animation(1u << 30), 1000);
    EXPECT_EQ(g.Run(), kExitTimeout);
    EXPECT_NEAR(double(g.Bss(0)), 61.0, 1.0) << "one frame per 1/60 s";
}

TEST(HostRunLoop, AKeyHandlerThatWaitsForPaintSeesKeyTextThenPaint) {
    Game g(R"(
        .stacksize 65536
        .heapsize  65536
main:   enter 0, 0
        mov.d R1, [FP + 12]
        cmp.d R1, MSG_KEYDOWN
        beq .record
        cmp.d R1, MSG_TEXT
        beq .record
        cmp.d R1, MSG_PAINTED
        bne .done
.record: mov.d R2, [count]
        mov.d [log + R2], R1
        add.d R2, 4
        mov.d [count], R2
        cmp.d R1, MSG_KEYDOWN
        bne .text
        sys SYS_RECT, 0, 0, 0, 8, 8, 0xFF0000FF, 0xFF000000
        waitpaint
        ret
.text:  cmp.d R1, MSG_PAINTED
        bne .done
        resume
.done:  ret
        .bss
count:  .space 4
log:    .space 64
)", 500);
    WriteFile(g.dir / "events.txt", "100 keydown A\n");
    EventScript script;
    std::string error;
    ASSERT_TRUE(LoadEventScript(g.dir / "events.txt", script, error)) << error;
    InstallEventScript(g.platform, std::move(script));
    EXPECT_EQ(g.Run(), kExitTimeout);
    ASSERT_EQ(g.Bss(0), 12u) << "three messages recorded";
    EXPECT_EQ(g.Bss(4), 12u);
    EXPECT_EQ(g.Bss(8), 14u) << "the key's text comes before the view has drawn";
    EXPECT_EQ(g.Bss(12), 16u);
}

TEST(HostRunLoop, SigtermEndsAHungDeliveryWithStatus1) {
    TempDir dir;
    AssembleToFile("main: enter 0, 0\n cmp.d [FP + 12], MSG_STARTUP2\n bne .done\n.spin: add.d R1, 1\n jmp .spin\n.done: ret\n",
                   dir / "game/MAIN.GX");
    for (const char* jit : {"--headless", "--no-jit"}) {
        SCOPED_TRACE(jit);
        std::vector<std::string> args{BuiltTool("velm"), "--headless", "--save-dir", dir / "save", dir / "game"};
        if (std::string(jit) == "--no-jit") args.insert(args.begin() + 2, "--no-jit");
        Child velm(args, {}, dir / "velm.log");
        ASSERT_TRUE(velm.started());
        // The run hangs in message 2 for ever: no virtual time passes inside a delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int status = -2;
        ASSERT_FALSE(velm.Exited(status)) << ReadFile(dir / "velm.log");
        velm.Signal(SIGTERM);
        ASSERT_TRUE(velm.WaitExit(status));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFile(dir / "velm.log"), "alert: The game is not responding. Terminating. So sorry.\n");
    }
}

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// A game that, on each of `messages` ticks, allocates and frees a heap block and a bitmap,
// every 4096th tick writes a file and saves a profile text, and on each runs one of 64 loops after changing its code (its
// count), so that compiled loops are thrown away and compiled again.
std::string Churn(uint32_t messages) {
    std::string loops, table;
    for (int i = 0; i < 64; ++i) {
        // enter, mov and add (a word each), cmp with its count in the word at +16, bne, ret
        loops += "loop" + std::to_string(i) + ": enter 0, 0\n mov.d R2, 0\n.l: add.d R2, 1\n cmp.d R2, 70000\n bne .l\n ret\n";
        table += " .dword loop" + std::to_string(i) + "\n";
    }
    return R"(
        .stacksize 65536
        .heapsize  1048576
main:   enter 0, 0
        mov.d R0, [FP + 12]
        cmp.d R0, MSG_STARTUP2
        bne .tick
        sys SYS_TIMER, 5
        ret
.tick:  cmp.d R0, MSG_TICK
        bne .done
        add.d [count], 1
        sys AllocHeap, 4000
        mov.d [block], R14
        sys FreeHeap, [block]
        sys SYS_NEWBM, 32, 32
        mov.d [bm], R14
        sys SYS_RECT, [bm], 0, 0, 32, 32, 0xFF00FF00, 0
        sys SYS_FREEBM, [bm]
        ; every 4096th message: a file and a profile text saved (each save waits for the disk)
        mov.d R6, [count]
        and.d R6, 4095
        bne .nofiles
        sys SYS_FOPEN, "churn.bin", 33538
        mov.d [file], R14
        sys SYS_FWRITE, [file], count, 4
        sys SYS_FCLOSE, [file]
        sys SYS_PROFADDSECTION, "S"
        sys SYS_PROFADDNUM, "n", [count], 0
        sys SYS_PROFSAVE, "churn.ini"
        sys SYS_PROFFREE
.nofiles:
        mov.d R3, [count]
        and.d R3, 63
        lsl.d R3, 2
        mov.d R5, [loops + R3]
        mov.d R4, [count]
        lsr.d R4, 6
        and.d R4, 31
        add.d R4, 70
        mov.d [R5 + 16], R4
        jsrr R5
        cmp.d [count], )" + std::to_string(messages) + R"(
        bne .done
        halt
.done:  ret
)" + loops + "        .align 4\nloops:\n" + table + R"(
        .bss
count:  .space 4
block:  .space 4
bm:     .space 4
file:   .space 4
)";
}

TEST(HostRunLoop, ALongRunHoldsItsMemoryAndItsCompiledCodeWithinBounds) {
    uint64_t resident[2] = {};
    const uint32_t counts[2] = {10'000, 100'000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(counts[i]);
        Game g(Churn(counts[i]));
        EXPECT_EQ(g.Run(), kExitOk);
        EXPECT_EQ(g.Bss(0), counts[i]);
        EXPECT_TRUE(g.platform.alerts.empty()) << g.platform.alerts[0];
        const JitStats s = JitStatsOf(g.host->vm);
        EXPECT_LE(s.live, kJitMaxCompiled);
        if (kJitAvailable) {
            EXPECT_GT(s.compiled, 500u);
            EXPECT_GT(s.invalidated, 100u) << "changed loops are thrown away and compiled again";
        }
        resident[i] = ResidentBytes();
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is not compared under AddressSanitizer (freed memory is held back)";
#else
    // Ten times the messages leave the process no bigger, give or take the allocator's slack.
    EXPECT_LT(resident[1], resident[0] + 8u * 1024 * 1024) << resident[0] << " then " << resident[1];
#endif
}

}  // namespace
}  // namespace velm::test
