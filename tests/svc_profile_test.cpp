// Group 8 through its handler on a loaded machine: loading and indexing, the cursors, numbers
// and quoted strings, the edits with their recorded lengths, the bytes a save writes (checksums
// worked out by hand), load-save-load round trips, and a save that fails half-way.
#include <gtest/gtest.h>

#include <random>

#include "files/file_layer.h"
#include "support/svc_machine.h"
#include "sys/profile.h"

namespace velm {
namespace {

using test::ReadFile;
using test::WriteFile;

// Drives the profile commands by number and checks the value left in R14, the bytes in guest
// memory, the profile state and the files on disk. Each test builds its own machine, so text and
// cursors carry over between calls inside a test but not between tests. Order matters in the
// tests: a load gives the profile its text, a section is made current before its keys are sought,
// and the key cursor is set before values are read. Edits are compared through the bytes a save
// would write. The last test swaps fixed expectations for structural checks after random commands.
constexpr uint32_t kGroup = 8;

// The wrappers below hold the command numbers, 0 to 16, in one place; tests that need bad
// arguments or an unknown number call Run directly.
struct Prof : test::SvcMachine {
    uint32_t Run(uint32_t cmd, const std::vector<uint32_t>& words = {}) {
        // R14 gets a marker first, so a command that is refused without setting a result shows up
        // as 0xABABABAB instead of a leftover value from the call before.
        SetR14(0xABABABAB);
        Call(SysProfileGroup, kGroup, cmd, words);
        return R14();
    }
    uint32_t Load(const std::string& name) { return Run(0, {Str(name)}); }
    uint32_t Save(const std::string& name) { return Run(1, {Str(name)}); }
    void Free() { Run(2); }
    uint32_t Section(const std::string& s) { return Run(3, {Str(s)}); }
    uint32_t Key(const std::string& k) { return Run(4, {Str(k)}); }
    std::pair<uint32_t, uint32_t> GetNum() {
        // The output word starts as 0xEEEEEEEE, which lets a test tell "stored 0" from "stored
        // nothing".
        VmAddr out = Buf(4, 0xEE);
        uint32_t r = Run(5, {out});
        return {r, Word(out)};
    }
    // The size handed to the command is independent of the real buffer, which has 64 bytes:
    // callers may pass less, zero or a negative size, but more than 64 would let the command write
    // past the buffer.
    std::pair<uint32_t, std::string> Copy(uint32_t cmd, int32_t size) {
        VmAddr buf = Buf(64, 0xEE);
        uint32_t r = Run(cmd, {buf, uint32_t(size)});
        // A first byte still at 0xEE counts as no write at all. Every expected text must therefore
        // start with some other byte; an empty string shows as a zero there and stays distinct
        // from "<unwritten>".
        return {r, m().base[buf] == 0xEE ? std::string("<unwritten>") : CStr(buf)};
    }
    std::pair<uint32_t, std::string> GetStr(int32_t size = 64) { return Copy(6, size); }
    uint32_t AddSection(const std::string& s) { return Run(7, {Str(s)}); }
    uint32_t SetLine(const std::string& k, const std::string& v) { return Run(8, {Str(k), Str(v)}); }
    void DelSection() { Run(9); }
    uint32_t DelKey(const std::string& k) { return Run(10, {Str(k)}); }
    std::pair<uint32_t, std::string> NextSection(int32_t size = 64) { return Copy(11, size); }
    void Clear() { Run(12); }
    uint32_t AtEnd() { return Run(13); }
    uint32_t AddNum(const std::string& k, uint32_t n, uint32_t format) { return Run(14, {Str(k), n, format}); }
    uint32_t AddStr(const std::string& k, const std::string& s) { return Run(15, {Str(k), Str(s)}); }
    std::pair<uint32_t, std::string> NextLine(int32_t size = 64) { return Copy(16, size); }

    // Gives tests direct access to the state, to set growLimit and to check the raw text with its
    // recorded lengths.
    ProfileState& state() { return host().services.profile; }
    std::string Saved() { return ProfileSavedBytes(state()); }
    // The saved bytes with every checksum field shown as 0x00000000, for comparing layouts.
    std::string Layout() {
        std::string s = Saved();
        // The replacement is as long as the field, \"0x\" and eight digits, so offsets stay valid
        // while the loop goes on. Any \"[0x\" is rewritten, even one inside a value, so test
        // values should not contain it.
        for (size_t i = s.find("[0x"); i != std::string::npos; i = s.find("[0x", i + 1))
            s.replace(i + 1, 10, "0x00000000");
        return s;
    }
    std::string SaveFile(const std::string& rel) { return ReadFile(save / rel); }
};

// The checksum fields are already zero, so Layout of this text after a load equals the text
// itself.
const char kTwoSections[] =
    "[0x00000000=MAIN]\n"
    "name=Ada\n"
    "level= 3\n"
    "[0x00000000=OPTIONS]\n"
    "sound=on\n";

TEST(SvcProfile, LoadIndexesSectionsAndWalksThem) {
    Prof t;
    WriteFile(t.game / "prefs.ini", kTwoSections);
    EXPECT_EQ(t.Load("prefs.ini"), 1u) << "read from the resources folder";
    EXPECT_EQ(t.Key("level"), 1u) << "MAIN is the current section";
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 3u));
    EXPECT_EQ(t.Key("sound"), 0u) << "keys of the next section are not MAIN's";
    // Size 8 is seven letters plus the zero byte, the smallest size that does not cut the name.
    EXPECT_EQ(t.NextSection(8), std::make_pair(7u, std::string("OPTIONS"))) << "the name fits exactly";
    EXPECT_EQ(t.Key("sound"), 1u);
    // Walking past the last section gives 0 and an empty string and also drops the current
    // section, so the tests below must pick one by name before they go on.
    EXPECT_EQ(t.NextSection(), std::make_pair(0u, std::string("")));
    EXPECT_EQ(t.Key("sound"), 0u) << "no current section any more";
    EXPECT_EQ(t.Section("OPTIONS"), 1u);
    EXPECT_EQ(t.Section("options"), 0u) << "names compare exactly";
    EXPECT_EQ(t.Section("MAIN"), 1u);
    // Size 4 leaves room for three letters and the zero byte; the part that fits is still written,
    // and only the result tells of the cut.
    EXPECT_EQ(t.NextSection(4), std::make_pair(kFail32, std::string("OPT"))) << "cut short";
    EXPECT_EQ(t.Layout(), kTwoSections);
}

// Every byte of a save, with the checksums worked out by hand: "[", ten zeros, "=A]\n" sums to
// the words 0x0000005B + 0 + 0x3D000000 and the tail bytes A ] \n = 0x00415D0A; a trailing
// 0xE9 is sign-extended, 0xFFFFFFE9 -> 0xFFFFE95D -> 0xFFE95D0A.
TEST(SvcProfile, SaveWritesChecksumsAndRoundTrips) {
    Prof t;
    // The load returns 0 because there is no such file, yet it leaves an empty profile that can be
    // edited. Without this call AddSection would return 0.
    EXPECT_EQ(t.Load("new.ini"), 0u);
    EXPECT_EQ(t.AddSection("A"), 1u);
    EXPECT_EQ(t.Save("new.ini"), 1u);
    // 0x0000005B + 0x3D000000 + 0x00415D0A = 0x3D415D65.
    EXPECT_EQ(t.SaveFile("new.ini"), "[0x3D415D65=A]\n");
    // Clear empties the text but keeps the profile loaded, so a section can be added straight
    // away.
    t.Clear();
    t.AddSection("\xE9");
    t.Save("e9.ini");
    // 0x3D00005B + 0xFFE95D0A wraps past 32 bits to 0x3CE95D65; without the sign extension the sum
    // would differ.
    EXPECT_EQ(t.SaveFile("e9.ini"), "[0x3CE95D65=\xE9]\n");

    // Load, save, load, save: the same bytes, whatever the fields held before.
    const std::string original =
        "[garbage!!!=MAIN]\r\nname=\"x [not a section]\"\r\n\r\nlist= 1 2 3\n[0xFFFFFFFF=B]\nk=v";
    // The text mixes CR LF and LF, has a quoted \"[\" and a blank line, and ends without a line
    // break, so any tidying by load or save would show. \"garbage!!!\" is exactly ten bytes, the
    // width of the field.
    WriteFile(t.save / "round.ini", original);
    EXPECT_EQ(t.Load("round.ini"), 1u);
    EXPECT_EQ(t.Save("round.ini"), 1u);
    std::string first = t.SaveFile("round.ini");
    size_t b = original.find("[0xFFFFFFFF");
    std::string expect = original;
    for (size_t at : {size_t(0), b}) {
        // Offsets found in the original are used on the saved text, which is valid only while both
        // have the same length; this check must come before substr.
        ASSERT_EQ(first.size(), original.size());
        std::string field = first.substr(at + 1, 10);
        EXPECT_EQ(field.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << field;
        // The saved field is copied into the expected text, so the comparison below leaves the
        // checksum values out and pins every other byte.
        expect.replace(at + 1, 10, field);
    }
    EXPECT_EQ(first, expect) << "only the checksum fields change";
    EXPECT_EQ(first.find("[garbage"), std::string::npos);
    EXPECT_EQ(t.Load("round.ini"), 1u);
    EXPECT_EQ(t.Save("round.ini"), 1u);
    // The second save starts from fields that hold real checksums instead of garbage; equal bytes
    // show that the old field contents do not enter the sum.
    EXPECT_EQ(t.SaveFile("round.ini"), first);
    EXPECT_EQ(t.Section("B"), 1u);
    EXPECT_EQ(t.Key("k"), 1u);
    EXPECT_TRUE(t.alerts().empty());
}

// The checksum field is not read: zero bytes there (a text the host itself saved while a length
// was in the field, say) neither end the text nor hide a section. A zero anywhere else ends it.
TEST(SvcProfile, ZeroBytesInAChecksumFieldDoNotEndTheText) {
    Prof t;
    const std::string zeros(10, '\0');
    const std::string text = "[" + zeros + "=MAIN]\nname=Ada\n[" + std::string("\x05\0\0\0", 4) + std::string(6, '\0') +
                             "=OPTIONS]\nsound=on\n";
    WriteFile(t.save / "z.ini", text);
    EXPECT_EQ(t.Load("z.ini"), 1u);
    EXPECT_EQ(t.Key("name"), 1u);
    EXPECT_EQ(t.NextSection(), std::make_pair(7u, std::string("OPTIONS")));
    EXPECT_EQ(t.Key("sound"), 1u);
    EXPECT_EQ(t.Layout(), "[0x00000000=MAIN]\nname=Ada\n[0x00000000=OPTIONS]\nsound=on\n");

    struct Cut {
        const char* what;
        std::string text, layout;  // the file; what is kept, as Layout shows it
    } cuts[] = {
        {"a zero in a key line", "[" + zeros + "=A]\nk=1\0\n[" + zeros + "=B]\n", "[0x00000000=A]\nk=1"},
        // The last "[" then has no room for a header: it stays as a byte of A's last line.
        {"a zero as the separator", "[" + zeros + "=A]\nk=1\n[" + zeros + std::string(1, '\0') + "B]\n",
         "[0x00000000=A]\nk=1\n["},
        {"a text that ends inside a field", "[" + zeros + "=A]\nk=1\n[" + std::string(2, '\0'),
         "[0x00000000=A]\nk=1\n["},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        WriteFile(t.save / "c.ini", c.text);
        EXPECT_EQ(t.Load("c.ini"), 1u);
        EXPECT_EQ(t.Layout(), c.layout);
        // Each text is cut before a complete header for B, so the load succeeds with A alone.
        EXPECT_EQ(t.Section("B"), 0u);
    }
}

TEST(SvcProfile, AFailedSaveIsLoggedAndReturns0) {
    Prof t;
    WriteFile(t.save / "plain", "x");
    // The folder is a regular file with a slash after it, so the path cannot be opened. The slash
    // is needed because the folder and the file name are simply joined, as the logged path shows.
    t.host().files.saveFolder = t.save / "plain/";
    EXPECT_EQ(t.Load("p.ini"), 0u);
    EXPECT_EQ(t.AddSection("A"), 1u);
    EXPECT_EQ(t.Save("p.ini"), 0u);
    EXPECT_EQ(t.t->platform.logLines,
              std::vector<std::string>{"could not save " + t.save / "plain/p.ini" + ": Not a directory"});
}

TEST(SvcProfile, NumbersAndTheListOnAKeyLine) {
    Prof t;
    t.Load("missing.ini");
    EXPECT_EQ(t.AddSection("MAIN"), 1u);
    // \"[\" + 10 field bytes + \"=\" + 4 letters + \"]\" + line break = 18.
    EXPECT_EQ(t.Saved().size(), 18u) << "a 4-byte name appends 18 bytes";
    EXPECT_EQ(t.AddNum("K", 5, 0), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=MAIN]\nK= 5\n"));
    // The key exists now, so the number joins its line after a space instead of starting a second
    // K line.
    EXPECT_EQ(t.AddNum("K", 7, 0), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=MAIN]\nK= 5 7\n"));
    EXPECT_EQ(t.Key("K"), 1u);
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 5u));
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 7u));
    EXPECT_EQ(t.AtEnd(), 1u);
    // With a profile loaded, a failed read still stores 0; with none loaded the output word is
    // left alone, as SmallBuffersAndMissingText checks.
    EXPECT_EQ(t.GetNum(), std::make_pair(0u, 0u)) << "no number: 0 is stored";

    // Format 2 writes \"0x\" and eight hex digits, format 1 writes octal with a leading 0 (10
    // becomes 012), and format 0 writes signed decimal, so 0xFFFFFFFF comes out as -1.
    t.AddNum("H", 10, 2);
    t.AddNum("O", 10, 1);
    t.AddNum("N", 0xFFFFFFFF, 0);
    // SetLine puts the value right after \"=\" with no space, unlike AddNum. The value tests a
    // sign before a hex number: -0x10 is -16, read as 0xFFFFFFF0.
    t.SetLine("M", "-0x10 x");
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=MAIN]\nK= 5 7\nH= 0x0000000A\nO= 012\nN= -1\nM=-0x10 x\n"));
    struct Case {
        const char* key;
        uint32_t value;
    };
    // M must stay last: the AtEnd check after the loop relies on the cursor standing behind its
    // number.
    for (Case c : {Case{"H", 10}, Case{"O", 10}, Case{"N", 0xFFFFFFFF}, Case{"M", 0xFFFFFFF0}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(t.Key(c.key), 1u);
        EXPECT_EQ(t.GetNum(), std::make_pair(1u, c.value));
    }
    EXPECT_EQ(t.AtEnd(), 0u) << "x is still on the line";
}

TEST(SvcProfile, ParseNumber) {
    struct Case {
        const char* text;
        bool number;
        uint32_t value;
        size_t used;  // bytes read
    };
    // Digits run until the first one that does not fit the base: 0778 reads 077 = 63 and stops at
    // the 8. Values wrap at 32 bits, so 4294967297 gives 1. \"0X\" with no digits is still the
    // number 0 and uses both bytes. A sign is not accepted here, although GetNum does read
    // negative numbers.
    const Case cases[] = {
        {"123,", true, 123, 3}, {"4294967297", true, 1, 10}, {"0x1fG", true, 31, 4}, {"0X", true, 0, 2},
        {"0778", true, 63, 3},  {"0", true, 0, 1},           {"x1", false, 0, 0},    {"-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProfileState p;
        // The length includes the closing zero byte, which a profile text has to end with.
        p.text.assign(c.text, c.text + std::strlen(c.text) + 1);
        ProfilePos pos = 0;
        // Starting from 99 shows that a failed parse sets the value to 0, while the position stays
        // where it was.
        uint32_t v = 99;
        EXPECT_EQ(ParseNumber(p, pos, v), c.number);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(size_t(pos), c.used);
    }
}

TEST(SvcProfile, QuotedStrings) {
    Prof t;
    t.Load("none");
    t.AddSection("S");
    // Quotes and backslashes inside the string get a backslash in the text, and GetStr takes it
    // off again: say \"hi\" is stored with two extra bytes and comes back as 8 bytes.
    EXPECT_EQ(t.AddStr("Q", "say \"hi\""), 1u);
    EXPECT_EQ(t.AddStr("Q", "C:\\"), 1u);
    EXPECT_EQ(t.AddStr("Q", "hello"), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=S]\nQ= \"say \\\"hi\\\"\" \"C:\\\\\" \"hello\"\n"));
    EXPECT_EQ(t.Key("Q"), 1u);
    EXPECT_EQ(t.GetStr(), std::make_pair(8u, std::string("say \"hi\"")));
    EXPECT_EQ(t.GetStr(), std::make_pair(3u, std::string("C:\\")));
    EXPECT_EQ(t.GetStr(3), std::make_pair(kFail32, std::string("he"))) << "cut short";
    // Selecting the key again puts the cursor back on its first value; the two reads that follow
    // skip to \"hello\".
    EXPECT_EQ(t.Key("Q"), 1u);
    t.GetStr();
    t.GetStr();
    EXPECT_EQ(t.GetStr(6), std::make_pair(5u, std::string("hello"))) << "exactly size - 1 bytes fit";
    EXPECT_EQ(t.GetStr(), std::make_pair(0u, std::string(""))) << "no further string";

    // Malformed values: a control byte ends the copy, so does the end of the text.
    t.SetLine("BAD", "\"ab\tc\"");
    t.Key("BAD");
    // The bytes copied before the fault are kept and closed with a zero; only kFail32 marks the
    // value as incomplete.
    EXPECT_EQ(t.GetStr(), std::make_pair(kFail32, std::string("ab")));
    t.SetLine("OPEN", "\"abc");
    t.Key("OPEN");
    EXPECT_EQ(t.GetStr(), std::make_pair(kFail32, std::string("abc")));
}

TEST(SvcProfile, SetLineDelKeyAndSectionBoundaries) {
    Prof t;
    WriteFile(t.save / "p.ini",
              "[0x00000000=A]\nk=1\n\n\nz=\"[quoted]\"\nw=x[0x00000000=B]\nb=2\n");
    t.Load("p.ini");
    // The load made A current, so the next section is B, although its \"[\" follows x on the same
    // line.
    EXPECT_EQ(t.NextSection(), std::make_pair(1u, std::string("B"))) << "an unquoted [ starts a section";
    EXPECT_EQ(t.NextSection().first, 0u) << "the quoted one does not";

    t.Section("A");
    EXPECT_EQ(t.SetLine("k", "replaced"), 1u);
    EXPECT_EQ(t.SetLine("new", "line"), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=A]\nk=replaced\nz=\"[quoted]\"\nw=x"
                                      "new=line\n[0x00000000=B]\nb=2\n"))
        << "the blank lines after k went with it; the new key goes before B's [";
    EXPECT_EQ(t.Section("B"), 1u) << "B's header is intact";
    EXPECT_EQ(t.Key("b"), 1u);

    t.Section("A");
    // The bytes are kept to show that deleting an unknown key changes nothing at all.
    std::string before = t.Saved();
    EXPECT_EQ(t.DelKey("nothere"), 0u);
    EXPECT_EQ(t.Saved(), before);
    EXPECT_EQ(t.DelKey("z"), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=A]\nk=replaced\nw=xnew=line\n[0x00000000=B]\nb=2\n"));

    // Deleting a section leaves the first one current.
    t.Section("B");
    // B goes first, which makes A current without a Section call; the second DelSection relies on
    // that and empties the text.
    t.DelSection();
    EXPECT_EQ(t.Key("k"), 1u);
    t.DelSection();
    EXPECT_EQ(t.Saved(), "");
    // An emptied profile is still loaded, so adding works as it does after Clear.
    EXPECT_EQ(t.AddSection("C"), 1u);
    EXPECT_EQ(t.Layout(), std::string("[0x00000000=C]\n"));
}

TEST(SvcProfile, NextLineWalksTheSection) {
    Prof t;
    WriteFile(t.save / "l.ini", "[0x00000000=L]\na=1\r\nb=2\n[0x00000000=M]\n[0x00000000=N]\nlong=abcdef\nesc=a\\\nb\n");
    t.Load("l.ini");
    // Neither CR LF nor LF is part of the returned line, so both lines count three bytes.
    EXPECT_EQ(t.NextLine(), std::make_pair(3u, std::string("a=1")));
    EXPECT_EQ(t.NextLine(), std::make_pair(3u, std::string("b=2")));
    EXPECT_EQ(t.NextLine(), std::make_pair(0u, std::string(""))) << "no section is current now";
    t.Section("M");
    // Two kinds of 0 differ in the buffer: a section without lines leaves it untouched, while
    // having no current section writes an empty string.
    EXPECT_EQ(t.NextLine(), std::make_pair(0u, std::string("<unwritten>"))) << "a section without lines";
    t.Section("N");
    // Size 5 holds \"long\" and the zero byte. The cut read still moves past the whole line, since
    // the next call returns esc and not the rest of this one.
    EXPECT_EQ(t.NextLine(5), std::make_pair(kFail32, std::string("long")));
    // The backslash is dropped and the line break kept: e, s, c, =, a, line break and b make seven
    // bytes.
    EXPECT_EQ(t.NextLine(), std::make_pair(7u, std::string("esc=a\nb"))) << "an escaped line break is literal";
}

TEST(SvcProfile, SmallBuffersAndMissingText) {
    Prof t;
    // Before any load and after SYS_PROFFREE every command does nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(t.Save("x.ini"), 0u);
        EXPECT_EQ(t.Section("A"), 0u);
        EXPECT_EQ(t.Key("k"), 0u);
        // GetNum leaves its output word alone when no profile is loaded, whereas the string
        // commands write an empty string.
        EXPECT_EQ(t.GetNum(), std::make_pair(0u, 0xEEEEEEEEu));
        EXPECT_EQ(t.GetStr(), std::make_pair(0u, std::string("")));
        EXPECT_EQ(t.AddSection("A"), 0u);
        EXPECT_EQ(t.SetLine("k", "v"), 0u);
        EXPECT_EQ(t.DelKey("k"), 0u);
        EXPECT_EQ(t.NextSection(), std::make_pair(0u, std::string("")));
        EXPECT_EQ(t.AtEnd(), 1u);
        EXPECT_EQ(t.AddNum("k", 1, 0), 0u);
        EXPECT_EQ(t.AddStr("k", "s"), 0u);
        EXPECT_EQ(t.NextLine(), std::make_pair(0u, std::string("")));
        t.DelSection();
        t.Clear();
        EXPECT_FALSE(t.state().loaded);
        EXPECT_FALSE(test::Exists(t.save / "x.ini"));
        // Loading a missing file makes an empty loaded profile, and Free undoes it; the second
        // round then repeats the checks on a freed state instead of a fresh one.
        t.Load("missing");
        t.Free();
    }

    // Buffer sizes of 1 or less: only the zero byte; the result as the rules say.
    WriteFile(t.save / "s.ini", "[0x00000000=A]\nq= \"abc\"\n[0x00000000=B]\n");
    t.Load("s.ini");
    t.Key("q");
    EXPECT_EQ(t.GetStr(1), std::make_pair(kFail32, std::string("")));
    // Selecting the key anew gives the second read the same starting point as the first.
    t.Key("q");
    EXPECT_EQ(t.GetStr(0), std::make_pair(kFail32, std::string("")));
    // The size is read as signed: -5 arrives as 0xFFFFFFFB and must count as too small, not as a
    // huge buffer.
    EXPECT_EQ(t.NextSection(-5), std::make_pair(kFail32, std::string("")));
    t.Section("A");
    EXPECT_EQ(t.NextLine(1), std::make_pair(kFail32, std::string("")));

    // A file under 10 bytes loads as an empty profile.
    WriteFile(t.save / "tiny.ini", "[0x0=A]\n");
    // The text has only 8 bytes, so it is treated like a missing file: result 0, but a loaded and
    // empty profile.
    EXPECT_EQ(t.Load("tiny.ini"), 0u);
    EXPECT_EQ(t.Section("A"), 0u);
    EXPECT_EQ(t.Saved(), "");
}

TEST(SvcProfile, LeadingBlanksAreDroppedOnSave) {
    Prof t;
    WriteFile(t.save / "b.ini", " \r\n\t\n[0x00000000=A]\nk=1\n[0x00000000=B]\n");
    EXPECT_EQ(t.Load("b.ini"), 1u);
    EXPECT_EQ(t.Key("k"), 1u) << "indexed from the first [";
    // Appending after the skipped blanks must leave the recorded lengths right; finding B
    // afterwards depends on them.
    EXPECT_EQ(t.AddSection("C"), 1u);
    EXPECT_EQ(t.Section("B"), 1u);
    EXPECT_EQ(t.Layout(), "[0x00000000=A]\nk=1\n[0x00000000=B]\n[0x00000000=C]\n");
    t.Save("b.ini");
    t.Load("b.ini");
    EXPECT_EQ(t.Layout(), "[0x00000000=A]\nk=1\n[0x00000000=B]\n[0x00000000=C]\n");
    // Any other text before the first "[" means the text has no sections.
    WriteFile(t.save / "c.ini", "junk line\n[0x00000000=A]\nk=1\n");
    t.Load("c.ini");
    EXPECT_EQ(t.Section("A"), 0u);
}

// issue 7: values ending in an escaped backslash or a line with CR LF must not lose data.
TEST(SvcProfile, Issue7ValuesStayReadable) {
    Prof t;
    // The section scan treats a backslash inside quotes as an escape, as the readers do: a path
    // value "C:\\" does not swallow the section after it.
    WriteFile(t.save / "paths.ini", "[0x00000000=A]\ndir= \"C:\\\\\"\n[0x00000000=B]\nk=1\n");
    t.Load("paths.ini");
    // If the escaped backslash were taken to escape the closing quote, the quoted part would run
    // on over B's header and B would not be found.
    EXPECT_EQ(t.Section("B"), 1u);
    EXPECT_EQ(t.Key("k"), 1u);
    t.Section("A");
    t.Key("dir");
    EXPECT_EQ(t.GetStr(), std::make_pair(3u, std::string("C:\\")));

    // A number added to a key line that ends in CR LF stays on the line, readable.
    WriteFile(t.save / "crlf.ini", "[0x00000000=A]\r\nK= 5\r\nL=1\r\n");
    t.Load("crlf.ini");
    // The number goes in before the CR, not between CR and LF, so the line keeps its own kind of
    // ending.
    EXPECT_EQ(t.AddNum("K", 7, 0), 1u);
    EXPECT_EQ(t.Layout(), "[0x00000000=A]\r\nK= 5 7\r\nL=1\r\n");
    t.Key("K");
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 5u));
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 7u));
    // A key line that ends the text without a line break keeps its bytes and gets one.
    WriteFile(t.save / "open.ini", "[0x00000000=A]\nK= 5");
    t.Load("open.ini");
    t.AddStr("K", "s");
    EXPECT_EQ(t.Layout(), "[0x00000000=A]\nK= 5 \"s\"\n");
}

TEST(SvcProfile, FailuresChangeNothing) {
    Prof t;
    WriteFile(t.save / "keep.ini", kTwoSections);
    t.Load("keep.ini");
    // The edit makes memory differ from the file, so a failed save that still touched the file
    // would be seen.
    t.SetLine("name", "Grace");
    // A save whose writes stop half-way, or whose rename fails, leaves the old file whole.
    t.host().files.faults.failWriteAfterBytes = 5;
    EXPECT_EQ(t.Save("keep.ini"), 0u);
    t.host().files.faults.failWriteAfterBytes = -1;
    t.host().files.faults.failRename = true;
    EXPECT_EQ(t.Save("keep.ini"), 0u);
    t.host().files.faults.failRename = false;
    // Both faults are off here, and the file still holds the text from before the edit.
    EXPECT_EQ(t.SaveFile("keep.ini"), kTwoSections);
    // The failed saves kept the edit in memory, so the same call succeeds once the faults are
    // gone.
    EXPECT_EQ(t.Save("keep.ini"), 1u);
    EXPECT_NE(t.SaveFile("keep.ini").find("name=Grace\n"), std::string::npos);
    EXPECT_EQ(t.Save("../escape.ini"), 0u);
    EXPECT_FALSE(test::Exists(t.save.path() + "/../escape.ini"));

    // When the text cannot grow, the command returns 0 and nothing changes.
    std::string before = t.Saved();
    t.Section("MAIN");
    t.Key("name");
    // Two spare bytes are fewer than each command below needs: the section takes 17, the longer
    // name 13 more than Grace, \" 1234\" takes 5 and the quoted str with its space 6.
    t.state().growLimit = int64_t(t.state().text.size()) + 2;
    EXPECT_EQ(t.AddSection("NEW"), 0u);
    EXPECT_EQ(t.SetLine("name", "a much longer name"), 0u);
    EXPECT_EQ(t.AddNum("level", 1234, 0), 0u);
    EXPECT_EQ(t.AddStr("level", "str"), 0u);
    EXPECT_EQ(t.Saved(), before);
    EXPECT_EQ(t.GetStr(), std::make_pair(0u, std::string(""))) << "the key cursor did not move";
    // The cursor still stands at Grace, which is no number; had it moved to the value of level,
    // this would have read 3.
    EXPECT_EQ(t.GetNum().first, 0u);
    EXPECT_EQ(t.SetLine("name", "x"), 1u) << "shrinking needs no room";
}

TEST(SvcProfile, ArgumentsOutsideTheBlockAreRefused) {
    Prof t;
    t.Load("none");
    t.AddSection("A");
    t.AddNum("k", 1, 0);
    // The cursor is set on the number 1 before the bad calls, so the last GetNum can show that
    // none of them moved it.
    t.Key("k");
    // The block's size is the first address outside it. The cases cover a start outside, a range
    // that crosses the end, a size of 0 that still needs one byte for the zero, and 0xFFFFFFF0 +
    // 32, which wraps to 0x10 in 32 bits and would look valid to a check done in that width.
    VmAddr end = t.m().size;
    struct Case {
        uint32_t cmd;
        std::vector<uint32_t> words;
        const char* command;
    };
    const Case cases[] = {
        {0, {end}, "SYS_PROFLOAD"},
        {5, {end - 2}, "SYS_PROFGETNUM"},
        {6, {end - 10, 64}, "SYS_PROFGETSTR"},
        {6, {end, 0}, "SYS_PROFGETSTR"},
        {11, {0xFFFFFFF0, 32}, "SYS_PROFNEXTSECTION"},
        {16, {end - 1, 2}, "SYS_PROFNEXTLINE"},
        {8, {t.Str("k"), end + 4}, "SYS_PROFSETLINE"},
        {14, {0xFFFFFFFF, 1, 0}, "SYS_PROFADDNUM"},
    };
    std::string before = t.Saved();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        size_t alerts = t.alerts().size();
        // A refused command leaves R14 as it was, so the marker set by Run comes back.
        EXPECT_EQ(t.Run(c.cmd, c.words), 0xABABABABu);
        ASSERT_EQ(t.alerts().size(), alerts + 1);
        EXPECT_EQ(t.alerts().back(), t.BadAddress(c.command));
    }
    EXPECT_EQ(t.Saved(), before);
    EXPECT_EQ(t.GetNum(), std::make_pair(1u, 1u)) << "the cursor did not move";
    // 17 is one past the last command number the wrappers use.
    t.Run(17);
    EXPECT_EQ(t.alerts().back(), t.UnknownCommand());
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// The recorded lengths tile the text from the first section to its end, and the cursors stay
// inside the text, whatever sequence of commands runs on whatever text (run under ASan too).
void CheckProfileInvariants(const ProfileState& p) {
    ASSERT_FALSE(p.text.empty());
    ASSERT_EQ(p.text.back(), 0);
    // The closing zero byte is not counted, so a cursor equal to end stands on that byte and is
    // still valid.
    int64_t end = int64_t(p.text.size()) - 1;
    for (ProfilePos c : {p.curSection, p.curKey, p.firstSection}) ASSERT_TRUE(c == kNoPos || (c >= 0 && c <= end));
    if (p.firstSection == kNoPos) return;
    int64_t s = p.firstSection;
    while (s < end) {
        ASSERT_EQ(p.text[size_t(s)], '[') << s;
        // In memory the four bytes after \"[\" hold the section's length, header included; a save
        // puts the checksum text in that field instead.
        uint32_t len = LoadU32(&p.text[size_t(s) + 1]);
        // A header has at least \"[\", ten field bytes and \"=\", 12 in all. The lower bound also
        // makes sure the walk moves forward and ends.
        ASSERT_GE(len, 12u);
        ASSERT_LE(s + int64_t(len), end);
        s += len;
    }
    ASSERT_EQ(s, end) << "the last section runs to the end of the text";
}

TEST(SvcProfile, RandomCommandsKeepTheTextWhole) {
    // The fixed seed repeats the same random numbers on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    // Mostly bytes with a meaning to the readers: brackets, quote, backslash, equals sign, blanks
    // and line breaks, plus a few that can form numbers and the keys a and b.
    const std::string alphabet = "[]\"\\= \t\r\nab0x9-";
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto junk = [&](int maxLen) {
        std::string s;
        for (int i = pick(maxLen + 1); i > 0; --i) s += alphabet[size_t(pick(int(alphabet.size())))];
        return s;
    };
    // A and a differ only in case, and so few names make repeated sections likely.
    const char* names[] = {"A", "B", "a"};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Prof t;
        // Up to four junk bytes come before the first header, so some texts load without any
        // section.
        std::string text = junk(4);
        for (int i = pick(4); i > 0; --i) text += std::string("[0x00000000=") + names[pick(3)] + "]\n" + junk(30);
        WriteFile(t.save / "r.ini", text);
        t.Load("r.ini");
        for (int step = 0; step < 60; ++step) {
            std::string key = pick(2) ? "k" : "a";
            switch (pick(15)) {
            case 0: t.AddSection(names[pick(3)]); break;
            case 1: t.SetLine(key, junk(6)); break;
            case 2: t.AddNum(key, rng(), uint32_t(pick(3))); break;
            case 3: t.AddStr(key, junk(6)); break;
            case 4: t.DelKey(key); break;
            // Deleting and clearing are made rarer by a second draw, so most rounds keep some text
            // for the other commands to work on.
            case 5: if (pick(4) == 0) t.DelSection(); break;
            case 6: t.Section(names[pick(3)]); break;
            case 7: t.Key(key); break;
            case 8: t.GetNum(); break;
            // The sizes run from -1 to 8, which covers negative, zero, cut and sufficient buffers.
            case 9: t.GetStr(pick(10) - 1); break;
            case 10: t.NextSection(pick(10) - 1); break;
            case 11: t.NextLine(pick(10) - 1); break;
            case 12: t.AtEnd(); break;
            case 13: if (pick(10) == 0) t.Clear(); break;
            // Reloading rebuilds the index from the saved bytes, so the edited text must also
            // survive as a file.
            case 14: t.Save("r.ini"); t.Load("r.ini"); break;
            }
            CheckProfileInvariants(t.state());
            // A failed ASSERT returns only from the helper, so the test has to stop itself before
            // it runs more commands on a broken text.
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace velm
