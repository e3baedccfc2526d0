// Group 0 over real temporary folders: handles, the merged listing with the save folder
// shadowing the resources folder, MatchWildcard, base64 against the RFC 4648 vectors, and the
// refusal of names that would leave their folder and of extents outside MachineMemory.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "files/file_commands.h"
#include "files/listing.h"
#include "support/svc_machine.h"

namespace velm {
namespace {

using test::Exists;
using test::ReadFile;
using test::SvcMachine;
using test::WriteFile;

constexpr uint32_t kGroup = 0;
// Each enumerator's position is its command number, so the order must not change: kFindFirst is
// 11, kFwrite64 is 14 and kFrename is 15. The first number after them, 16, serves as the unknown
// command in the last test.
enum : uint32_t {
    kFopen = 0, kFeof, kFread, kFwrite, kFseek, kFdelete, kMkdir, kRmdir, kFclose, kFsize, kFtime,
    kFindFirst, kFindNext, kFindClose, kFwrite64, kFrename,
};

// A machine with a resources folder and a save folder on the real disk. Tests change files through
// commands and then look at the disk through Res and Sav, or prepare the disk first and look
// through commands.
struct Files : SvcMachine {
    // The save folder lies one level below the `save` path, so a test can put files right beside
    // it and see whether a "../" name reaches them.
    Files() : SvcMachine(1 << 20, "save") { mkdir(Sav("").c_str(), 0777); }
    std::string Res(const std::string& rel) { return game / rel; }
    std::string Sav(const std::string& rel) { return save / ("save/" + rel); }
    // Runs one command and returns the low word of R14. The marker set beforehand comes back
    // unchanged when the command writes no result, which sets a refused call (0xABABABAB) apart
    // from a failure it reports (kFail32).
    uint32_t Run(uint32_t cmd, const std::vector<uint32_t>& words) {
        SetR14(0xABABABAB);
        Call(SysFileGroup, kGroup, cmd, words);
        return R14();
    }
    // Every entry of a listing: name -> (attribute, source).
    std::map<std::string, std::pair<uint32_t, uint32_t>> List(const std::string& pattern, std::vector<std::string>* order = nullptr) {
        // The map would fold a name reported twice into one entry and loses the sequence; `order`
        // keeps each report as it came.
        std::map<std::string, std::pair<uint32_t, uint32_t>> got;
        VmAddr name = Buf(1024), attr = Buf(4), source = Buf(4);
        // FINDFIRST already delivers an entry, so the loop stores before it asks for the next.
        // FINDNEXT gets no pattern: the machine itself remembers the listing between calls.
        uint32_t r = Run(kFindFirst, {Str(pattern), name, attr, source});
        while (r == 0) {
            got[CStr(name)] = {Word(attr), Word(source)};
            if (order) order->push_back(CStr(name));
            r = Run(kFindNext, {name, attr, source});
        }
        // A listing has to end with kFail32. The marker here would mean that a call was refused
        // over its addresses, not that the entries ran out.
        EXPECT_EQ(r, kFail32);
        return got;
    }
};

TEST(SvcFiles, HandlesReadWriteSeekAndEnd) {
    Files t;
    // Neither sub nor sub/dir exists yet; opening for creation makes the missing parents, which
    // MKDIR does not do.
    uint32_t h = t.Run(kFopen, {t.Str("sub/dir/score.dat"), kOpenModeCreate});
    // The first handle is 0, so 0 is a valid handle and cannot be used to mean failure.
    ASSERT_EQ(h, 0u);
    EXPECT_EQ(t.Run(kFwrite, {h, t.Str("0123456789"), 10}), 10u);
    // The third word picks the origin, 2 for the end and 0 for the start, and the result is the
    // new absolute position.
    EXPECT_EQ(t.Run(kFseek, {h, 0, 2}), 10u) << "seek to the end gives the size";
    EXPECT_EQ(t.Run(kFseek, {h, 4, 0}), 4u);
    VmAddr buf = t.Buf(32);
    // From position 4 of 10 bytes only 6 are left, so a request for 32 gives a short count, and
    // that read also raises the end flag checked next.
    EXPECT_EQ(t.Run(kFread, {h, buf, 32}), 6u);
    EXPECT_EQ(t.Bytes(buf, 6), "456789");
    EXPECT_EQ(t.Run(kFeof, {h}), 1u);
    EXPECT_EQ(t.Run(kFread, {h, buf, 4}), 0u);
    EXPECT_EQ(t.Run(kFseek, {h, 0, 0}), 0u);
    EXPECT_EQ(t.Run(kFeof, {h}), 0u) << "seeking clears the end";
    t.Run(kFclose, {h});
    EXPECT_EQ(ReadFile(t.Sav("sub/dir/score.dat")), "0123456789");

    // A bad handle: read and write give 0, end and seek 0xFFFFFFFF.
    for (uint32_t bad : {h, 7u, kNoFile}) {
        // `h` is 0 and was just closed, while 7 was never opened; a closed number must be as dead
        // as one never handed out.
        EXPECT_EQ(t.Run(kFread, {bad, buf, 4}), 0u);
        EXPECT_EQ(t.Run(kFwrite, {bad, buf, 4}), 0u);
        EXPECT_EQ(t.Run(kFeof, {bad}), kFail32);
        EXPECT_EQ(t.Run(kFseek, {bad, 0, 0}), kFail32);
    }

    // Reading prefers the save folder; sizes and times come from whichever folder has the file.
    WriteFile(t.Res("shipped.txt"), "twelve bytes");
    WriteFile(t.Res("both.txt"), "resources");
    WriteFile(t.Sav("both.txt"), "save");
    h = t.Run(kFopen, {t.Str("both.txt"), kOpenModeRead});
    // The length tells which file was opened: "save" has 4 bytes, "resources" has 9.
    EXPECT_EQ(t.Run(kFread, {h, buf, 32}), 4u);
    t.Run(kFclose, {h});
    EXPECT_EQ(t.Run(kFsize, {t.Str("shipped.txt")}), 12u);
    EXPECT_EQ(t.Run(kFsize, {t.Str("missing.txt")}), kFail32);
    struct stat st;
    ASSERT_EQ(stat(t.Res("shipped.txt").c_str(), &st), 0);
    // All 64 bits start as ones, so a command that wrote only the low word would leave the high
    // half set. Run cannot be used here because it returns just 32 bits.
    t.SetR14(0xFFFFFFFFFFFFFFFFull);
    t.Call(SysFileGroup, kGroup, kFtime, {t.Str("shipped.txt")});
    EXPECT_EQ(t.R14Wide(), uint64_t(uint32_t(st.st_mtime))) << "all 8 bytes, the high 4 zero";
    t.Call(SysFileGroup, kGroup, kFtime, {t.Str("missing.txt")});
    // A missing file gives time 0, whereas FSIZE reports it as kFail32.
    EXPECT_EQ(t.R14Wide(), 0u);
    // Bad handles and missing files are ordinary results that the program can test for; they raise
    // no alert.
    EXPECT_TRUE(t.alerts().empty());
}

TEST(SvcFiles, FoldersDeleteAndRename) {
    Files t;
    EXPECT_EQ(t.Run(kMkdir, {t.Str("levels")}), 0u);
    EXPECT_EQ(t.Run(kMkdir, {t.Str("levels")}), 0u) << "an existing folder is fine";
    EXPECT_EQ(t.Run(kMkdir, {t.Str("a/b")}), kFail32) << "no parents are made";
    WriteFile(t.Sav("levels/1.lvl"), "x");
    // RMDIR reports neither success nor failure, so its effect has to be read from the disk, as
    // with FDELETE and FRENAME below.
    EXPECT_EQ(t.Run(kRmdir, {t.Str("levels")}), 0xABABABABu) << "R14 is not written";
    EXPECT_TRUE(Exists(t.Sav("levels"))) << "a folder with files stays";
    t.Run(kFdelete, {t.Str("levels/1.lvl")});
    t.Run(kRmdir, {t.Str("levels")});
    EXPECT_FALSE(Exists(t.Sav("levels")));

    WriteFile(t.Sav("old.sav"), "old");
    WriteFile(t.Sav("taken.sav"), "taken");
    t.Run(kFrename, {t.Str("old.sav"), t.Str("taken.sav")});
    EXPECT_EQ(ReadFile(t.Sav("taken.sav")), "taken") << "a rename never replaces";
    t.Run(kFrename, {t.Str("old.sav"), t.Str("new.sav")});
    EXPECT_EQ(ReadFile(t.Sav("new.sav")), "old");
    EXPECT_FALSE(Exists(t.Sav("old.sav")));
}

// Every command that takes a name refuses one that would leave its folder.
TEST(SvcFiles, EscapingNamesAreRefusedByEveryCommand) {
    Files t;
    WriteFile(t.save / "victim.txt", "keep");       // just outside the save folder
    WriteFile(t.save / "other/victim.txt", "keep");
    mkdir((t.save / "emptydir").c_str(), 0777);
    // The second name enters a folder that does not exist and then climbs twice, so checking only
    // the start of a name would miss it.
    const char* names[] = {"../victim.txt", "sub/../../victim.txt", "../other/victim.txt"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        for (uint32_t mode : {kOpenModeRead, kOpenModeUpdate, kOpenModeCreate, 0u})
            EXPECT_EQ(t.Run(kFopen, {t.Str(n), mode}), kFail32);
        EXPECT_EQ(t.Run(kFsize, {t.Str(n)}), kFail32);
        t.Call(SysFileGroup, kGroup, kFtime, {t.Str(n)});
        EXPECT_EQ(t.R14Wide(), 0u);
        // Delete and rename give no result to check, so the file contents after the loop show
        // whether any of these calls got through.
        t.Run(kFdelete, {t.Str(n)});
        t.Run(kFrename, {t.Str(n), t.Str("stolen.txt")});
        t.Run(kFrename, {t.Str("stolen.txt"), t.Str(n)});
    }
    EXPECT_EQ(t.Run(kMkdir, {t.Str("../made")}), kFail32);
    EXPECT_FALSE(Exists(t.save / "made"));
    // The folder is empty, so RMDIR could remove it if the name were let through; that it stays is
    // due to the refusal alone.
    EXPECT_EQ(t.Run(kRmdir, {t.Str("../emptydir")}), 0xABABABABu);
    EXPECT_TRUE(Exists(t.save / "emptydir"));
    EXPECT_EQ(ReadFile(t.save / "victim.txt"), "keep");
    EXPECT_EQ(ReadFile(t.save / "other/victim.txt"), "keep");
    EXPECT_FALSE(Exists(t.Sav("stolen.txt")));
    // Listing patterns too.
    for (const char* p : {"../*", "sub/../../*", "../other/*", ".."}) {
        SCOPED_TRACE(p);
        // List also expects kFail32 at the end, so an escaping pattern looks like an empty listing
        // and not like a bad address.
        EXPECT_TRUE(t.List(p).empty());
    }
    EXPECT_TRUE(t.alerts().empty());
}

TEST(SvcFiles, ListingMergesFoldersAndHidesByCase) {
    Files t;
    // This name and the shipped one below differ only in case, so the saved file must hide the
    // shipped one even on a disk that keeps both.
    WriteFile(t.Sav("SAVE1.DAT"), "1");
    WriteFile(t.Res("save1.dat"), "shipped");
    WriteFile(t.Res("DEFAULT.DAT"), "d");
    WriteFile(t.Res("notes.txt"), "n");
    std::vector<std::string> order;
    auto got = t.List("*.dat", &order);
    // Each pair is the attribute, 0 for a plain file, and the source, 1 for the save folder and 0
    // for resources. The lower-case pattern still finds upper-case names.
    std::map<std::string, std::pair<uint32_t, uint32_t>> want = {{"SAVE1.DAT", {0, 1}}, {"DEFAULT.DAT", {0, 0}}};
    EXPECT_EQ(got, want);
    // SAVE1.DAT comes first although it sorts after DEFAULT.DAT, which the map comparison above
    // cannot show.
    EXPECT_EQ(order, (std::vector<std::string>{"SAVE1.DAT", "DEFAULT.DAT"})) << "save folder first";

    // "*" lists folders with attribute 16; hidden names never appear.
    WriteFile(t.Sav("maps/a.map"), "m");
    WriteFile(t.Sav(".hidden"), "h");
    WriteFile(t.Res(".DS_Store"), "h");
    got = t.List("*");
    // If "maps" were missing, the lookup would insert a pair of zeros and the comparison would
    // fail, so no separate presence check is needed.
    EXPECT_EQ(got["maps"], std::make_pair(16u, 1u));
    EXPECT_EQ(got.count(".hidden") + got.count(".DS_Store"), 0u);
    EXPECT_EQ(got.count("save1.dat"), 0u);
    EXPECT_EQ(got.count("MAIN.GX"), 1u);
    // A pattern inside a subfolder lists that folder.
    EXPECT_EQ(t.List("maps/*.MAP").size(), 1u);

    // Nothing found: a missing folder, an empty one, no FINDFIRST at all, after FINDCLOSE.
    mkdir(t.Sav("empty").c_str(), 0777);
    EXPECT_TRUE(t.List("nowhere/*").empty());
    EXPECT_TRUE(t.List("empty/*").empty());
    Files fresh;
    VmAddr name = fresh.Buf(1024);
    // This machine never started a listing, so there is no cursor to continue from.
    EXPECT_EQ(fresh.Run(kFindNext, {name, 0, 0}), kFail32);
    // Address 0 for the attribute and source words is accepted, and the call still succeeds.
    // `name` is reassigned here because it held a buffer of the other machine.
    EXPECT_EQ(t.Run(kFindFirst, {t.Str("*.dat"), name = t.Buf(1024), 0, 0}), 0u);
    t.Run(kFindClose, {});
    // DEFAULT.DAT was still waiting to be listed, so the failure comes from the close and not from
    // running out of entries.
    EXPECT_EQ(t.Run(kFindNext, {name, 0, 0}), kFail32);
}

TEST(SvcFiles, ListingLimits) {
    Files t;
    WriteFile(t.Sav("a.txt"), "a");
    // The pattern limit is 255 bytes after the last "/".
    EXPECT_EQ(t.List("a" + std::string(254, '*')).size(), 1u);
    // One letter and 255 stars make 256 bytes, one over the limit; the line before has exactly 255
    // and matches.
    EXPECT_TRUE(t.List("a" + std::string(255, '*')).empty());
    // 200 bytes are within the limit, so only the ".." can be the reason for the empty result.
    EXPECT_EQ(t.List("sub/../" + std::string(200, '*')).size(), 0u) << "\"..\" inside is refused";

    // A name buffer that would run past the end of MachineMemory: refused, and the entry stays
    // at the cursor for the next call.
    VmAddr nearEnd = t.m().size - 3;
    // "a.txt" with its NUL needs 6 bytes and only 3 are left before the end.
    EXPECT_EQ(t.Run(kFindFirst, {t.Str("a.txt"), nearEnd, 0, 0}), 0xABABABABu);
    ASSERT_EQ(t.alerts().size(), 1u);
    EXPECT_EQ(t.alerts()[0], t.BadAddress("SYS_FINDFIRST"));
    VmAddr name = t.Buf(1024);
    EXPECT_EQ(t.Run(kFindNext, {name, 0, 0}), 0u);
    EXPECT_EQ(t.CStr(name), "a.txt");
    // Out-words outside the block are refused before anything is listed.
    EXPECT_EQ(t.Run(kFindFirst, {t.Str("*"), name, 0xFFFFFFFE, 0}), 0xABABABABu);
    EXPECT_EQ(t.alerts().size(), 2u);
}

TEST(SvcFiles, MatchWildcard) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // "abcabd" against "*abd" needs a second try: the first "ab" is followed by c, so the star has
    // to take "abc" and match again from there. In the last row the bytes are upper and lower case
    // of one letter in Latin-1, but case is ignored for ASCII letters only.
    const Case cases[] = {
        {"abc", "A?C", true},   {"abc", "*", true},     {"abc", "a*", true},     {"abc", "*c", true},
        {"", "**", true},       {"a.b.c", "*.c", true}, {"", "", true},          {"abc", "a*b*c", true},
        {"aXbXc", "*X*c", true}, {"abcabd", "*abd", true}, {"ABC", "abc", true},
        {"abc", "ab", false},   {"ab", "*a", false},    {"abc", "a?", false},    {"", "?", false},
        {"abc", "abcd", false}, {"abc", "", false},     {"a", "*b", false},      {"\xC9t\xC9", "\xE9t\xE9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
}

TEST(SvcFiles, Base64MatchesRfc4648) {
    struct Case {
        std::string data, text;
    };
    // The last row has a zero byte, which must not end the data, and reaches both special
    // characters: 00 FF FE splits into the 6-bit values 0, 15, 63 and 62, which are A, P, / and +.
    const Case vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                            {std::string("\x00\xFF\xFE", 3), "AP/+"}};
    for (const Case& c : vectors) {
        SCOPED_TRACE(c.data);
        Files t;
        uint32_t h = t.Run(kFopen, {t.Str("b64.txt"), kOpenModeCreate});
        VmAddr data = t.Buf(16);
        t.Put(data, c.data);
        // The result counts the characters written, not the bytes read: 1 byte gives 4, padding
        // included.
        EXPECT_EQ(t.Run(kFwrite64, {h, data, uint32_t(c.data.size())}), c.text.size());
        t.Run(kFclose, {h});
        EXPECT_EQ(ReadFile(t.Sav("b64.txt")), c.text);
    }
    Files t;
    uint32_t h = t.Run(kFopen, {t.Str("b64.txt"), kOpenModeCreate});
    // The count is taken as signed, so this is -1, and the address outside the block is not looked
    // at.
    EXPECT_EQ(t.Run(kFwrite64, {h, 0xFFFFFFF0, 0xFFFFFFFF}), 0u) << "a negative count reads nothing";
    EXPECT_EQ(t.Run(kFwrite64, {h, t.m().size - 2, 3}), 0xABABABABu) << "data past the end is refused";
    t.Run(kFclose, {h});
    EXPECT_EQ(ReadFile(t.Sav("b64.txt")), "");
    // Only the extent past the end raised an alert; the negative count passed silently.
    EXPECT_EQ(t.alerts().size(), 1u);
}

TEST(SvcFiles, ExtentsOutsideTheBlockAreRefused) {
    Files t;
    uint32_t h = t.Run(kFopen, {t.Str("f.dat"), kOpenModeCreate});
    t.Run(kFwrite, {h, t.Str("abcdef"), 6});
    // Back at the start with six bytes in the file, so the read after the loop shows whether a
    // refused call moved the position or changed the data.
    t.Run(kFseek, {h, 0, 0});
    struct Case {
        uint32_t cmd;
        std::vector<uint32_t> words;
        const char* command;
    };
    const uint32_t end = t.m().size;
    // The extents fail in different ways: a start far outside, a range that crosses the end, one
    // that wraps past 32 bits (0xFFFFFFFF plus 2), a start exactly at the end, and a valid first
    // name with a bad second one.
    const Case cases[] = {
        {kFopen, {0xF0000000, kOpenModeRead}, "SYS_FOPEN"},
        {kFread, {h, end - 2, 4}, "SYS_FREAD"},
        {kFwrite, {h, 0xFFFFFFFF, 2}, "SYS_FWRITE"},
        {kFdelete, {end}, "SYS_FDELETE"},
        {kFsize, {end + 100}, "SYS_FSIZE"},
        {kFrename, {t.Str("f.dat"), end}, "SYS_FRENAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        size_t before = t.alerts().size();
        EXPECT_EQ(t.Run(c.cmd, c.words), 0xABABABABu);
        ASSERT_EQ(t.alerts().size(), before + 1);
        EXPECT_EQ(t.alerts().back(), t.BadAddress(c.command));
    }
    VmAddr buf = t.Buf(8);
    EXPECT_EQ(t.Run(kFread, {h, buf, 6}), 6u) << "the refused read moved nothing";
    t.Call(SysFileGroup, kGroup, 16, {});
    EXPECT_EQ(t.alerts().back(), t.UnknownCommand());
}

}  // namespace
}  // namespace velm
