// The program loader's reports, one row per failure, through a fresh host and from the command
// line; the layout of a loaded image; folders and game names.
#include <gtest/gtest.h>

#include <cstring>

#include "host/folders.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/loader.h"

namespace velm {
namespace {

using test::MakeImage;
using test::TempDir;
using test::WriteFile;

// Takes the image by value, so the caller's copy stays intact and one good image can serve several
// rows. The four bytes go in with the test machine's own byte order, and nothing checks the range:
// `off` + 4 must lie within the image.
std::string WithU32(std::string img, uint32_t off, uint32_t v) {
    std::memcpy(&img[off], &v, 4);
    return img;
}

struct LoaderCase {
    const char* what;
    std::string image;  // empty: no MAIN.GX at all
    const char* alert;
};

// The spoiled rows start from one good image of 528 bytes, a 512-byte header and 16 code bytes,
// and damage one thing each, so an alert can be traced to a single cause. The version rows build
// images of their own.
std::vector<LoaderCase> LoaderCases() {
    std::string good = MakeImage(std::string(16, '\x01'));
    std::string badDigit = good;
    badDigit[cb::kFormatDigit + 1] = 1;
    std::string badMagic = good;
    badMagic[cb::kMagic] = 'X';
    // The cuts sit on the boundaries: 511 bytes is one short of a header, 512 is a whole header
    // with no code, and 527 lacks only the last code byte. A heap of 0xFFFFF000 leaves 4096 bytes
    // below 4 GB for everything else.
    return {
        {"file cannot be opened", "", "MAIN.GX file not found"},
        {"header shorter than 512 bytes", good.substr(0, 511), "Error reading .GX file"},
        {"wrong magic", badMagic, "Not a VELM 6 .GX file"},
        {"format digit followed by a nonzero byte", badDigit, "Not a VELM 6 .GX file"},
        {"version 6.3", MakeImage("", 0, 4096, 4096, 6, 3), "Mismatched VELM.EXE and MAIN.GX files"},
        {"version 7.0", MakeImage("", 0, 4096, 4096, 7, 0), "Mismatched VELM.EXE and MAIN.GX files"},
        {"file one byte shorter than ImageSize", good.substr(0, good.size() - 1), "Error reading .GX file"},
        {"file cut right after its header", good.substr(0, 512), "Error reading .GX file"},
        {"image size below 512", WithU32(good, cb::kImageSize, 511), "Bad .GX file: image size below 512 bytes"},
        {"sizes overflow 32 bits", WithU32(good, cb::kHeapSize, 0xFFFFF000), "Bad .GX file: memory sizes exceed 4 GB"},
    };
}

TEST(Loader, EveryFailureHasItsReportAndExitStatusOne) {
    // Both folders are new for each row, because the loader looks in the save folder and then in
    // the game folder; a MAIN.GX left by an earlier row would hide the missing-file case.
    for (const LoaderCase& c : LoaderCases()) {
        SCOPED_TRACE(c.what);
        TempDir game, save;
        if (!c.image.empty()) WriteFile(game / "MAIN.GX", c.image);
        test::TestHost t(game.path(), save.path());
        EXPECT_FALSE(LoadProgramImage(*t.host));
        // Stops the test here on a wrong count, since the next line indexes the first alert.
        ASSERT_EQ(t.platform.alerts.size(), 1u);
        EXPECT_EQ(t.platform.alerts[0], c.alert);
        EXPECT_EQ(t.host->files.fileCount, 0u) << "the file is closed";

        // The same from the command line: the exact alert line and exit status 1.
        std::string cmd = test::ShellQuote(test::BuiltTool("velm")) + " --headless --run-ms 10 --save-dir " +
                          test::ShellQuote(save.path()) + " " + test::ShellQuote(game.path());
        test::RunResult r = test::RunCommand(cmd);
        EXPECT_EQ(r.status, 1);
        std::string want = std::string("alert: ") + c.alert + "\n";
        if (c.image.empty())  // the log line names the paths that were tried
            want += "log: MAIN.GX file not found: tried " + save.path() + "/MAIN.GX, then " + game.path() + "/MAIN.GX\n";
        // Compares the whole error output, so an additional line fails the row as surely as a
        // wrong alert.
        EXPECT_EQ(r.err, want);
    }
}

TEST(Loader, LayoutAfterLoading) {
    TempDir game, save;
    std::string img = MakeImage(std::string(100, '\x07'), /*data*/ 300, /*stack*/ 1000, /*heap*/ 2000, 5, 9);
    std::memcpy(&img[cb::Reg(3)], "\x11\x22\x33\x44\x55\x66\x77\x88", 8);  // initial R3 reaches the machine
    // The extra text follows the image directly, where the data area begins in memory; the zero
    // check below would find it if the loader read past ImageSize.
    WriteFile(game / "MAIN.GX", img + "trailing bytes are ignored");
    test::TestHost t(game.path(), save.path());
    ASSERT_TRUE(LoadProgramImage(*t.host));
    Machine& m = t.host->vm;
    // 512 header bytes and 100 code bytes make 612; 300 of data put the stack limit at 912, 1000
    // of stack put the top at 1912, and 2000 of heap end the machine at 3912.
    uint32_t image = 612, limit = image + 300, top = limit + 1000;
    EXPECT_EQ(m.size, top + 2000);
    EXPECT_EQ(CbU32(m, cb::kStackLimit), limit);
    EXPECT_EQ(CbU32(m, cb::kStackTop), top);
    EXPECT_EQ(CbU32(m, cb::kSP), top);
    EXPECT_EQ(m.heapBase, top);
    // The lowest address holds the lowest byte, so 11 22 ... 88 in the file reads back as
    // 0x88...11.
    EXPECT_EQ(Reg(m, 3), 0x8877665544332211ull);
    const uint8_t version[5] = {0, 6, 2, 1, 0};
    EXPECT_EQ(std::memcmp(m.base + cb::kHostVersion, version, 5), 0);
    // The last code byte, at 512 + 100 - 1: the code was read to its very end.
    EXPECT_EQ(m.base[611], 7);
    for (uint32_t a = image; a < m.size; ++a) ASSERT_EQ(m.base[a], 0) << a;
    EXPECT_EQ(t.host->heap.heapTop, m.heapBase + 4) << "handle 0 is a 4-byte block at HeapBase";
    EXPECT_TRUE(t.platform.alerts.empty());
}

TEST(Loader, HeadlessRunOutOfTimeEndsWith124) {
    TempDir game, save;
    // A program that answers every message at once and never ends itself.
    test::AssembleToFile("main: enter 0, 0\n      ret\n", game / "MAIN.GX");
    std::string cmd = test::ShellQuote(test::BuiltTool("velm")) + " --headless --run-ms 50 --save-dir " +
                      test::ShellQuote(save.path()) + " " + test::ShellQuote(game.path());
    EXPECT_EQ(test::RunCommand(cmd).status, 124);
}

TEST(CommandLine, UsageErrorsExitTwoWithOneLineAndTheUsage) {
    const char* bad[] = {"--bogus", "--run-ms", "--run-ms x", "a b", "--save-dir", "--display 0x0 --headless x"};
    // The arguments go in unquoted so that the shell splits them: "a b" arrives as two folders,
    // "--run-ms x" as an option with a value that is no number.
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        test::RunResult r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) + " " + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("velm: ", 0), 0u);
        EXPECT_NE(r.err.find("usage: velm"), std::string::npos);
    }
    EXPECT_EQ(test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) + " --help").status, 0);
}

TEST(Folders, PlainFolderAndBundle) {
    TempDir root, data;
    std::string plain = root / "Chess";
    WriteFile(plain + "/MAIN.GX", "x");
    // The trailing slash given here is dropped from bundlePath, while resourceFolder and
    // saveFolder end in exactly one.
    Folders f = InitFolders(plain + "/", data.path());
    EXPECT_EQ(f.bundlePath, plain);
    EXPECT_EQ(f.resourceFolder, plain + "/");
    EXPECT_EQ(f.gameName, "Chess");
    EXPECT_EQ(f.saveFolder, data.path() + "/");

    std::string app = root / "Knight.app";
    WriteFile(app + "/Contents/Resources/MAIN.GX", "x");
    WriteFile(app + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>TAMGameName</key><string>Knight's Tour</string></dict></plist>\n");
    // Points the default save location into the temporary folder. The variable belongs to the
    // whole process, hence the unsetenv at the end.
    setenv("XDG_DATA_HOME", (data / "xdg").c_str(), 1);
    // An empty save folder selects the default, which adds the game's name; the folder passed
    // explicitly above was used without it.
    Folders b = InitFolders(app, "");
    EXPECT_EQ(b.bundlePath, app);
    EXPECT_EQ(b.resourceFolder, app + "/Contents/Resources/");
    EXPECT_EQ(b.gameName, "Knight's Tour");
    EXPECT_EQ(b.saveFolder, data / "xdg/Brindlemoor/Knight's Tour/");
    EXPECT_FALSE(test::Exists(data / "xdg")) << "nothing is created until something is written";

    // An unreadable plist: the folder's name, and go on.
    WriteFile(plain + "/Info.plist", "\x00\x01garbage");
    EXPECT_EQ(InitFolders(plain, data.path()).gameName, "Chess");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace velm
