// The machine's stops at safe points: the step budget (--max-steps) counts every instruction the
// same interpreted and compiled, ends the game with its alert and status 1, and is per message;
// the interrupt word stops a run that a message never ends and leaves it able to go on exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "host/launch.h"
#include "msg/delivery.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/control_block.h"
#include "vm/interp.h"
#include "vm/loader.h"
#include "vm/jit.h"
#include "vm/machine.h"

namespace velm::test {
namespace {

// A whole game run headless from start-up, its alerts recorded.
struct Game {
    Game(const std::string& source, uint64_t maxSteps, bool jit) : platform(HeadlessOptions{320, 200}, nullptr) {
        platform.echo = false;
        AssembleToFile(source, dir / "game/MAIN.GX");
        HostOptions o;
        o.headless = true;
        o.gamePath = dir / "game";
        o.saveDir = dir / "save";
        o.maxSteps = maxSteps;
        o.jit = jit;
        o.runMs = 1000;
        host = std::make_unique<Host>(platform, o);
        host->vm.jitOptions.threshold = 2;
    }
    int Run() { return RunGame(*host); }
    uint64_t R(unsigned k) { return Reg(host->vm, k); }

    TempDir dir;
    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
};

std::string BudgetAlert(uint64_t n, uint32_t pc) {
    char text[128];
    std::snprintf(text, sizeof text, "Step budget of %llu instructions exhausted at 0x%8.8X", (unsigned long long)n, pc);
    return text;
}

// Message 1 never ends: two instructions per turn of the loop at 512.
const char* kSpin = "main: add.d R1, 1\n jmp main\n";

TEST(VmStop, TheStepBudgetStopsAnEndlessLoopAtTheSameCountInterpretedAndCompiled) {
    struct Case {
        uint64_t budget;
        uint32_t pc;  // the first instruction that does not run
        uint64_t r1;  // the additions that ran
    };
    // Instruction 2k + 1 is the ADD at 0x200, instruction 2k the JMP at 0x204.
    const Case cases[] = {{1, 0x204, 1}, {2, 0x200, 1}, {1000, 0x200, 500}, {1001, 0x204, 501}, {100001, 0x204, 50001}};
    for (const Case& c : cases) {
        for (bool jit : {false, true}) {
            SCOPED_TRACE(std::to_string(c.budget) + (jit ? " compiled" : " interpreted"));
            Game g(kSpin, c.budget, jit);
            EXPECT_EQ(g.Run(), kExitFatal);
            ASSERT_EQ(g.platform.alerts.size(), 1u);
            EXPECT_EQ(g.platform.alerts[0], BudgetAlert(c.budget, c.pc));
            EXPECT_EQ(CbU32(g.host->vm, cb::kPC), c.pc) << "the ControlBlock holds the instruction that did not run";
            EXPECT_EQ(g.R(1), c.r1);
            if (jit && kJitAvailable && c.budget > 100) EXPECT_GT(JitStatsOf(g.host->vm).entries, 0u);
        }
    }
}

TEST(VmStop, EveryKindOfLoopStopsAtTheSameStateInterpretedAndCompiled) {
    // Loops that turn through a call and a return, a jump table, a test-and-branch and a loop
    // that makes system calls: the runs must end with the same alert and registers.
    const char* loops[] = {
        "main: jsr f\n jmp main\nf: enter 2, 8\n add.d R1, 3\n ret 2\n",
        "main: add.d R1, 1\n mov.d R2, 0\n jmpt [table + R2]\n .align 4\ntable: .dword main\n",
        "main: mov.d R2, 5\n.in: sub.d R2, 1\n tbne.d R2, .in\n add.d R1, 1\n jmp main\n",
        "main: sys SYS_RECT, 0, 0, 0, 4, 4, 0xFF0000FF, 0xFF000000\n add.d R1, 1\n jmp main\n",
    };
    for (const char* loop : loops) {
        for (uint64_t budget : {97u, 5000u, 40013u}) {
            SCOPED_TRACE(std::string(loop) + " budget " + std::to_string(budget));
            Game interpreted(loop, budget, false), compiled(loop, budget, true);
            EXPECT_EQ(interpreted.Run(), kExitFatal);
            EXPECT_EQ(compiled.Run(), kExitFatal);
            EXPECT_EQ(interpreted.platform.alerts, compiled.platform.alerts);
            ASSERT_EQ(interpreted.platform.alerts.size(), 1u);
            EXPECT_EQ(interpreted.platform.alerts[0].rfind("Step budget of " + std::to_string(budget), 0), 0u);
            for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(interpreted.R(k), compiled.R(k)) << "R" << k;
            for (VmAddr f : {cb::kPC, cb::kSP, cb::kFP}) EXPECT_EQ(CbU32(interpreted.host->vm, f), CbU32(compiled.host->vm, f));
        }
    }
}

TEST(VmStop, TheBudgetIsPerMessage) {
    // Each tick runs 300 instructions; a budget of 400 never ends the game, 200 ends it at the
    // first message.
    const char* source =
        "main: enter 0, 0\n mov.d R2, 149\n.l: sub.d R2, 1\n bne .l\n"
        " cmp.d [FP + 12], MSG_KEYDOWN\n ret\n";
    Game enough(source, 400, true);
    EXPECT_EQ(enough.Run(), kExitTimeout);
    EXPECT_TRUE(enough.platform.alerts.empty());
    Game tight(source, 200, true);
    EXPECT_EQ(tight.Run(), kExitFatal);
    EXPECT_EQ(tight.platform.alerts.size(), 1u);
}

TEST(VmStop, TheInterruptWordStopsARunThatThenGoesOnExactly) {
    // A stop raised before the run: the machine stops at its first safe point (the JMP back)
    // with the ControlBlock written back, and the next RunMachine carries on from there.
    for (bool jit : {false, true}) {
        SCOPED_TRACE(jit ? "compiled" : "interpreted");
        Game g("main: add.d R1, 1\n cmp.d R1, 1000\n bne main\n halt\n", 0, jit);
        Host& host = *g.host;
        SetUpFolders(host);
        ASSERT_TRUE(LoadProgramImage(host));
        SetCbU32(host.vm, cb::kPC, 512);
        host.vm.interrupt() = kStopPoll;
        RunMachine(host);
        EXPECT_TRUE(host.vm.stopped);
        EXPECT_EQ(g.R(1), 1u);
        EXPECT_EQ(CbU32(host.vm, cb::kPC), 512u);
        host.vm.interrupt() = 0;
        RunMachine(host);
        EXPECT_FALSE(host.vm.stopped);
        EXPECT_EQ(g.R(1), 1000u);
        EXPECT_EQ(host.msg.exitState, 1u);
        // The stop handler ends the game for a terminate request with the alert.
        host.vm.interrupt() = kStopTerminate;
        EXPECT_FALSE(HandleMachineStop(host));
        EXPECT_EQ(host.exitStatus, kExitFatal);
        ASSERT_EQ(g.platform.alerts.size(), 1u);
        EXPECT_EQ(g.platform.alerts[0], kNotResponding);
    }
}

TEST(VmStop, StopsRequestedFromAnotherThreadStopCompiledLoopsExactly) {
    // A loop that only a stop leaves until the word at `flag` is set, compiled whole: a branch
    // back, a test-and-branch, a jump back, and a call and a return inside it. Another thread
    // asks for a stop at a random moment of each run; every run must stop, and once the flag is
    // set the loop ends with its counters in step, which a stop that lost or repeated an
    // instruction would break. A request not answered in 20 s sets the flag, so that the run
    // ends unstopped and the test fails rather than hangs.
    const char* source =
        "main: jmp start\nflag: .dword 0\n"
        "start: add.d R1, 1\n add.d R2, 3\n mov.d R3, 4\n"
        ".in: add.d R4, 1\n sub.d R3, 1\n tbne.d R3, .in\n"
        " jsr f\n cmp.d [flag], 0\n bne done\n jmp start\n"
        "f: enter 0, 0\n add.d R5, 2\n ret\n"
        "done: halt\n";
    constexpr VmAddr kFlag = 516;
    constexpr int kRounds = 150;
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting steps" : "not counting");
        Game g(source, 0, true);
        Host& host = *g.host;
        SetUpFolders(host);
        ASSERT_TRUE(LoadProgramImage(host));
        SetCbU32(host.vm, cb::kPC, 512);
        if (counting) host.vm.stepBudget = host.vm.stepsLeft = uint64_t(1) << 62;
        std::atomic<int> running{0};  // the round whose run has started
        std::atomic<int> stoppedRounds{0};
        std::atomic<int> lost{0};  // runs still going 20 s after their request
        std::thread requester([&] {
            std::mt19937 random(counting ? 7 : 3);
            for (int round = 1; round <= kRounds; ++round) {
                while (running.load() < round) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
                host.vm.RequestStop(kStopPoll);
                const auto asked = std::chrono::steady_clock::now();
                while (stoppedRounds.load() < round && running.load() <= kRounds) {
                    if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(20)) {
                        lost += 1;
                        __atomic_store_n(reinterpret_cast<uint32_t*>(host.vm.base + kFlag), 1u, __ATOMIC_RELAXED);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
        });
        for (int round = 1; round <= kRounds; ++round) {
            running = round;
            RunMachine(host);
            stoppedRounds = round;
            if (!host.vm.stopped) {
                ADD_FAILURE() << "the run of round " << round << " did not stop";
                running = kRounds + 1;  // the requester goes through its remaining rounds at once
                break;
            }
            EXPECT_EQ(host.vm.interrupt().exchange(0), uint32_t(kStopPoll));
        }
        requester.join();
        EXPECT_EQ(lost.load(), 0);
        if (::testing::Test::HasFailure()) return;
        StoreU32(host.vm.base + kFlag, 1);
        RunMachine(host);
        EXPECT_FALSE(host.vm.stopped);
        const uint64_t turns = g.R(1);
        EXPECT_GT(turns, 0u);
        EXPECT_EQ(g.R(2), 3 * turns);
        EXPECT_EQ(g.R(4), 4 * turns);
        EXPECT_EQ(g.R(5), 2 * turns);
        if (kJitAvailable) EXPECT_GT(JitStatsOf(host.vm).entries, uint64_t(kRounds));
    }
}

TEST(VmStop, CodeCompiledOrEnteredWhileAStopIsAskedStopsAtItsFirstSafePoint) {
    // The request comes before the loop is compiled (as it can while the machine's thread is
    // between its own look at the word and the compile): the new code stops after one turn, as
    // does code entered again; with the word down it runs its loop to the end.
    if (!kJitAvailable) GTEST_SKIP() << "no code generator on this host";
    Game g("main: mov.d R1, 1000\n.l: sub.d R1, 1\n bne .l\n halt\n", 0, true);
    Host& host = *g.host;
    SetUpFolders(host);
    ASSERT_TRUE(LoadProgramImage(host));
    host.vm.jitOptions.threshold = 1;
    const int32_t noLocks = -1;
    JitState st;
    st.lockedHead = &noLocks;
    st.sp = CbU32(host.vm, cb::kSP);
    st.fp = CbU32(host.vm, cb::kFP);
    host.vm.RequestStop(kStopPoll);
    ASSERT_TRUE(JitVisit(host.vm, 512, st));
    EXPECT_EQ(st.exitPc, 520u);
    EXPECT_EQ(st.jumped, 1u);
    EXPECT_EQ(g.R(1), 999u);
    ASSERT_TRUE(JitVisit(host.vm, 512, st));
    EXPECT_EQ(st.exitPc, 520u);
    EXPECT_EQ(g.R(1), 999u) << "entered again, it stops again";
    host.vm.interrupt() = 0;
    ASSERT_TRUE(JitVisit(host.vm, 512, st));
    EXPECT_EQ(st.exitPc, 528u);
    EXPECT_EQ(st.jumped, 0u);
    EXPECT_EQ(g.R(1), 0u);
}

TEST(VmStop, MaxStepsOnTheCommandLine) {
    TempDir dir;
    AssembleToFile(kSpin, dir / "game/MAIN.GX");
    for (const char* jit : {"", " --no-jit"}) {
        RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --max-steps 12345" + jit +
                                 " --save-dir " + ShellQuote(dir / "save") + " " + ShellQuote(dir / "game"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "alert: " + BudgetAlert(12345, 0x204) + "\n");
    }
    RunResult bad = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --max-steps 0 " + ShellQuote(dir / "game"));
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace velm::test
