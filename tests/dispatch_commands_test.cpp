// SysDispatch on ParamBlocks written straight into machine memory: decoding of the command word,
// the silent and the reported invalid commands, 32- and 64-bit results, the heap group's lock
// frame, SYS_TIMER, LastMusicName, the refusal of every address outside MachineMemory, and the
// code watch raised by every command that writes into it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "support/heap_fixture.h"
#include "support/svc_machine.h"
#include "sys/dispatch.h"
#include "sys/params.h"
#include "sys/strings.h"
#include "sys/system_commands.h"

namespace velm::test {
namespace {

// Places a command word and its arguments in machine memory, points R15 at them, runs SysDispatch
// and looks at R14, the alerts and the host's state. Most tests do this through DispatchFixture,
// which seeds PC and R14 with known values so that an alert's address and an untouched result can
// be recognised. The code watch test uses SvcMachine instead, since its commands need files,
// profiles and buffers prepared first. Tests with a table build a new machine for each case, while
// the others run several commands in order on one machine, where later steps rely on earlier ones.
constexpr VmAddr kBlock = 2048;  // the ParamBlock
// Lies 1024 bytes above the block, so a text and the few argument words used here do not overlap.
constexpr VmAddr kText = 3072;   // strings for the commands
// Appears in the expected alerts as 0x00001234.
constexpr VmAddr kSysPC = 0x1234;
// The halves differ, so a test can tell a 32-bit result, which leaves 0xAAAAAAAA on top, from a
// 64-bit one and from none at all.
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
        // Words that would fall outside memory are skipped, so a block near the end tests the
        // dispatcher and not the fixture's own writes.
        if (GuestRangeOk(vm, block, 4)) StoreU32(vm.base + block, word);
        VmAddr at = block + 4;
        for (uint32_t a : args) {
            if (GuestRangeOk(vm, at, 4)) StoreU32(vm.base + at, a);
            at += 4;
        }
        SysDispatch(host());
    }
    // There is a single text slot: each call overwrites the previous string, so a command must run
    // before the next text is made.
    VmAddr Text(const char* s) {
        std::memcpy(host().vm.base + kText, s, std::strlen(s) + 1);
        return kText;
    }
    // All 64 bits; tests of 32-bit results narrow it themselves.
    uint64_t R14() { return Reg(host().vm, 14); }
    const std::vector<std::string>& Alerts() { return platform().alerts; }
};

struct SilentCase {
    const char* name;
    // Group in the bits from 8 up, command in the low 8: 0x01C8 is group 1, command 200.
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
    // Groups 10, 256 and 266. The last two show that the group is not cut to 8 bits: 256 would
    // become 0, the file group, and pass for a real command.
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
    // The handle is also the index of the block's record, which the checks below use.
    uint32_t h = uint32_t(f.R14());
    EXPECT_EQ(0xAAAAAAAAu, f.R14() >> 32) << "a 32-bit result keeps the high half of R14";
    EXPECT_EQ(HeapList::Used, host.heap.records[h].list);

    // A known SP makes the lock frame visible: the record keeps 7000 + 20 = 7020 as lockSP, while
    // SP itself must read 7000 again afterwards.
    SetCbU32(host.vm, cb::kSP, 7000);
    f.Sys(0x0902, {h});  // LockHeap
    EXPECT_EQ(7000u, CbU32(host.vm, cb::kSP)) << "SP is back after the call";
    EXPECT_EQ(7020u, host.heap.records[h].lockSP);
    EXPECT_EQ(host.heap.records[h].address, uint32_t(f.R14()));
    f.Sys(0x0903, {h});  // UnlockHeap
    // Unlocking puts the block back on the Used list; it is not freed until the 0x0901 call below.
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
    // Ignored, because the timer is already running with 100 ms. Only after the stop with 0 does a
    // start with 20 take effect.
    f.Sys(0x0200, {20});
    EXPECT_TRUE(host.timers.programTimer);
    EXPECT_EQ(100'000'000u, host.timers.programIntervalNanos) << "a second start keeps the first interval";
    f.Sys(0x0200, {0});
    EXPECT_FALSE(host.timers.programTimer);
    f.Sys(0x0200, {20});
    EXPECT_EQ(20'000'000u, host.timers.programIntervalNanos);
    // Moves the clock on by 5000 seconds, so the tick count compared below is far from zero.
    f.platform().AdvanceNanos(5'000'000'000'000ull);
    f.Sys(0x0201);  // SYS_TICKS
    EXPECT_EQ(uint32_t(MillisecondClock(host)), uint32_t(f.R14()));
    EXPECT_EQ(0xAAAAAAAAu, f.R14() >> 32);
}

TEST(DispatchCommands, MusicNameIsKeptForPlayAgain) {
    DispatchFixture f;
    Host& host = f.host();
    // 0xFFFFFFFE and 0xFFFFFFFF are special values and not addresses: neither raises an alert or
    // changes the kept name, which is still empty at this point.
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
    // Not being kept does not stop a name from being played: the overlong one was the last
    // started, and music still counts as on until SYS_MUSICSTOP.
    EXPECT_EQ(1u, uint32_t(f.R14())) << "a piece that cannot be read still plays for its one beat";
    f.Sys(0x0602);  // SYS_MUSICSTOP
    f.Sys(0x0603);
    EXPECT_EQ(0u, uint32_t(f.R14()));
    EXPECT_TRUE(f.Alerts().empty());
}

// LastWord is size - 4, where the command word fits but the first argument would start at size.
// Outside is size - 2, where the command word itself crosses the end.
enum class BlockAt { Inside, LastWord, Outside };  // where R15 points

struct BadAddressCase {
    const char* name;
    uint32_t word;
    std::vector<uint32_t> args;
    BlockAt block;
    // The whole message, including the command's name, so a case also proves which command refused
    // the address.
    const char* alert;
};

TEST(DispatchCommands, AddressesOutsideMemoryAreRefusedAndReported) {
    // Used just to learn the memory size the table needs; every case then runs on a fixture of its
    // own.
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
        // Non-zero bytes up to the very end, so the name at size - 3 has no NUL before memory
        // stops. It must come before the stores below, since a block at the last word replaces
        // these bytes.
        std::memset(vm.base + size - 4, 'x', 4);
        VmAddr block = c.block == BlockAt::Inside ? kBlock : c.block == BlockAt::LastWord ? size - 4 : size - 2;
        SetReg(vm, 15, block);
        // With the block outside, even storing the command word would write past the end of
        // memory.
        if (c.block != BlockAt::Outside) StoreU32(vm.base + block, c.word);
        // These stores are not range-checked, so cases whose block is LastWord or Outside must
        // have an empty argument list.
        for (size_t k = 0; k < c.args.size(); ++k) StoreU32(vm.base + block + 4 + 4 * k, c.args[k]);
        SysDispatch(f.host());
        EXPECT_EQ(std::vector<std::string>{c.alert}, f.Alerts()) << c.name;
        // A refused command must leave nothing half done: R14 keeps its seed, no timer runs and no
        // heap block is in use.
        EXPECT_EQ(kR14Before, f.R14()) << c.name;
        EXPECT_FALSE(f.host().timers.programTimer) << c.name;
        EXPECT_EQ(0u, f.List(HeapList::Used).size()) << c.name;
    }
}

// Every command that writes into the program's memory passes the code watch over what it
// writes: with translated code said to lie exactly over the output buffer, the mark is raised.
// (Compiled code that hands a system call to the interpreter is compared with its copy after
// the call only when the mark is up.) Strings and the ParamBlock lie outside the watched span,
// so only the command's own write can raise it.
TEST(DispatchCommands, CommandsWritingMemoryRaiseTheCodeWatch) {
    // Must cover the furthest output used below, a 32-bit word at offset 204, which ends at 208.
    constexpr uint32_t kRoom = 256;
    using Args = std::function<std::vector<uint32_t>(SvcMachine&, VmAddr buf)>;
    struct Case {
        const char* name;
        uint32_t word;  // group << 8 | command
        // Prepares the machine and returns the argument words. It runs before the watch is set, so
        // its own writes do not count.
        Args args;
        bool changes = true;  // the buffer's bytes change (some commands store back what they read)
    };
    // Two files in the resources folder, the first open for reading; returns its handle.
    auto open = [](SvcMachine& t) {
        // Two files, so that a search for * still has a second match for SYS_FINDNEXT. The 8 bytes
        // are what SYS_FREAD asks for.
        WriteFile(t.game / "data.bin", "abcdefgh");
        WriteFile(t.game / "more.bin", "");
        t.Call(SysFileGroup, 0, 0, {t.Str("data.bin"), kOpenModeRead});
        return t.R14();
    };
    // A profile loaded and its key "level" found; returns `words`.
    auto profile = [](SvcMachine& t, std::vector<uint32_t> words) {
        // The second section gives SYS_PROFNEXTSECTION something to move on to.
        WriteFile(t.game / "p.ini", "[0x00000000=MAIN]\nname=Ada\nlevel= 3\n[0x00000000=OPTIONS]\nsound=on\n");
        t.Call(SysProfileGroup, 8, 0, {t.Str("p.ini")});
        t.Call(SysProfileGroup, 8, 4, {t.Str("level")});
        return words;
    };
    const Case cases[] = {
        {"SYS_FREAD", 0x002, [&](SvcMachine& t, VmAddr b) { return std::vector<uint32_t>{open(t), b, 8}; }},
        {"SYS_FINDFIRST", 0x00B, [&](SvcMachine& t, VmAddr b) {
             open(t);
             return std::vector<uint32_t>{t.Str("*"), b, b + 200, b + 204};
         }},
        {"SYS_FINDNEXT", 0x00C, [&](SvcMachine& t, VmAddr b) {
             open(t);
             // The first search writes to another buffer, leaving the watched one to SYS_FINDNEXT
             // alone.
             t.Call(SysFileGroup, 0, 11, {t.Str("*"), t.Buf(64), 0, 0});
             return std::vector<uint32_t>{b, b + 200, b + 204};
         }},
        {"SYS_DATETIME", 0x202, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_PRTFMT", 0x300, [](SvcMachine& t, VmAddr b) {
             t.m().base[b] = 0;
             return std::vector<uint32_t>{b, t.Str("%d"), kPrtfmtSize32, 42};
         }},
        {"SYS_STRCPY", 0x301, [](SvcMachine& t, VmAddr b) { return std::vector<uint32_t>{b, t.Str("text")}; }},
        {"SYS_STRCAT", 0x302, [](SvcMachine& t, VmAddr b) {
             // The buffer is filled with 0xAA and has no NUL, so it is first made an empty string
             // to append to.
             t.m().base[b] = 0;
             return std::vector<uint32_t>{b, t.Str("text")};
         }},
        {"SYS_STRUPR", 0x305, [](SvcMachine& t, VmAddr b) {
             // Length 4 takes the NUL along, which ends the string inside the 0xAA filling.
             t.Put(b, std::string("abc", 4));
             return std::vector<uint32_t>{b};
         }},
        {"SYS_MEMCPY", 0x30A, [](SvcMachine& t, VmAddr b) { return std::vector<uint32_t>{b, t.Str("text"), 4}; }},
        {"SYS_MEMMOVE", 0x30B, [](SvcMachine& t, VmAddr b) { return std::vector<uint32_t>{b, t.Str("text"), 4}; }},
        {"SYS_MEMSET", 0x30C, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b, 0x55, 16}; }},
        {"SYS_BMINFO", 0x50C, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{0, b}; }},
        {"SYS_SETCLIP", 0x50D, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{0, 0, 0, 1, 1, b}; }},
        {"GetEOL", 0x701, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b, 16}; }},
        {"SYS_PEEKKEY", 0x703, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }, false},
        {"SYS_TAKEMOVE", 0x704, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }, false},
        {"SYS_CLIPGET", 0x705, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b, 64}; }},
        {"SYS_GETWINDOW", 0x708, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }, false},
        {"SYS_SAVEDIR", 0x70C, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_APPDIR", 0x70D, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_VERSION", 0x70E, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_CMDKEY", 0x70F, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_PATHSEP", 0x714, [](SvcMachine&, VmAddr b) { return std::vector<uint32_t>{b}; }},
        {"SYS_PROFGETNUM", 0x805, [&](SvcMachine& t, VmAddr b) { return profile(t, {b}); }},
        {"SYS_PROFGETSTR", 0x806, [&](SvcMachine& t, VmAddr b) { return profile(t, {b, 64}); }},
        {"SYS_PROFNEXTSECTION", 0x80B, [&](SvcMachine& t, VmAddr b) { return profile(t, {b, 64}); }},
        {"SYS_PROFNEXTLINE", 0x810, [&](SvcMachine& t, VmAddr b) { return profile(t, {b, 64}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SvcMachine t;
        const VmAddr buf = t.Buf(kRoom, 0xAA);
        const std::vector<uint32_t> words = c.args(t, buf);
        // Taken after the preparation, which may itself have changed the buffer, so any later
        // difference is the command's work.
        const std::string before = t.Bytes(buf, kRoom);
        *t.m().codeWatch() = CodeWatch{buf, buf + kRoom, 0};
        // The function ignores the group and address it is handed and enters through SysDispatch,
        // so the decoding is tested too: 0x30A is split into group 3 and command 10.
        t.Call([](Host& host, uint32_t, VmAddr) { SysDispatch(host); }, c.word >> 8, c.word & 255, words);
        // The message is evaluated only on failure, when there is at least one alert for front to
        // return.
        EXPECT_TRUE(t.alerts().empty()) << t.alerts().front();
        if (c.changes) EXPECT_NE(t.Bytes(buf, kRoom), before) << "the command wrote nothing";
        // The mark started at 0. This is checked even when changes is false, because storing
        // identical bytes is still a write.
        EXPECT_EQ(t.m().codeWatch()->written, 1u);
    }
}

TEST(DispatchCommands, ArgumentHelpers) {
    DispatchFixture f;
    Host& host = f.host();
    const uint32_t size = host.vm.size;
    StoreU32(host.vm.base + kBlock + 4, 0x11111111);
    StoreU32(host.vm.base + kBlock + 8, 0x22222222);
    CommandArgs a(host, kBlock + 4, "SYS_TEST");
    // Arguments are numbered from 1, and the first word is the low half.
    EXPECT_EQ(0x2222222211111111ull, a.Word64(1));
    // A zero address with allowNone means that the output is not wanted: the pointer is null but
    // ok stays true, so a null alone does not signal an error.
    EXPECT_EQ(nullptr, a.OutWord(0, /*allowNone*/ true));
    EXPECT_TRUE(a.ok());
    // Four bytes from size - 3 end one past memory. The failure is remembered in ok, whereas the
    // same length from size - 4 ends exactly at size and is accepted below.
    EXPECT_EQ(nullptr, a.Buffer(size - 3, 4));
    EXPECT_FALSE(a.ok());
    EXPECT_NE(nullptr, GuestBuffer(host, size - 4, 4));
    // In 32 bits 0xFFFFFFFF + 2 would be 1 and look like a valid end.
    EXPECT_EQ(nullptr, GuestBuffer(host, 0xFFFFFFFF, 2)) << "the extent is computed without wrapping";
    // Replaces both halves of R14, unlike a 32-bit result.
    SetResult64(host, 0x0102030405060708ull);
    EXPECT_EQ(0x0102030405060708ull, f.R14());
}

}  // namespace
}  // namespace velm::test
