// Message delivery with a real program: the launch order, the posting rule with and without the
// program timer, idle ticks, the quit sequence and handshake, frame locks released by the final
// RET, and the stack check. The recorder program logs every message it receives.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/launch.h"
#include "msg/delivery.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/heap.h"
#include "vm/loader.h"

namespace velm::test {
namespace {

struct RecorderConfig {
    uint32_t result = 1;   // the Result byte left for every message
    uint32_t haltOn = 0;   // HALT while handling this code (0: never)
    uint32_t timerMs = 0;  // SYS_TIMER with this interval while handling message 2
    uint32_t lockOn = 0;   // lock a fresh block twice while handling this code, never unlock it
    uint32_t faultOn = 0;  // run `fault` (a fatal instruction) while handling this code
    const char* fault = "NOP";
};

// The log (count, then the codes, p1s, p2s and p3s of the first 256 messages) is the first thing
// in the zero-filled data area, which starts at ImageSize.
std::string RecorderSource(const RecorderConfig& c) {
    char config[256];
    std::snprintf(config, sizeof config,
                  "result: .dword %u\nhaltOn: .dword %u\ntimerMs: .dword %u\nlockOn: .dword %u\nfaultOn: .dword %u\n",
                  c.result, c.haltOn, c.timerMs, c.lockOn, c.faultOn);
    return R"(
.text
handler:
    ENTER 0, 0
    MOV.d R1, [count]
    CMP.d R1, 256
    BPL counted
    LSL.d R1, 2
    MOV.d R2, [FP + 12]
    MOV.d [logCode + R1], R2
    MOV.d R2, [FP + 16]
    MOV.d [logP1 + R1], R2
    MOV.d R2, [FP + 20]
    MOV.d [logP2 + R1], R2
    MOV.d R2, [FP + 24]
    MOV.d [logP3 + R1], R2
counted:
    ADD.d [count], 1
    MOV.b R3, [result]
    MOV.b [193], R3
    MOV.d R0, [FP + 12]
    CMP.d R0, [haltOn]
    BNE nohalt
    HALT
nohalt:
    CMP.d R0, [faultOn]
    BNE nofault
    )" + std::string(c.fault) + R"(
nofault:
    CMP.d R0, 2
    BNE notwo
    sys SYS_TIMER, [timerMs]
notwo:
    CMP.d R0, [lockOn]
    BNE done
    sys AllocHeap, 64
    MOV.d R5, R14
    sys LockHeap, R5
    sys LockHeap, R5
done:
    RET
)" + std::string(config) + R"(
.bss
count: .space 4
logCode: .space 1024
logP1: .space 1024
logP2: .space 1024
logP3: .space 1024
)";
}

struct Recorder {
    explicit Recorder(const RecorderConfig& c = {}, int64_t runMs = 200) {
        AssembleToFile(RecorderSource(c), game / "MAIN.GX");
        t = std::make_unique<TestHost>(game.path(), save.path());
        host().options.runMs = runMs;
    }
    Host& host() { return *t->host; }
    HeadlessPlatform& platform() { return t->platform; }
    // Loads the program and raises the launch flags, without delivering anything.
    void Load() {
        ASSERT_TRUE(LoadProgramImage(host()));
        host().launch.loadStage = 2;
        host().launch.hostReady = true;
    }
    uint32_t Count() { return LoadU32(host().vm.base + host().vm.imageSize); }
    Message Got(uint32_t k) {
        const uint8_t* log = host().vm.base + host().vm.imageSize + 4;
        return {LoadU32(log + 4 * k), LoadU32(log + 1024 + 4 * k), LoadU32(log + 2048 + 4 * k),
                LoadU32(log + 3072 + 4 * k)};
    }
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> codes;
        for (uint32_t k = 0; k < std::min<uint32_t>(Count(), 256); ++k) codes.push_back(Got(k).code);
        return codes;
    }
    uint32_t CountOf(uint32_t code) {
        uint32_t n = 0;
        for (uint32_t c : Codes()) n += c == code;
        return n;
    }

    TempDir game, save;
    std::unique_ptr<TestHost> t;
};

TEST(MsgDelivery, LaunchDeliversStartupThenSizeAndPosition) {
    Recorder r({}, 100);
    r.host().shell.requestedGeometry = {30, 40, 640, 480, false};
    EXPECT_EQ(kExitTimeout, RunGame(r.host()));
    // 1 and 2 at once, the size and position posted after them, the size again at the first
    // main-timer tick, and one tick message after 16 idle ticks (80 ms).
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 9, 8, 9, 11}), r.Codes());
    EXPECT_EQ(640u, r.Got(2).p1);
    EXPECT_EQ(480u, r.Got(2).p2);
    EXPECT_EQ(30u, r.Got(3).p1);
    EXPECT_EQ(40u, r.Got(3).p2);
    EXPECT_EQ(640u, r.Got(4).p1);
    EXPECT_TRUE(r.platform().alerts.empty());
    EXPECT_EQ(CbU32(r.host().vm, cb::kStackTop), CbU32(r.host().vm, cb::kSP)) << "every frame was removed";
}

TEST(MsgDelivery, HaltEndsWithMessage4AndStatus0) {
    for (uint32_t haltOn : {1u, 2u}) {
        Recorder r({.haltOn = haltOn});
        EXPECT_EQ(kExitOk, RunGame(r.host())) << haltOn;
        std::vector<uint32_t> want = haltOn == 1 ? std::vector<uint32_t>{1, 4} : std::vector<uint32_t>{1, 2, 4};
        EXPECT_EQ(want, r.Codes()) << "message " << haltOn;
        EXPECT_EQ(3u, r.host().msg.exitState);
        // Once quitting, nothing but message 4 is delivered.
        EXPECT_EQ(0, GXmsg(r.host(), 12, 0, 0, 0));
        EXPECT_EQ(want.size(), r.Count());
    }
}

// A fatal report ends the program as HALT does, message 4 included, but the process then ends
// with status 1: only a program that ended itself succeeded.
TEST(MsgDelivery, AFatalReportStillDeliversMessage4ThenStatus1) {
    struct Case {
        const char* name;
        const char* fault;
        const char* alert;
    } const cases[] = {
        {"illegal opcode", ".dword 4", "Illegal opcode at 0x"},
        {"access outside the machine", "MOV.d R2, [0xFFFFFFF0]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r({.faultOn = 2, .fault = c.fault});
        EXPECT_EQ(kExitFatal, RunGame(r.host()));
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), r.Codes());
        ASSERT_EQ(r.platform().alerts.size(), 1u);
        EXPECT_EQ(r.platform().alerts[0].rfind(c.alert, 0), 0u) << r.platform().alerts[0];
    }
}

struct QuitCase {
    const char* name;
    uint32_t result;
    bool allowed;
    int status;
};

TEST(MsgDelivery, QuitHandshakeAsksMessage3) {
    const QuitCase kCases[] = {
        {"a nonzero Result allows the quit", 1, true, kExitOk},
        {"Result 0 keeps the program running", 0, false, kExitTimeout},
    };
    for (const QuitCase& c : kCases) {
        Recorder r({.result = c.result});
        int asked = 0;
        bool allowed = false;
        r.platform().feedEvents = [&](Host& h, uint64_t deadline) {
            if (deadline >= 50'000'000 && asked++ == 0) allowed = RequestQuit(h);
        };
        EXPECT_EQ(c.status, RunGame(r.host())) << c.name;
        EXPECT_EQ(c.allowed, allowed) << c.name;
        EXPECT_EQ(1u, r.CountOf(3)) << c.name;
        EXPECT_EQ(0u, r.CountOf(4)) << c.name << ": an allowed quit ends without message 4";
    }
}

TEST(MsgDelivery, AQuitRequestDuringADeliveryWaitsForItsEnd) {
    Recorder r;
    r.Load();
    r.host().msg.inGX = true;
    EXPECT_FALSE(RequestQuit(r.host()));
    EXPECT_EQ(0u, r.Count());
    r.host().msg.inGX = false;
    StartMainTimer(r.host());
    EXPECT_EQ(kExitOk, RunEventLoop(r.host(), 0)) << "the loop asks again once the delivery is over";
    EXPECT_EQ((std::vector<uint32_t>{3}), r.Codes());
}

TEST(MsgDelivery, PostsWaitForTheMainTimerOnlyWhileTheProgramTimerRuns) {
    for (uint32_t timerMs : {0u, 1000u}) {
        Recorder r({.timerMs = timerMs});
        uint32_t before = 0, after = 0;
        bool posted = false;
        r.platform().feedEvents = [&](Host& h, uint64_t deadline) {
            if (posted || deadline < 52'000'000) return;
            posted = true;
            r.platform().SetNanos(52'000'000);  // a key press at 52 ms, between two ticks
            before = r.Count();
            PostMessage(h, 12, 0x41, 0, 0);
            after = r.Count();
        };
        EXPECT_EQ(kExitTimeout, RunGame(r.host()));
        EXPECT_EQ(timerMs == 0 ? before + 1 : before, after) << "timer " << timerMs;
        EXPECT_EQ(1u, r.CountOf(12)) << "timer " << timerMs;
    }
}

struct IdleCase {
    const char* name;
    uint32_t waitingPosts;  // posted at once at 52 ms, each keeping one tick busy
    uint32_t idleTicks, tickMessages;
};

TEST(MsgDelivery, OneTickMessagePer16IdleTicks) {
    // 500 ms: 100 main-timer ticks. The program timer (long enough never to fire) makes posts
    // wait in the queue, so the launch's size and position messages and the first tick's size
    // message keep the first three ticks busy.
    const IdleCase kCases[] = {
        {"only the launch's messages wait", 0, 97, 6},
        {"eight more busy ticks", 8, 89, 5},
    };
    for (const IdleCase& c : kCases) {
        Recorder r({.timerMs = 100000}, 500);
        bool posted = false;
        r.platform().feedEvents = [&](Host& h, uint64_t deadline) {
            if (posted || deadline < 52'000'000) return;
            posted = true;
            for (uint32_t k = 0; k < c.waitingPosts; ++k) PostMessage(h, 12, k, 0, 0);
        };
        EXPECT_EQ(kExitTimeout, RunGame(r.host())) << c.name;
        EXPECT_EQ(c.idleTicks, r.host().msg.idleTicks) << c.name;
        EXPECT_EQ(c.tickMessages, r.CountOf(11)) << c.name;
        EXPECT_EQ(c.waitingPosts, r.CountOf(12)) << c.name;
    }
}

TEST(MsgDelivery, ProgramTimerTicksArriveThroughTheQueue) {
    Recorder r({.timerMs = 10}, 105);
    EXPECT_EQ(kExitTimeout, RunGame(r.host()));
    // Ticks at 10, 20, ... 100 ms, each delivered by the next main-timer tick; no idle tick
    // message, because every other main tick finds a tick waiting.
    EXPECT_EQ(10u, r.CountOf(11));
}

TEST(MsgDelivery, LocksLeftByAHandlerAreReleasedByItsReturn) {
    Recorder r({.lockOn = 8});
    EXPECT_EQ(kExitTimeout, RunGame(r.host()));
    EXPECT_TRUE(r.platform().alerts.empty());
    EXPECT_EQ(kNoRecord, r.host().heap.heads[unsigned(HeapList::Locked)]);
    EXPECT_EQ(HeapList::Used, r.host().heap.records[1].list);
    EXPECT_EQ(0u, r.host().heap.records[1].lockCount);
}

TEST(MsgDelivery, ForceMsgDuringADeliveryIsReportedThenDelivered) {
    Recorder r;
    r.Load();
    r.host().msg.inGX = true;
    EXPECT_EQ(1, ForceMsg(r.host(), 5, 0, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"ForceMsg BAD CALL! cmd=5", "inGX GXmsg"}), r.platform().logLines);
    EXPECT_EQ(std::vector<std::string>{"ForceMsg BAD CALL!"}, r.platform().alerts);
    EXPECT_EQ((std::vector<uint32_t>{5}), r.Codes());
}

// Once the quit sequence has begun (ExitState 3) only message 4 runs: any other delivery is
// refused with result 0 and leaves inGX up, so that nothing else is delivered after it.
TEST(MsgDelivery, OnlyMessage4RunsOnceTheQuitSequenceHasBegun) {
    Recorder r;
    r.Load();
    r.host().msg.exitState = 3;
    EXPECT_EQ(0, GXmsg(r.host(), 12, 0x41, 0, 0));
    EXPECT_EQ(0u, r.Count());
    EXPECT_TRUE(r.host().msg.inGX);
    EXPECT_EQ(CbU32(r.host().vm, cb::kStackTop), CbU32(r.host().vm, cb::kSP)) << "no frame was pushed";
    PostMessage(r.host(), 13, 0x41, 0, 0);
    EXPECT_EQ(0u, r.Count()) << "a post while inGX is up only queues";
    EXPECT_EQ(1, GXmsg(r.host(), 4, 0, 0, 0));
    EXPECT_EQ(std::vector<uint32_t>{4}, r.Codes());
    EXPECT_FALSE(r.host().msg.inGX);
    EXPECT_EQ(3u, r.host().msg.exitState);
    EXPECT_FALSE(r.host().exitRequested) << "ExitState 3 asks for nothing more";
}

TEST(MsgDelivery, NothingIsDeliveredOnceTheProcessIsEnding) {
    Recorder r;
    r.Load();
    RequestExit(r.host(), kExitFatal);
    EXPECT_EQ(0, ForceMsg(r.host(), 3, 0, 0, 0));
    PostMessage(r.host(), 12, 0x41, 0, 0);
    EXPECT_EQ(0u, r.Count());
}

struct StackCase {
    const char* name;
    uint32_t sp;  // 0 means StackLimit + 99
};

TEST(MsgDelivery, NoRoomForAFrameIsOutOfStack) {
    const StackCase kCases[] = {
        {"SP - 100 below StackLimit", 0},
        {"SP so low that SP - 100 wraps", 20},
        {"SP beyond MachineMemory", 0xFFFFFFF0},
    };
    for (const StackCase& c : kCases) {
        Recorder r;
        r.Load();
        Machine& vm = r.host().vm;
        SetCbU32(vm, cb::kSP, c.sp ? c.sp : CbU32(vm, cb::kStackLimit) + 99);
        EXPECT_EQ(0, ForceMsg(r.host(), 1, 0, 0, 0)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"Out of stack"}, r.platform().alerts) << c.name;
        EXPECT_TRUE(r.host().exitRequested) << c.name;
        EXPECT_EQ(kExitFatal, r.host().exitStatus) << c.name;
        EXPECT_EQ(0u, r.Count()) << c.name;
    }
}

}  // namespace
}  // namespace velm::test
