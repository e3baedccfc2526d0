// SysDispatch on ParamBlocks written straight into machine memory: decoding of the command word,
// the silent and the reported invalid commands, 32- and 64-bit results, the heap group's lock
// frame, SYS_TIMER, LastMusicName, and the refusal of every address outside MachineMemory.
#include <gtest/gtest.h>

#include <cstring>

#include "support/heap_fixture.h"
#include "sys/dispatch.h"
#include "sys/params.h"
#include "sys/system_commands.h"

namespace velm::test {
namespace {

constexpr VmAddr kBlock = 2048;  // the ParamBlock
constexpr VmAddr kText = 3072;   // strings for the commands
constexpr VmAddr kSysPC = 0x1234;
constexpr uint64_t kR14Before = 0xAAAAAAAABBBBBBBBull;

struct DispatchFixture : HeapFixture {
    DispatchFixture() {
        SetCbU32(host().vm, cb::kPC, kSysPC);
        SetReg(host().vm, 14, kR14Before);
    }
    // Writes the ParamBlock (command word, then the argument words) and executes SYS.
    void Sys(uint32_t word, std::initializer_list<uint32_t> args = {}, VmAddr block = kBlock) {
        Machine& vm = host().vm;
        SetReg(vm, 15, block);
        if (GuestRangeOk(vm, block, 4)) StoreU32(vm.base + block, word);
        VmAddr at = block + 4;
        for (uint32_t a : args) {
            if (GuestRangeOk(vm, at, 4)) StoreU32(vm.base + at, a);
            at += 4;
        }
        SysDispatch(host());
    }
    VmAddr Text(const char* s) {
        std::memcpy(host().vm.base + kText, s, std::strlen(s) + 1);
        return kText;
    }
    uint64_t R14() { return Reg(host().vm, 14); }
    const std::vector<std::string>& Alerts() { return platform().alerts; }
};

struct SilentCase {
    const char* name;
    uint32_t word;
};

TEST(DispatchCommands, InvalidCommandsOfTheQuietGroupsDoNothing) {
    const SilentCase kCases[] = {
        {"group 1", 0x0100}, {"group 1 command 200", 0x01C8}, {"group 4", 0x0407},
        {"time command 3", 0x0203}, {"audio command 9", 0x0609}, {"heap command 5", 0x0905},
    };
    for (const SilentCase& c : kCases) {
        DispatchFixture f;
        f.Sys(c.word, {1, 2, 3});
        EXPECT_TRUE(f.Alerts().empty()) << c.name;
        EXPECT_EQ(kR14Before, f.R14()) << c.name;
    }
}

TEST(DispatchCommands, GroupsAbove9AreReported) {
    for (uint32_t word : {0x00000A00u, 0x00010000u, 0x0000010Au << 8}) {
        DispatchFixture f;
        f.Sys(word);
        EXPECT_EQ(std::vector<std::string>{"Unknown SYS command at 0x00001234. Ack!"}, f.Alerts()) << word;
        EXPECT_EQ(kR14Before, f.R14());
    }
}

TEST(DispatchCommands, HeapGroupResultsAndTheLockFrame) {
    DispatchFixture f;
    Host& host = f.host();
    f.Sys(0x0900, {100});  // AllocHeap(100)
    uint32_t h = uint32_t(f.R14());
    EXPECT_EQ(0xAAAAAAAAu, f.R14() >> 32) << "a 32-bit result keeps the high half of R14";
    EXPECT_EQ(HeapList::Used, host.heap.records[h].list);

    SetCbU32(host.vm, cb::kSP, 7000);
    f.Sys(0x0902, {h});  // LockHeap
    EXPECT_EQ(7000u, CbU32(host.vm, cb::kSP)) << "SP is back after the call";
    EXPECT_EQ(7020u, host.heap.records[h].lockSP);
    EXPECT_EQ(host.heap.records[h].address, uint32_t(f.R14()));
    f.Sys(0x0903, {h});  // UnlockHeap
    EXPECT_EQ(HeapList::Used, host.heap.records[h].list);
    f.Sys(0x0904, {h});  // GetHeapAdr
    EXPECT_EQ(host.heap.records[h].address, uint32_t(f.R14()));
    f.Sys(0x0901, {h});  // FreeHeap
    EXPECT_EQ(HeapList::Freed, host.heap.records[h].list);
    EXPECT_TRUE(f.Alerts().empty());
}

TEST(DispatchCommands, TimerStartsOnceAndStopsOnZero) {
    DispatchFixture f;
    Host& host = f.host();
    f.Sys(0x0200, {100});
    f.Sys(0x0200, {20});
    EXPECT_TRUE(host.timers.programTimer);
    EXPECT_EQ(100'000'000u, host.timers.programIntervalNanos) << "a second start keeps the first interval";
    f.Sys(0x0200, {0});
    EXPECT_FALSE(host.timers.programTimer);
    f.Sys(0x0200, {20});
    EXPECT_EQ(20'000'000u, host.timers.programIntervalNanos);
    f.platform().AdvanceNanos(5'000'000'000'000ull);
    f.Sys(0x0201);  // SYS_TICKS
    EXPECT_EQ(uint32_t(MillisecondClock(host)), uint32_t(f.R14()));
    EXPECT_EQ(0xAAAAAAAAu, f.R14() >> 32);
}

TEST(DispatchCommands, MusicNameIsKeptForPlayAgain) {
    DispatchFixture f;
    Host& host = f.host();
    f.Sys(0x0601, {0xFFFFFFFE});
    EXPECT_STREQ("", host.audio.lastMusicName);
    f.Sys(0x0601, {f.Text("MUSIC/theme.mid")});
    EXPECT_STREQ("MUSIC/theme.mid", host.audio.lastMusicName);
    f.Sys(0x0601, {0xFFFFFFFE});
    f.Sys(0x0601, {0xFFFFFFFF});
    EXPECT_STREQ("MUSIC/theme.mid", host.audio.lastMusicName);
    std::string longName(kMusicNameSize, 'x');  // with its NUL one byte too long
    f.Sys(0x0601, {f.Text(longName.c_str())});
    EXPECT_STREQ("MUSIC/theme.mid", host.audio.lastMusicName) << "a name that does not fit is not kept";
    f.Sys(0x0603);  // SYS_MUSICON
    EXPECT_EQ(1u, uint32_t(f.R14())) << "a piece that cannot be read still plays for its one beat";
    f.Sys(0x0602);  // SYS_MUSICSTOP
    f.Sys(0x0603);
    EXPECT_EQ(0u, uint32_t(f.R14()));
    EXPECT_TRUE(f.Alerts().empty());
}

enum class BlockAt { Inside, LastWord, Outside };  // where R15 points

struct BadAddressCase {
    const char* name;
    uint32_t word;
    std::vector<uint32_t> args;
    BlockAt block;
    const char* alert;
};

TEST(DispatchCommands, AddressesOutsideMemoryAreRefusedAndReported) {
    DispatchFixture probe;
    const uint32_t size = probe.host().vm.size;
    const BadAddressCase kCases[] = {
        {"R15 outside", 0, {}, BlockAt::Outside, "Bad address in SYS at 0x00001234. Ack!"},
        {"heap argument past the end", 0x0900, {}, BlockAt::LastWord, "Bad address in AllocHeap at 0x00001234. Ack!"},
        {"timer argument past the end", 0x0200, {}, BlockAt::LastWord, "Bad address in SYS_TIMER at 0x00001234. Ack!"},
        {"sound name outside", 0x0600, {0xFFFFFF00}, BlockAt::Inside, "Bad address in SYS_SOUND at 0x00001234. Ack!"},
        {"sound name without its NUL", 0x0604, {size - 3}, BlockAt::Inside,
         "Bad address in SYS_SOUNDLEN at 0x00001234. Ack!"},
        {"music name outside", 0x0601, {size}, BlockAt::Inside, "Bad address in SYS_MUSIC at 0x00001234. Ack!"},
        {"date buffer across the end", 0x0202, {size - 19}, BlockAt::Inside,
         "Bad address in SYS_DATETIME at 0x00001234. Ack!"},
    };
    for (const BadAddressCase& c : kCases) {
        DispatchFixture f;
        Machine& vm = f.host().vm;
        std::memset(vm.base + size - 4, 'x', 4);
        VmAddr block = c.block == BlockAt::Inside ? kBlock : c.block == BlockAt::LastWord ? size - 4 : size - 2;
        SetReg(vm, 15, block);
        if (c.block != BlockAt::Outside) StoreU32(vm.base + block, c.word);
        for (size_t k = 0; k < c.args.size(); ++k) StoreU32(vm.base + block + 4 + 4 * k, c.args[k]);
        SysDispatch(f.host());
        EXPECT_EQ(std::vector<std::string>{c.alert}, f.Alerts()) << c.name;
        EXPECT_EQ(kR14Before, f.R14()) << c.name;
        EXPECT_FALSE(f.host().timers.programTimer) << c.name;
        EXPECT_EQ(0u, f.List(HeapList::Used).size()) << c.name;
    }
}

TEST(DispatchCommands, ArgumentHelpers) {
    DispatchFixture f;
    Host& host = f.host();
    const uint32_t size = host.vm.size;
    StoreU32(host.vm.base + kBlock + 4, 0x11111111);
    StoreU32(host.vm.base + kBlock + 8, 0x22222222);
    CommandArgs a(host, kBlock + 4, "SYS_TEST");
    EXPECT_EQ(0x2222222211111111ull, a.Word64(1));
    EXPECT_EQ(nullptr, a.OutWord(0, /*allowNone*/ true));
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(nullptr, a.Buffer(size - 3, 4));
    EXPECT_FALSE(a.ok());
    EXPECT_NE(nullptr, GuestBuffer(host, size - 4, 4));
    EXPECT_EQ(nullptr, GuestBuffer(host, 0xFFFFFFFF, 2)) << "the extent is computed without wrapping";
    SetResult64(host, 0x0102030405060708ull);
    EXPECT_EQ(0x0102030405060708ull, f.R14());
}

}  // namespace
}  // namespace velm::test
