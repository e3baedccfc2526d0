// Group 3 through its handler on a loaded machine: SYS_PRTFMT's examples and hostile formats,
// the string commands' overlap and sign rules, SYS_STRUPR against an independent oracle, the
// memory commands' counts, and the refusal of every extent outside MachineMemory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <fstream>
#include <sstream>

#include "support/svc_machine.h"
#include "sys/strings.h"

namespace velm {
namespace {

using test::SvcMachine;

constexpr uint32_t kGroup = 3;

// Copies the bytes of the double unchanged, as a program would pass them in two words; a cast
// would convert the value, turning 2.5 into 2.
uint64_t DoubleBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

struct PrtfmtCase {
    const char* what;
    std::string dest;     // initial destination text
    std::string format;
    uint32_t size;        // w3
    uint64_t value;       // w4 (and w5); for size 1, ignored: `str` is placed and its address used
    std::string str;
    std::string expect;   // destination afterwards
};

// The size code decides which directives agree with the value: 4 for a word, 8 for a double or a
// 64-bit integer, 1 for a string address. The same eight bytes of 2.5 print as "2.50" or, read as
// 0x4004000000000000, as 4612811918334230528. In "%#o %+i" the first directive uses up the 8 and
// prints "010", so the second stays as text. A directive that does not agree is copied and leaves
// the value for a later one.
const PrtfmtCase kPrtfmtCases[] = {
    {"appends a signed word", "Score:", " %d", 4, 0xFFFFFFFF, "", "Score: -1"},
    {"a double with precision", "", "%.2f", 8, DoubleBits(2.5), "", "2.50"},
    {"the same eight bytes as a 64-bit integer", "", "%lld", 8, DoubleBits(2.5), "", "4612811918334230528"},
    {"a string between brackets", "", "[%s]", 1, 0, "abc", "[abc]"},
    {"flags, width and precision", "", "%-6s|%%", 1, 0, "ab", "ab    |%"},
    {"string precision reads no further", "", "%.1s", 1, 0, "abc", "a"},
    {"hexadecimal", "x=", "%08X", 4, 0xBEEF, "", "x=0000BEEF"},
    {"hh narrows", "", "%hhx", 4, 0x1FF, "", "ff"},
    {"a 64-bit modifier sees a word zero-extended", "", "%lld", 4, 0xFFFFFFFF, "", "4294967295"},
    {"alternate octal and a sign", "", "%#o %+i", 4, 8, "", "010 %+i"},
    {"a character", "", "<%c>", 4, 0x141, "", "<A>"},
    {"exponent and hexadecimal floats", "", "%e", 8, DoubleBits(1.0), "", "1.000000e+00"},
    {"%a", "", "%a", 8, DoubleBits(1.0), "", "0x1p+0"},
    {"a pointer prints its number", "", "%p", 8, 0x10, "", "0x10"},
    {"percent signs only", "", "100%%", 4, 0, "", "100%"},
    {"a trailing percent is literal", "", "50%", 4, 0, "", "50%"},
    // Hostile formats: only the first agreeing directive gets the value; the rest is literal.
    {"a second directive stays literal", "", "%d and %d", 4, 7, "", "7 and %d"},
    {"%n is never honoured", "", "%n%d", 4, 7, "", "%n7"},
    {"a * width is literal", "", "%*d", 4, 7, "", "%*d"},
    {"a * precision is literal", "", "%.*f", 8, DoubleBits(1.0), "", "%.*f"},
    {"positional arguments are literal", "", "%1$d", 4, 7, "", "%1$d"},
    {"a string directive with a number", "", "%s", 4, 0x1234, "", "%s"},
    {"a 32-bit directive with code 8", "", "%d", 8, 5, "", "%d"},
    {"a floating directive with code 4", "", "%f", 4, 5, "", "%f"},
    {"long double is not a double", "", "%Lf", 8, DoubleBits(1.0), "", "%Lf"},
    {"a wide string is not a string", "", "%ls", 1, 0, "abc", "%ls"},
    {"an unknown conversion", "", "%y%d", 4, 3, "", "%y3"},
    {"a grouping flag is not ours", "", "%'d", 4, 1000, "", "%'d"},
    {"a mismatched directive leaves the value to a later one", "", "%s=%u", 4, 9, "", "%s=9"},
};

TEST(SvcFormat, PrtfmtAppendsOneFormattedValue) {
    for (const PrtfmtCase& c : kPrtfmtCases) {
        SCOPED_TRACE(c.what);
        SvcMachine t;
        // 256 bytes are reserved so that the appended text has room after the initial one.
        VmAddr dst = t.Str(c.dest, 256);
        VmAddr fmt = t.Str(c.format);
        // A 64-bit value travels as two words, the low half in w4 and the high half in w5.
        uint32_t w4 = uint32_t(c.value), w5 = uint32_t(c.value >> 32);
        // For a string the value is an address in the machine, known only once the text has been
        // placed there.
        if (c.size == 1) w4 = t.Str(c.str);
        t.SetR14(0x5555555500000000ull);
        t.Call(SysFormatGroup, kGroup, 0, {dst, fmt, c.size, w4, w5});
        EXPECT_EQ(t.CStr(dst), c.expect);
        // R14 gets the number of characters appended, not the new length: "Score:" growing to
        // "Score: -1" gives 3.
        EXPECT_EQ(t.R14(), c.expect.size() - c.dest.size());
        EXPECT_EQ(t.R14Wide() >> 32, 0x55555555u) << "a 32-bit result keeps R14's high word";
        EXPECT_TRUE(t.alerts().empty());
    }
}

TEST(SvcFormat, PrtfmtRefusals) {
    {
        SCOPED_TRACE("an unsupported size code");
        SvcMachine t;
        VmAddr dst = t.Str("keep"), fmt = t.Str("%d");
        t.SetR14(77);
        t.Call(SysFormatGroup, kGroup, 0, {dst, fmt, 2, 5});
        EXPECT_EQ(t.CStr(dst), "keep");
        // An unsupported size writes 0 to R14, while the refusals for bad addresses below leave it
        // as it was.
        EXPECT_EQ(t.R14(), 0u);
        ASSERT_EQ(t.alerts().size(), 1u);
        EXPECT_EQ(t.alerts()[0], "SYS_PRTFMT: unsupported arg size");
    }
    struct Case {
        const char* what;
        std::string format;
        uint32_t size;
        bool destAtEnd;  // the destination sits 4 bytes before the end of MachineMemory
    };
    // In the first row the destination has 4 bytes, but "ab", "12345" and a NUL need 8. The other
    // two ask for output so large that it has to be refused by its size, without being written
    // into the machine first.
    const Case cases[] = {
        {"the text would run past the end of the block", "%d", 4, true},
        {"a field wider than the block", "%999999999d", 4, false},
        {"digits beyond the block", "%.2000000000f", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SvcMachine t;
        VmAddr dst = c.destAtEnd ? t.m().size - 4 : t.Str("ab");
        // The explicit length keeps the NUL inside the string, and the byte after it fills the
        // block to its last position.
        if (c.destAtEnd) t.Put(dst, std::string("ab\0\xEE", 4));
        VmAddr fmt = t.Str(c.format);
        t.SetR14(77);
        t.Call(SysFormatGroup, kGroup, 0, {dst, fmt, c.size, 12345});
        // Three bytes are compared so that the old terminator is checked too; a partial append
        // would have overwritten it.
        EXPECT_EQ(t.Bytes(dst, 3), std::string("ab\0", 3)) << "nothing is written";
        EXPECT_EQ(t.R14(), 77u);
        ASSERT_EQ(t.alerts().size(), 1u);
        EXPECT_EQ(t.alerts()[0], t.BadAddress("SYS_PRTFMT"));
    }
}

TEST(SvcFormat, StringCommands) {
    SvcMachine t;
    // SYS_STRCPY with w1 = w2 does nothing; overlapping copies give the source as it was.
    VmAddr s = t.Str("hello", 32);
    t.Call(SysFormatGroup, kGroup, 1, {s, s});
    EXPECT_EQ(t.CStr(s), "hello");
    // The destination starts inside the source. A plain forward copy would put h over the first l
    // before reading it, and would also lose the terminator.
    t.Call(SysFormatGroup, kGroup, 1, {s + 2, s});
    EXPECT_EQ(t.CStr(s + 2), "hello");
    // The block now holds "hehello", so this copies the other way, with the source starting inside
    // the destination.
    t.Call(SysFormatGroup, kGroup, 1, {s, s + 2});
    EXPECT_EQ(t.CStr(s), "hello");

    // SYS_STRCAT, also of a string onto itself.
    VmAddr d = t.Str("ab", 32);
    t.Call(SysFormatGroup, kGroup, 2, {d, t.Str("cd")});
    EXPECT_EQ(t.CStr(d), "abcd");
    // The first appended character lands on the terminator of the source, so the length has to be
    // taken before copying; otherwise the end would never be found.
    t.Call(SysFormatGroup, kGroup, 2, {d, d});
    EXPECT_EQ(t.CStr(d), "abcdabcd");

    // SYS_STRLEN writes only the low word of R14.
    t.SetR14(0x1234567800000000ull);
    t.Call(SysFormatGroup, kGroup, 3, {t.Str("abc")});
    // The high half set above survives and only the low word becomes 3.
    EXPECT_EQ(t.R14Wide(), 0x1234567800000003ull);

    // SYS_LOGSTR: one line to the system log.
    t.Call(SysFormatGroup, kGroup, 14, {t.Str("level 3 reached")});
    ASSERT_FALSE(t.t->platform.logLines.empty());
    EXPECT_EQ(t.t->platform.logLines.back(), "level 3 reached");
    EXPECT_TRUE(t.alerts().empty());
}

TEST(SvcFormat, StrcmpSigns) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Bytes compare as unsigned: 0xE9 is 233 and sorts after z at 122, though as a signed char it
    // would be negative. Case counts, so b (98) is greater than B (66), and a string sorts after
    // its own prefix.
    const Case cases[] = {
        {"abc", "abd", -1}, {"b", "B", 1},   {"same", "same", 0}, {"\xE9", "z", 1},
        {"ab", "abc", -1},  {"abc", "ab", 1}, {"", "", 0},         {"", "a", -1},
    };
    SvcMachine t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        t.Call(SysFormatGroup, kGroup, 4, {t.Str(c.a), t.Str(c.b)});
        int32_t r = int32_t(t.R14());
        // Reduces the result to -1, 0 or 1, because only its sign is promised and not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    VmAddr same = t.Str("itself");
    t.Call(SysFormatGroup, kGroup, 4, {same, same});
    EXPECT_EQ(t.R14(), 0u);
}

TEST(SvcFormat, StruprExamplesAndInvalidUtf8) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // Text that is not valid UTF-8 comes back whole, including its ASCII letters: "ab" before a
    // cut-off sequence stays lower case. The first literal is split before the e because the hex
    // escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"sharp s becomes two letters", "stra\xC3\x9F" "e", "STRASSE"},
        {"ASCII and digits", "abc1", "ABC1"},
        {"ligature ffi", "\xEF\xAC\x83", "FFI"},
        {"one character grows to two", "\xC5\x89", "\xCA\xBCN"},
        {"a truncated sequence", "ab\xC3", "ab\xC3"},
        {"a lone continuation byte", "a\x80z", "a\x80z"},
        {"an overlong slash", "a\xC0\xAF", "a\xC0\xAF"},
        {"an encoded surrogate", "x\xED\xA0\x80", "x\xED\xA0\x80"},
        {"beyond U+10FFFF", "x\xF4\x90\x80\x80", "x\xF4\x90\x80\x80"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SvcMachine t;
        // 64 bytes leave room for results that are longer than their input.
        VmAddr s = t.Str(c.in, 64);
        t.Call(SysFormatGroup, kGroup, 5, {s});
        EXPECT_EQ(t.CStr(s), c.out);
        EXPECT_TRUE(t.alerts().empty());
    }
    // A result that grows past the end of MachineMemory is refused and nothing changes.
    SvcMachine t;
    VmAddr s = t.m().size - 4;
    // These three bytes and the NUL fill the last 4 bytes exactly. The upper-case form is A, then
    // CA BC, then N, which needs 5 with its NUL.
    t.Put(s, std::string("a\xC5\x89", 4));
    t.Call(SysFormatGroup, kGroup, 5, {s});
    // Even the leading a is unchanged, so the size of the whole result is checked before the first
    // byte is written.
    EXPECT_EQ(t.CStr(s), "a\xC5\x89");
    ASSERT_EQ(t.alerts().size(), 1u);
    EXPECT_EQ(t.alerts()[0], t.BadAddress("SYS_STRUPR"));
}

// Turns pairs of hex digits into bytes, so "C389" gives C3 and 89. An odd last digit is dropped
// and an empty text gives an empty string.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The expected texts come from Python's str.upper (tests/fixtures/svc_upper_oracle.py), not
// from ICU: every character that changes case, and a sample of every script that does not.
TEST(SvcFormat, StruprAgreesWithAnIndependentOracle) {
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/svc_upper_oracle.txt");
    ASSERT_TRUE(in) << "missing tests/fixtures/svc_upper_oracle.txt";
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # carry no case and are not counted.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string inHex, outHex;
        fields >> inHex >> outHex;
        std::string got;
        // This calls the conversion directly, without a machine. A false return stops the test,
        // since `got` would then have nothing to compare.
        ASSERT_TRUE(UpperCaseUtf8(Unhex(inHex), got)) << inHex;
        EXPECT_EQ(got, Unhex(outHex)) << "input " << inHex;
        ++lines;
    }
    // Without this an empty or cut-down fixture would pass, as the loop would have compared
    // nothing.
    EXPECT_GT(lines, 50);
}

TEST(SvcFormat, MemoryCommands) {
    SvcMachine t;
    VmAddr a = t.Buf(16, 0), b = t.Str("0123456789");
    // SYS_MEMSET uses the low 8 bits of w2.
    t.Call(SysFormatGroup, kGroup, 12, {a, 0x141, 4});
    // The fifth byte must still be 0, which shows that exactly 4 were set; 0x141 is cut to 0x41,
    // the letter A.
    EXPECT_EQ(t.Bytes(a, 5), std::string("AAAA\0", 5));
    // SYS_MEMCPY and SYS_MEMMOVE of overlapping ranges give the source's bytes.
    t.Call(SysFormatGroup, kGroup, 10, {b + 2, b, 5});
    // A forward byte-by-byte copy would reread what it had just written and give "0101010789".
    EXPECT_EQ(t.CStr(b), "0101234789");
    t.Call(SysFormatGroup, kGroup, 11, {b, b + 2, 5});
    // Starts from the result above: "01234" at offset 2 moves to the front and the last five
    // characters stay.
    EXPECT_EQ(t.CStr(b), "0123434789");
    // SYS_MEMCMP signs.
    VmAddr x = t.Str("abc"), y = t.Str("abd");
    t.Call(SysFormatGroup, kGroup, 13, {x, y, 3});
    EXPECT_LT(int32_t(t.R14()), 0);
    t.Call(SysFormatGroup, kGroup, 13, {y, x, 3});
    EXPECT_GT(int32_t(t.R14()), 0);
    // The strings differ only in their third byte, which a count of 2 does not reach.
    t.Call(SysFormatGroup, kGroup, 13, {x, y, 2});
    EXPECT_EQ(t.R14(), 0u);

    // Zero and negative counts do nothing and read nothing, even at addresses outside the block.
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(count);
        // Counts are signed, and 0x80000000 is the most negative one. For command 12 the second
        // word is the fill value and not an address.
        for (uint32_t cmd : {10u, 11u, 12u}) t.Call(SysFormatGroup, kGroup, cmd, {a, 0xFFFFFFF0, count});
        EXPECT_EQ(t.Bytes(a, 5), std::string("AAAA\0", 5));
        t.SetR14(99);
        t.Call(SysFormatGroup, kGroup, 13, {0xFFFFFFF0, 0xFFFFFFF0, count});
        // Comparing nothing gives equal, and the 99 shows that this 0 was really written.
        EXPECT_EQ(t.R14(), 0u);
    }
    EXPECT_TRUE(t.alerts().empty());
}

TEST(SvcFormat, ExtentsOutsideTheBlockAreRefused) {
    struct Case {
        const char* what;
        uint32_t cmd;
        std::vector<uint32_t> words;  // 0xE0000000 and up lie outside the test machine
        const char* command;
    };
    // Used only for its size: the table needs an address near the end before the loop builds its
    // own machines, which are all made the same way.
    SvcMachine probe;
    VmAddr endMinus2 = probe.m().size - 2;
    // The STRCPY that crosses the end needs 6 bytes for "12345" and its NUL but finds 2. In the
    // MEMMOVE row 0xFFFFFFFC plus 8 wraps to 4, which looks like a small address if the sum is
    // kept in 32 bits. Where two addresses are given, the other one is valid, so the alert comes
    // from the bad one.
    const Case cases[] = {
        {"STRLEN of an address past the end", 3, {0xE0000000}, "SYS_STRLEN"},
        {"STRCPY into a destination past the end", 1, {0xE0000000, SvcMachine::kData}, "SYS_STRCPY"},
        {"STRCPY that would cross the end", 1, {endMinus2, SvcMachine::kData}, "SYS_STRCPY"},
        {"STRCAT from a source past the end", 2, {SvcMachine::kData, 0xFFFFFFFF}, "SYS_STRCAT"},
        {"STRCMP", 4, {SvcMachine::kData, 0xE0000000}, "SYS_STRCMP"},
        {"MEMCPY crossing the end", 10, {endMinus2, SvcMachine::kData, 8}, "SYS_MEMCPY"},
        {"MEMMOVE whose address wraps", 11, {0xFFFFFFFC, SvcMachine::kData, 8}, "SYS_MEMMOVE"},
        {"MEMSET crossing the end", 12, {endMinus2, 0, 8}, "SYS_MEMSET"},
        {"MEMCMP crossing the end", 13, {SvcMachine::kData, endMinus2, 8}, "SYS_MEMCMP"},
        {"LOGSTR", 14, {0xE0000000}, "SYS_LOGSTR"},
        {"PRTFMT format past the end", 0, {SvcMachine::kData, 0xE0000000, 4, 1}, "SYS_PRTFMT"},
        {"PRTFMT string value past the end", 0, {SvcMachine::kData, SvcMachine::kData + 8, 1, 0xE0000000}, "SYS_PRTFMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SvcMachine t;
        // Offset 0 holds "12345" and offset 8 holds "%s", which the last row uses as its format,
        // so there only the string address is wrong.
        t.Put(SvcMachine::kData, std::string("12345\0\0\0%s\0", 11));
        t.Put(endMinus2, "xy");  // no NUL before the end of the block
        t.SetR14(42);
        t.Call(SysFormatGroup, kGroup, c.cmd, c.words);
        EXPECT_EQ(t.CStr(SvcMachine::kData), "12345") << "nothing written";
        EXPECT_EQ(t.Bytes(endMinus2, 2), "xy");
        // R14 keeps its old value, so a refused comparison or length cannot be mistaken for a real
        // 0.
        EXPECT_EQ(t.R14(), 42u);
        ASSERT_EQ(t.alerts().size(), 1u);
        EXPECT_EQ(t.alerts()[0], t.BadAddress(c.command));
    }
}

TEST(SvcFormat, UnknownCommandsAreReported) {
    // 6 and 9 lie between the string commands and the memory commands, 15 follows the last command
    // used here, and 255 is far beyond.
    for (uint32_t cmd : {6u, 9u, 15u, 255u}) {
        SCOPED_TRACE(cmd);
        SvcMachine t;
        t.Call(SysFormatGroup, kGroup, cmd, {});
        ASSERT_EQ(t.alerts().size(), 1u);
        EXPECT_EQ(t.alerts()[0], t.UnknownCommand());
    }
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// Random formats built from directive bytes: never more text than the limit, never a crash or
// a read beyond the one value (run under ASan and UBSan too).
TEST(SvcFormat, RandomFormatsStayWithinTheirLimit) {
    // The fixed seed makes each run produce the same formats, so a failure can be repeated.
    std::mt19937 rng(7);
    // The percent sign is listed three times so that directives come up often; the rest mixes
    // flags, digits, modifiers and conversions, including the refused * and n.
    const std::string alphabet = "%%%-+ #0123456789.*hlLjztqdiouxXcspeEfFgGaAn$'";
    const uint32_t codes[] = {8, 4, 1};
    for (int i = 0; i < 3000; ++i) {
        std::string f;
        // Lengths run from 0 to 11, so empty formats and directives cut off in the middle occur
        // too.
        for (int n = int(rng() % 12); n > 0; --n) f += alphabet[rng() % alphabet.size()];
        PrtfmtValue v;
        v.sizeCode = codes[rng() % 3];
        v.bits = uint64_t(rng()) << 32 | rng();
        v.text = "text";
        // The limit runs from 0 to 63, so even a format without a directive can be too long.
        size_t limit = rng() % 64;
        std::string out;
        PrtfmtStatus st = FormatOneValue(f, v, limit, out);
        // Other statuses are allowed, since many of these formats do not fit; the length is
        // promised only when the status is Ok.
        if (st == PrtfmtStatus::Ok) {
            EXPECT_LE(out.size(), limit) << f;
        }
    }
}

}  // namespace
}  // namespace velm
