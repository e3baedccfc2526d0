// The system commands of group 7 and the clock and date of group 2, run through their group
// handlers on a ParamBlock in machine memory: what each writes, returns and reports.
#include <gtest/gtest.h>

#include <cstring>

#include "host/view.h"
#include "inp_support.h"
#include "msg/delivery.h"
#include "sys/dispatch.h"
#include "sys/system_commands.h"

namespace velm {
namespace {

// The three areas lie 0x1000 bytes apart inside the 64 KiB of machine memory. The longest text
// used, a title of 4000 bytes plus its NUL, still fits in its own area.
constexpr VmAddr kBlock = 0x1000;   // the ParamBlock
constexpr VmAddr kBuffer = 0x2000;  // a buffer for the command's text
constexpr VmAddr kText = 0x3000;    // a string argument
// R14 holds this value before each command run. A command without a result must leave it whole,
// and one with a 32-bit result must leave the upper half, 0xDEADBEEF.
constexpr uint64_t kUntouched = 0xDEADBEEFCAFEF00Dull;

// The inherited constructor lets a test pass its own platform. The host then uses that one, and
// the `platform` member of this struct is not connected to it.
struct CommandHost : test::InputHost {
    using InputHost::InputHost;

    // Runs group 7 command `cmd` with the words w1, w2, ...; returns R14.
    uint64_t Run(uint32_t cmd, std::vector<uint32_t> words) {
        // The block starts with group and command in one word, 0x714 for command 20, and the
        // argument words follow it. The handler is called directly with the command number and the
        // address of the first argument, so this test path does not go through SysDispatch.
        StoreU32(Mem(kBlock), 7u << 8 | cmd);
        for (size_t k = 0; k < words.size(); ++k) StoreU32(Mem(kBlock + 4 + 4 * uint32_t(k)), words[k]);
        SetCbU64(host.vm, cb::kR14, kUntouched);
        SysSystemGroup(host, cmd, kBlock + 4);
        return CbU64(host.vm, cb::kR14);
    }
    // Copies the NUL as well. There is no bounds check, so the caller must choose an address with
    // room for the text.
    void PutText(VmAddr at, const std::string& s) { std::memcpy(Mem(at), s.c_str(), s.size() + 1); }
    // Reads up to the first NUL, so a buffer filled with 0xAA or '*' must have received one before
    // this is called.
    std::string TextAt(VmAddr at) { return reinterpret_cast<const char*>(Mem(at)); }
};

// Returns whatever date the test stored in `now`, so the format can be checked against dates that
// the virtual calendar would not reach, such as the year 987.
class FixedDatePlatform : public HeadlessPlatform {
public:
    FixedDatePlatform() : HeadlessPlatform(HeadlessOptions{}, nullptr) { echo = false; }
    LocalDateTime LocalTime() override { return now; }
    LocalDateTime now;
};

TEST(SystemCommands, DateTimeIsLocalTimeInItsFixedFormat) {
    struct Case {
        LocalDateTime t;
        const char* text;
    } const cases[] = {
        {{2024, 3, 5, 15, 30, 0}, "2024-03-05 15:30:00"},
        {{1999, 12, 31, 23, 59, 59}, "1999-12-31 23:59:59"},
        {{987, 1, 2, 3, 4, 5}, "0987-01-02 03:04:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FixedDatePlatform platform;
        platform.now = c.t;
        // The platform is declared before the host that uses it and is therefore destroyed after
        // it.
        CommandHost h(&platform);
        std::memset(h.Mem(kBuffer), 0xAA, 32);
        DateTimeString(h.host, kBuffer);
        // The text has 19 characters, so comparing 20 bytes takes in the NUL. Year 987 comes out
        // as "0987", keeping the length fixed.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h.Mem(kBuffer)), 20), std::string(c.text, 20));
        EXPECT_EQ(h.Mem(kBuffer)[20], 0xAA) << "exactly 20 bytes";
    }
    // A buffer reaching past the end of machine memory is left alone.
    FixedDatePlatform platform;
    CommandHost h(&platform);
    // The buffer starts 19 bytes before the end of memory and the text needs 20. The 19 that would
    // fit must not be written either.
    std::memset(h.Mem(test::kMemoryBytes - 19), 0xAA, 19);
    DateTimeString(h.host, test::kMemoryBytes - 19);
    EXPECT_EQ(h.Mem(test::kMemoryBytes - 19)[0], 0xAA);
}

// The headless calendar starts at 2000-01-01 00:00:00 and runs with the virtual clock, across
// days, months and leap years, so a long run's date never goes back.
TEST(SystemCommands, HeadlessDateRunsWithTheVirtualClock) {
    // Day 0 is a Saturday, weekday 6, and Sunday is 0. 59 days later comes February 29, since
    // January has 31 days and 28 more follow; 59 mod 7 is 3, which makes it weekday 2. The extra
    // 3723 seconds are 1 h 2 min 3 s. The last row passes the 366 days of 2000 and three years of
    // 365 to reach the next leap day.
    constexpr uint64_t kDay = 86'400;
    struct Case {
        uint64_t seconds;
        const char* text;
        int weekday;
    } const cases[] = {
        {0, "2000-01-01 00:00:00", 6},
        {kDay - 1, "2000-01-01 23:59:59", 6},
        {kDay, "2000-01-02 00:00:00", 0},
        {59 * kDay + 3723, "2000-02-29 01:02:03", 2},
        {366 * kDay, "2001-01-01 00:00:00", 1},
        {(366 + 365 + 365 + 365) * kDay + 59 * kDay, "2004-02-29 00:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CommandHost h;
        // The clock is set directly. The largest case is 1520 days, about 1.3e17 ns, which fits
        // easily in 64 bits.
        h.platform.SetNanos(c.seconds * 1'000'000'000ull);
        DateTimeString(h.host, kBuffer);
        EXPECT_EQ(h.TextAt(kBuffer), c.text);
        EXPECT_EQ(h.platform.LocalTime().weekday, c.weekday);
    }
}

// Unlike the other tests this one goes through SysDispatch, which finds the block by the address
// in register 15. The block and the register are set once and serve every pass of the loop.
// Nanoseconds are cut down to whole milliseconds, so 999'999 gives 0, and at 2^32 ms the count
// starts again: 5 ms later it reads 5.
TEST(SystemCommands, TicksAreTheMonotonicMillisecondsLow32Bits) {
    CommandHost h;
    StoreU32(h.Mem(kBlock), 2u << 8 | 1);  // group 2, SYS_TICKS
    SetReg(h.host.vm, 15, kBlock);
    struct Case {
        uint64_t nanos;
        uint32_t ticks;
    } const cases[] = {{0, 0}, {999'999, 0}, {1'000'000'000, 1000}, {(uint64_t(1) << 32) * 1'000'000 + 5'000'000, 5}};
    for (const Case& c : cases) {
        h.platform.SetNanos(c.nanos);
        SysDispatch(h.host);
        EXPECT_EQ(CbU32(h.host.vm, cb::kR14), c.ticks) << c.nanos;
    }
}

// The three bytes are 13, 10 and the NUL, so size 3 is the smallest that works. The size is
// signed: -1 arrives as 0xFFFFFFFF and must be refused, not read as a huge buffer.
TEST(SystemCommands, GetEOLWritesCrLfOnlyWhenThereIsRoomForItsNul) {
    struct Case {
        int32_t size;
        bool written;
    } const cases[] = {{3, true}, {100, true}, {2, false}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CommandHost h;
        std::memset(h.Mem(kBuffer), 0xAA, 8);
        // The result is 2, the length of the line break, even when the buffer was too small and
        // nothing was written. A program cannot tell the two apart by the return value.
        EXPECT_EQ(uint32_t(h.Run(1, {kBuffer, uint32_t(c.size)})), 2u);
        const uint8_t* b = h.Mem(kBuffer);
        if (c.written) {
            EXPECT_TRUE(b[0] == 13 && b[1] == 10 && b[2] == 0 && b[3] == 0xAA);
            EXPECT_TRUE(h.platform.alerts.empty());
        } else {
            EXPECT_EQ(b[0], 0xAA);
            EXPECT_EQ(h.platform.alerts, std::vector<std::string>{"GetEOL: buffer too small"});
        }
    }
}

// 511 bytes is the longest title shown, 512 with its NUL. A longer one is replaced as a whole by
// the message, not cut short.
TEST(SystemCommands, TitleLongerThan511BytesBecomesTitleTooLong) {
    struct Case {
        size_t length;
        bool shown;
    } const cases[] = {{0, true}, {511, true}, {512, false}, {4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CommandHost h;
        std::string title(c.length, 't');
        h.PutText(kText, title);
        h.Run(11, {kText});
        RunViewTasks(h.host);  // the main loop shows the title
        EXPECT_EQ(h.platform.windowTitle, c.shown ? title : "Title too long");
        // The stored title must match the shown one, so for a long title the buffer holds the
        // replacement text as well.
        EXPECT_EQ(std::string(h.host.sysCommands.titleBuffer), h.platform.windowTitle);
    }
}

TEST(SystemCommands, VersionReportsThePlatformGamesWereWrittenFor) {
    EXPECT_EQ(VersionText({14, 5, 0}), "VELM 6.2 - Mac OS X 14.5.0");
    // The minor version is the top byte, the major version the next, and the low half is 1: for
    // 14.5.0 that is 05, 0E, 0001. The 6.1.0 line shows that the order is not an accident of one
    // version.
    EXPECT_EQ(PackedVersionWord({14, 5, 0}), 0x050E0001u);
    EXPECT_EQ(PackedVersionWord({6, 1, 0}), 0x01060001u);

    // Whatever this machine runs, the command reports the one fixed release.
    CommandHost h;
    uint32_t word = uint32_t(h.Run(14, {kBuffer}));
    EXPECT_EQ(h.TextAt(kBuffer), "VELM 6.2 - Mac OS X 14.5.0");
    EXPECT_EQ(word, 0x050E0001u);
}

// The bits set below add up to 0x8027: left 0x01, right 0x02, Shift 0x04, button 3 0x20 and Option
// 0x8000. The command returns them ANDed with the mask, so asking for Command, which is not set,
// gives 0, and Option with Shift gives 0x8004.
TEST(SystemCommands, InputStateIsMasked) {
    struct Case {
        uint32_t mask, result;
    } const cases[] = {{0, 0}, {0xFFFFFFFF, 0x8027}, {kInputCommand, 0}, {kInputOption | kInputShift, 0x8004}};
    CommandHost h;
    h.host.input.bits = kInputLeftButton | kInputRightButton | kInputShift | kInputButton3 | kInputOption;
    for (const Case& c : cases) {
        uint64_t r14 = h.Run(19, {c.mask});
        EXPECT_EQ(uint32_t(r14), c.result) << c.mask;
        EXPECT_EQ(r14 >> 32, kUntouched >> 32) << "a 32-bit result leaves R14's high half";
    }
}

// The folders are set by hand on the host, and the commands must copy them out unchanged. These
// commands give no result, so R14 must come back untouched.
TEST(SystemCommands, FixedTextsAndFolders) {
    CommandHost h;
    h.host.folders.saveFolder = "/home/p/.local/share/Brindlemoor/Game/";
    h.host.folders.bundlePath = "/games/Game.app";
    struct Case {
        uint32_t cmd;
        std::string text;
    } const cases[] = {
        {12, "/home/p/.local/share/Brindlemoor/Game/"},  // SYS_SAVEDIR, with its final "/"
        {13, "/games/Game.app"},                          // SYS_APPDIR
        {15, "Cmd"},                                      // SYS_CMDKEY: 4 bytes with its NUL
        {20, "/"},                                        // SYS_PATHSEP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        std::memset(h.Mem(kBuffer), 0xAA, 64);
        EXPECT_EQ(h.Run(c.cmd, {kBuffer}), kUntouched);
        EXPECT_EQ(h.TextAt(kBuffer), c.text);
        // The byte after the NUL still has the fill value. For "Cmd" that is byte 4, so a longer
        // write into a program's 4-byte buffer would be caught here.
        EXPECT_EQ(h.Mem(kBuffer)[c.text.size() + 1], 0xAA) << "the text and its NUL, nothing more";
    }
}

// The command is run twice because Run itself writes the block into memory. The second run writes
// the same bytes again, so a difference between the two copies could come only from the command.
TEST(SystemCommands, Reserved7DoesNothing) {
    CommandHost h;
    h.Run(7, {0xFFFFFFFF});  // the ParamBlock in place
    std::vector<uint8_t> before(h.Mem(0), h.Mem(0) + test::kMemoryBytes);
    EXPECT_EQ(h.Run(7, {0xFFFFFFFF}), kUntouched);
    std::vector<uint8_t> after(h.Mem(0), h.Mem(0) + test::kMemoryBytes);
    EXPECT_TRUE(before == after);
    EXPECT_TRUE(h.platform.alerts.empty());
}

// The text may take up to size - 2 bytes: size 7 holds all five of "hello" and size 4 holds two.
// With "h\xC3\xA9llo" and size 4, the second byte would be half a character, so only "h" is
// delivered. An empty clipboard writes its NUL even with size 0.
TEST(SystemCommands, ClipboardText) {
    struct Case {
        const char* what;
        std::string clipboard;
        int32_t size;
        std::string delivered;  // "*" for nothing written
    } const cases[] = {
        {"fits", "hello", 7, "hello"},
        {"size 4 leaves room for 2 bytes and the NUL", "hello", 4, "he"},
        {"a character is not split", "h\xC3\xA9llo", 4, "h"},
        {"empty clipboard gives an empty string", "", 0, ""},
        {"size 1 writes nothing", "hello", 1, "*"},
        {"negative size writes nothing", "hello", -5, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandHost h;
        h.platform.SetClipboardText(c.clipboard);
        std::memset(h.Mem(kBuffer), '*', 64);
        // With '*' in byte 0 and a NUL in byte 1, a buffer that was not written reads back as "*".
        // That sets it apart from an empty string, which puts a NUL in byte 0.
        h.Mem(kBuffer)[1] = 0;
        h.Run(5, {kBuffer, uint32_t(c.size)});
        EXPECT_EQ(h.TextAt(kBuffer), c.delivered);
    }

    CommandHost h;
    h.PutText(kText, "caf\xC3\xA9");
    h.Run(6, {kText});
    EXPECT_EQ(h.platform.GetClipboardText(), "caf\xC3\xA9");
    h.PutText(kText, "caf\xE9");  // not UTF-8: the clipboard is left empty
    // The clipboard still holds the text from the first run, so the empty result shows that the
    // bad text cleared it and did not just fail to replace it.
    h.Run(6, {kText});
    EXPECT_EQ(h.platform.GetClipboardText(), "");
}

TEST(SystemCommands, OnlyWebAndMailAddressesAreOpened) {
    struct Case {
        const char* url;
        bool opened;
    } const cases[] = {
        {"http://example.com", true},
        {"HTTPS://example.com/a/b?c=1&d=%20#top", true},
        {"mailto:someone@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"steam://run/10", false},
        {"ftp://example.com", false},
        {"/usr/bin/xterm", false},
        {"http://", false},
        {"http:///path", false},
        {"mailto:", false},
        {"http://exa mple.com", false},
        {"http://example.com/%zz", false},
        {"http://example.com/\xE9", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CommandHost h;
        h.PutText(kText, c.url);
        h.Run(17, {kText});
        // An accepted address must reach the platform exactly as written, with "HTTPS" still in
        // capitals, and a refused one must not reach it at all.
        EXPECT_EQ(h.platform.openedUrls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_EQ(IsOpenableUrl(c.url), c.opened);
    }
}

TEST(SystemCommands, CursorAndScreenSizes) {
    CommandHost h;
    h.Run(16, {0x10002});
    EXPECT_EQ(h.platform.cursorShape, 2) << "the low 16 bits";
    h.host.gfx.visibleFrameWidth = 1920, h.host.gfx.visibleFrameHeight = 1050;
    h.host.gfx.screenBitmapWidth = 3200, h.host.gfx.screenBitmapHeight = 1080;
    // Sizes come back in one 64-bit R14, with the height in the upper half and the width in the
    // lower.
    EXPECT_EQ(h.Run(2, {}), uint64_t(1050) << 32 | 1920);   // SYS_SCREENAREA
    EXPECT_EQ(h.Run(18, {}), uint64_t(1080) << 32 | 3200);  // SYS_SCREENSIZE
    EXPECT_EQ(h.Run(10, {}), uint64_t(600) << 32 | 1100);   // SYS_VIEWSIZE before the view is measured
}

// The window commands pass their five words to the window's geometry operations.
TEST(SystemCommands, WindowGeometryAndRefresh) {
    CommandHost h;
    // The InputHost constructor marks the host as ready, so this has to be undone to test the
    // command before that point. It stays false for the rest of the test.
    h.host.launch.hostReady = false;
    // 77 in all five words is the mark that SYS_GETWINDOW left the record alone.
    for (uint32_t k = 0; k < 5; ++k) StoreU32(h.Mem(kBuffer + 4 * k), 77);
    h.Run(8, {kBuffer});  // SYS_GETWINDOW before HostReady writes nothing
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(LoadU32(h.Mem(kBuffer + 4 * k)), 77u);

    uint32_t request[5] = {100, 100, 500, 300, 0};  // below 600 x 400
    for (uint32_t k = 0; k < 5; ++k) StoreU32(h.Mem(kBuffer + 4 * k), request[k]);
    h.Run(9, {kBuffer});  // SYS_SETWINDOW
    const WindowGeometry& g = h.host.shell.requestedGeometry;
    // The size is raised from 500 x 300 to the minimum of 600 x 400. The position does not come
    // through unchanged either: 100, 100 becomes 30, 20.
    EXPECT_TRUE(g.x == 30 && g.y == 20 && g.width == 600 && g.height == 400 && g.fullScreen == 0);

    h.Run(21, {5});  // SYS_REFRESH with a pause holds the display and sleeps 50 ms
    EXPECT_TRUE(h.host.shell.displayHold);
    // The pause counts in steps of 10 ms, so 5 gives 50'000 microseconds.
    EXPECT_EQ(h.platform.sleptMicros, 50'000u);
}

// The record at w1 is the inspections' in and out: its code word on entry asks SYS_PEEKKEY to
// remove what it finds; words that are not found keep their values.
TEST(SystemCommands, PeekKeyAndTakeMoveLookIntoTheQueue) {
    CommandHost h;
    auto record = [&] {
        const uint8_t* p = h.Mem(kBuffer);
        return Message{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)};
    };
    auto setRecord = [&](Message m) {
        uint8_t* p = h.Mem(kBuffer);
        StoreU32(p, m.code), StoreU32(p + 4, m.p1), StoreU32(p + 8, m.p2), StoreU32(p + 12, m.p3);
    };
    // The queue holds a 11, two moves and a key press, in that order, so each command has to look
    // past messages of other kinds to find its own.
    for (Message m : {Message{11, 0, 0, 0}, Message{15, 10, 20, 0}, Message{15, 30, 40, 4}, Message{12, 0x41, 1, 0}})
        PostMessage(h.host, m.code, m.p1, m.p2, m.p3);
    setRecord({7, 7, 7, 7});
    EXPECT_EQ(uint32_t(h.Run(4, {kBuffer})), 1u);  // SYS_TAKEMOVE
    // The newer of the two moves is returned, and all four words of the record are overwritten.
    EXPECT_EQ(record(), (Message{15, 30, 40, 4}));
    setRecord({0, 7, 7, 7});
    EXPECT_EQ(uint32_t(h.Run(3, {kBuffer})), 1u);  // SYS_PEEKKEY, keep it
    EXPECT_EQ(record(), (Message{12, 0x41, 1, 0}));
    // The previous call left the 12 in the queue, so this one finds it again and then removes it.
    setRecord({1, 7, 7, 7});
    EXPECT_EQ(uint32_t(h.Run(3, {kBuffer})), 1u);  // SYS_PEEKKEY, remove it
    EXPECT_EQ(record(), (Message{12, 0x41, 1, 0}));
    // Nothing is left at all: by now the 11 and the older move have gone from the queue too,
    // although no call returned them.
    EXPECT_EQ(h.Drain(), std::vector<Message>{});
    setRecord({1, 7, 7, 7});
    EXPECT_EQ(uint32_t(h.Run(3, {kBuffer})), 0u);
    // With nothing found the code word changes from 1 to 0, while the other three words keep their
    // 7.
    EXPECT_EQ(record(), (Message{0, 7, 7, 7}));
    EXPECT_EQ(uint32_t(h.Run(4, {kBuffer})), 0u);
    EXPECT_EQ(record(), (Message{0, 7, 7, 7}));
}

// Each address leaves too little room: the separator needs 2 bytes and has 1, the line break needs
// 3 and has 2, and a message record needs 16 and has 8. The line break passes size 3, which is
// large enough, so the alert must be about the address and not about the size.
TEST(SystemCommands, BadAddressesAndUnknownCommandsAreReported) {
    struct Case {
        const char* what;
        uint32_t cmd;
        std::vector<uint32_t> words;
        const char* alert;
    } const cases[] = {
        {"path separator past the end", 20, {test::kMemoryBytes - 1}, "Bad address in SYS_PATHSEP at 0x00001234. Ack!"},
        {"line break past the end", 1, {test::kMemoryBytes - 2, 3}, "Bad address in GetEOL at 0x00001234. Ack!"},
        {"title outside memory", 11, {0xFFFFFFF0}, "Bad address in SYS_TITLE at 0x00001234. Ack!"},
        {"version text past the end", 14, {test::kMemoryBytes - 4}, "Bad address in SYS_VERSION at 0x00001234. Ack!"},
        {"message record past the end", 3, {test::kMemoryBytes - 8}, "Bad address in SYS_PEEKKEY at 0x00001234. Ack!"},
        {"command 22", 22, {}, "Unknown SYS command at 0x00001234. Ack!"},
        {"command 255", 255, {}, "Unknown SYS command at 0x00001234. Ack!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandHost h;
        // The alerts name the program counter, so it is given a known value here.
        SetCbU32(h.host.vm, cb::kPC, 0x1234);
        std::memset(h.Mem(test::kMemoryBytes - 16), 0xAA, 16);
        // R14 must stay untouched even for commands that otherwise return a result, such as 1, 3
        // and 14.
        EXPECT_EQ(h.Run(c.cmd, c.words), kUntouched);
        EXPECT_EQ(h.platform.alerts, std::vector<std::string>{c.alert});
        EXPECT_EQ(h.Mem(test::kMemoryBytes - 1)[0], 0xAA) << "nothing written";
    }
}

}  // namespace
}  // namespace velm
