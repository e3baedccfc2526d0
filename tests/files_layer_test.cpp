// The file layer against real temporary folders: read-save-first, folder creation on create,
// the handle rules, end of file, the "../MUSIC" rule and the refusal of escaping names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files/file_layer.h"
#include "support/test_support.h"

namespace velm {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct LayerFixture : ::testing::Test {
    TempDir res, save;
    FileLayer layer;
    void SetUp() override {
        layer.resourceFolder = res.path() + "/";
        layer.saveFolder = save.path() + "/";
    }
    std::string ReadAll(FileHandle h) {
        char buf[256];
        uint32_t n = FileRead(layer, h, buf, sizeof buf);
        return std::string(buf, n);
    }
};

TEST_F(LayerFixture, ReadPrefersTheSaveFolderAndFallsBackToResources) {
    WriteFile(res / "both.txt", "shipped");
    WriteFile(save / "both.txt", "saved");
    WriteFile(res / "only.txt", "resource");
    FileHandle a = FileOpen(layer, "both.txt", kOpenModeRead);
    FileHandle b = FileOpen(layer, "only.txt", kOpenModeRead);
    EXPECT_EQ(ReadAll(a), "saved");
    EXPECT_EQ(ReadAll(b), "resource");
    EXPECT_EQ(FileOpen(layer, "missing.txt", kOpenModeRead), kNoFile);
}

TEST_F(LayerFixture, CreateMakesMissingFoldersAndUpdateDoesNotCopyResources) {
    FileHandle h = FileOpen(layer, "a/b/c.dat", kOpenModeCreate);
    ASSERT_NE(h, kNoFile);
    EXPECT_EQ(FileWrite(layer, h, "xyz", 3), 3u);
    FileClose(layer, h);
    EXPECT_EQ(ReadFile(save / "a/b/c.dat"), "xyz");

    // Update of a missing file creates its folders but fails.
    EXPECT_EQ(FileOpen(layer, "d/e/f.dat", kOpenModeUpdate), kNoFile);
    struct stat st;
    EXPECT_EQ(stat((save / "d/e").c_str(), &st), 0);
    // Update of a file that only the resources folder holds fails too.
    WriteFile(res / "shipped.dat", "1");
    EXPECT_EQ(FileOpen(layer, "shipped.dat", kOpenModeUpdate), kNoFile);
}

TEST_F(LayerFixture, HandlesTakeTheSlotAboveTheHighestInUse) {
    WriteFile(res / "f", "data");
    FileHandle h0 = FileOpen(layer, "f", kOpenModeRead), h1 = FileOpen(layer, "f", kOpenModeRead),
               h2 = FileOpen(layer, "f", kOpenModeRead);
    EXPECT_EQ(h0, 0u);
    EXPECT_EQ(h1, 1u);
    EXPECT_EQ(h2, 2u);
    FileClose(layer, 1);
    EXPECT_EQ(layer.fileCount, 3u);
    EXPECT_EQ(FileOpen(layer, "f", kOpenModeRead), 3u);
    FileClose(layer, 2);
    FileClose(layer, 3);
    EXPECT_EQ(layer.fileCount, 1u);
    // Bad handles: reads and writes give 0, seek and eof 0xFFFFFFFF, close ignores them.
    char c;
    for (FileHandle bad : {kNoFile, FileHandle(1), FileHandle(5), FileHandle(16)}) {
        EXPECT_EQ(FileRead(layer, bad, &c, 1), 0u);
        EXPECT_EQ(FileWrite(layer, bad, &c, 1), 0u);
        EXPECT_EQ(FileSeek(layer, bad, 0, 0), kFail32);
        EXPECT_EQ(FileEof(layer, bad), kFail32);
        FileClose(layer, bad);
    }
    EXPECT_EQ(layer.fileCount, 1u);
}

TEST_F(LayerFixture, SixteenOpenFilesFillTheTableAndTheNextOpenFails) {
    WriteFile(res / "f", "x");
    for (int i = 0; i < kFileSlots; ++i) ASSERT_EQ(FileOpen(layer, "f", kOpenModeRead), FileHandle(i));
    EXPECT_EQ(FileOpen(layer, "f", kOpenModeRead), kNoFile);
    EXPECT_EQ(layer.fileCount, 16u);
}

TEST_F(LayerFixture, SeekToEndGivesTheSizeAndEofHoldsUntilTheNextSeek) {
    WriteFile(res / "f", "12345");
    FileHandle h = FileOpen(layer, "f", kOpenModeRead);
    EXPECT_EQ(FileSeek(layer, h, 0, 2), 5u);
    char buf[4];
    EXPECT_EQ(FileRead(layer, h, buf, 4), 0u);
    EXPECT_EQ(FileEof(layer, h), 1u);
    EXPECT_EQ(FileRead(layer, h, buf, 4), 0u);
    EXPECT_EQ(FileSeek(layer, h, 1, 0), 1u);
    EXPECT_EQ(FileEof(layer, h), 0u);
    EXPECT_EQ(FileRead(layer, h, buf, 4), 4u);
    // An offset meant as negative is a large positive one: the seek from the end fails or lands far.
    EXPECT_EQ(FileSeek(layer, h, 0xFFFFFFFFu, 0), 0xFFFFFFFFu);
}

TEST_F(LayerFixture, MusicRuleAndEscapingNames) {
    struct Case {
        const char* name;
        bool ok;
        const char* suffix;
    } cases[] = {
        {"../MUSIC/song.mid", true, "MUSIC/song.mid"},
        {"../MUSICAL", true, "MUSICAL"},
        {"sub/file.txt", true, "sub/file.txt"},
        {"../secret", false, ""},
        {"a/../../b", false, ""},
        {"..", false, ""},
        {"../MUSIC/../../x", false, ""},
        {"a/..b", true, "a/..b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildPath(layer, c.name, Root::Resources), c.ok);
        if (c.ok) {
            EXPECT_EQ(layer.pathBuffer, layer.resourceFolder + c.suffix);
        }
    }
    WriteFile(res.path() + "/../velm-escape-probe", "outside");
    EXPECT_EQ(FileOpen(layer, "../velm-escape-probe", kOpenModeRead), kNoFile);
    EXPECT_EQ(FileOpen(layer, "../velm-escape-probe", kOpenModeCreate), kNoFile);
    FileDelete(layer, "../velm-escape-probe");
    EXPECT_TRUE(Exists(res.path() + "/../velm-escape-probe"));
    EXPECT_EQ(FileInfo(layer, "../velm-escape-probe", nullptr), kFail32);
    std::remove((res.path() + "/../velm-escape-probe").c_str());
    // A path that does not fit in 1024 bytes is refused, never cut.
    EXPECT_FALSE(BuildPath(layer, std::string(1100, 'a').c_str(), Root::Save));
}

TEST_F(LayerFixture, FoldersInfoDeleteAndRename) {
    EXPECT_EQ(MakeFolder(layer, "dir"), 0u);
    EXPECT_EQ(MakeFolder(layer, "dir"), 0u);
    EXPECT_EQ(MakeFolder(layer, "no/parents"), kFail32);
    WriteFile(save / "dir/x", "abc");
    EXPECT_EQ(RemoveFolder(layer, "dir"), kFail32);  // not empty
    uint32_t mtime = 0;
    EXPECT_EQ(FileInfo(layer, "dir/x", &mtime), 3u);
    EXPECT_GT(mtime, 0u);
    RenameFile(layer, "dir/x", "dir/y");
    EXPECT_EQ(ReadFile(save / "dir/y"), "abc");
    WriteFile(save / "dir/z", "keep");
    RenameFile(layer, "dir/y", "dir/z");  // never replaces
    EXPECT_EQ(ReadFile(save / "dir/z"), "keep");
    EXPECT_TRUE(Exists(save / "dir/y"));
    FileDelete(layer, "dir/y");
    FileDelete(layer, "dir/z");
    EXPECT_EQ(RemoveFolder(layer, "dir"), 0u);
    WriteFile(res / "r.txt", "r");
    FileDelete(layer, "r.txt");  // only the resources folder holds it
    EXPECT_FALSE(Exists(res / "r.txt"));
    // Delete removes files only: an empty folder of that name stays, and as something exists
    // in the save folder the resources folder's file of that name stays too.
    ASSERT_EQ(MakeFolder(layer, "empty"), 0u);
    WriteFile(res / "empty", "shipped");
    FileDelete(layer, "empty");
    EXPECT_TRUE(Exists(save / "empty"));
    EXPECT_EQ(ReadFile(res / "empty"), "shipped");
}

TEST_F(LayerFixture, StreamAdapterAndAtomicSave) {
    EXPECT_EQ(StreamOpen(layer, "missing", "rb"), 0u);
    uint32_t s = StreamOpen(layer, "img/out.bin", "wb");
    ASSERT_EQ(s, 1u);
    EXPECT_EQ(StreamWrite(layer, "abcdef", 2, 3, s), 6u);
    EXPECT_EQ(StreamClose(layer, s), 0u);
    EXPECT_EQ(ReadFile(save / "img/out.bin"), "abcdef");

    ASSERT_TRUE(SaveFileAtomic(layer, "saves/slot1", "new contents", 12));
    EXPECT_EQ(ReadFile(save / "saves/slot1"), "new contents");
    // A write that fails part-way leaves the old file whole and no temporary behind.
    layer.faults.failWriteAfterBytes = layer.faults.bytesWritten + 3;
    EXPECT_FALSE(SaveFileAtomic(layer, "saves/slot1", "replacement!", 12));
    EXPECT_EQ(ReadFile(save / "saves/slot1"), "new contents");
    EXPECT_FALSE(Exists(save / "saves/slot1.velm-tmp"));
}

// Every failed save reports one line naming the file and the system's reason, and the caller
// still gets its failure result: a save folder that cannot exist (under a plain file) and a
// full disk (the injected fault). Opening a missing file for update is no failure to report.
TEST_F(LayerFixture, AFailedSaveReportsOneLineWithTheFileAndTheReason) {
    std::vector<std::string> lines;
    layer.reportFailure = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(FileOpen(layer, "absent.txt", kOpenModeUpdate), kNoFile);
    EXPECT_TRUE(lines.empty());

    WriteFile(save / "plain", "x");
    const std::string blocked = save / "plain/";
    layer.saveFolder = blocked;
    EXPECT_FALSE(SaveFileAtomic(layer, "prefs.ini", "abc", 3));
    EXPECT_EQ(FileOpen(layer, "data.bin", kOpenModeCreate), kNoFile);
    EXPECT_EQ(FileOpen(layer, "data.bin", kOpenModeUpdate), kNoFile);
    EXPECT_EQ(lines, (std::vector<std::string>{"could not save " + blocked + "prefs.ini: Not a directory",
                                               "could not create " + blocked + "data.bin: Not a directory",
                                               "could not open " + blocked + "data.bin: Not a directory"}));

    lines.clear();
    layer.saveFolder = save.path() + "/";
    layer.faults.failWriteAfterBytes = layer.faults.bytesWritten + 3;
    EXPECT_FALSE(SaveFileAtomic(layer, "prefs.ini", "abcdef", 6));
    FileHandle h = FileOpen(layer, "data.bin", kOpenModeCreate);
    ASSERT_NE(h, kNoFile);
    EXPECT_EQ(FileWrite(layer, h, "abcdef", 6), 0u);
    EXPECT_EQ(FileWrite(layer, h, "abcdef", 6), 0u);
    FileClose(layer, h);
    EXPECT_EQ(lines, (std::vector<std::string>{"could not save " + save / "prefs.ini" + ": No space left on device",
                                               "could not write " + save / "data.bin" + ": No space left on device"}))
        << "one line per file";
}

}  // namespace
}  // namespace velm
