// The tools as a writer uses them: every example in docs/assembly.md assembles and survives the
// gxdis round trip; build/gxasm and build/gxdis on files, with exit statuses and no output file
// left behind after an error.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assembler.h"
#include "disassembler.h"
#include "support/test_support.h"

namespace velm {
namespace {

std::vector<std::string> DocExamples() {
    std::ifstream f(std::string(VELM_SOURCE_DIR) + "/docs/assembly.md");
    std::vector<std::string> blocks;
    std::string line, block;
    bool in = false;
    while (std::getline(f, line)) {
        if (!in && line.rfind("```gxasm", 0) == 0) {
            in = true;
            block.clear();
            continue;
        }
        if (in && line.rfind("```", 0) == 0) {
            in = false;
            blocks.push_back(block);
            continue;
        }
        if (in) block += line + "\n";
    }
    return blocks;
}

TEST(AsmTools, EveryDocumentedExampleAssemblesAndRoundTrips) {
    std::vector<std::string> examples = DocExamples();
    ASSERT_GE(examples.size(), 5u);
    for (size_t k = 0; k < examples.size(); ++k) {
        gxasm::AsmResult r = gxasm::Assemble(examples[k], "example" + std::to_string(k + 1) + ".s");
        ASSERT_TRUE(r.ok) << "example " << k + 1 << ":\n" << examples[k] << r.ErrorText();
        std::string listing, error;
        ASSERT_TRUE(gxasm::DisassembleImage(r.image, listing, error)) << error;
        gxasm::AsmResult again = gxasm::Assemble(listing, "listing.s");
        ASSERT_TRUE(again.ok) << again.ErrorText();
        EXPECT_TRUE(again.image == r.image) << "example " << k + 1 << "\n" << listing;
    }
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(AsmTools, GxasmAndGxdisOnFiles) {
    test::TempDir dir;
    test::WriteFile(dir / "inc/consts.s", "COLOR = 0xFF0000FF\n");
    test::WriteFile(dir / "main.s",
                    ".include \"inc/consts.s\"\n"
                    "main: enter 0, 0\n"
                    "      sys SYS_RECT, 0, 1, 2, 3, 4, COLOR, 0\n"
                    "      ret\n");
    const std::string gxasm = test::BuiltTool("gxasm"), gxdis = test::BuiltTool("gxdis");
    test::RunResult r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "main.s") + " -o " +
                                         test::ShellQuote(dir / "MAIN.GX"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = test::ReadFile(dir / "MAIN.GX");
    ASSERT_GT(image.size(), 512u);

    r = test::RunCommand(gxdis + " " + test::ShellQuote(dir / "MAIN.GX"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(".stacksize 65536"), std::string::npos);
    EXPECT_NE(r.out.find("enter 0, 0"), std::string::npos);
    EXPECT_NE(r.out.find("00000200: 00000154"), std::string::npos) << r.out;
    // gxasm wrote MAIN.GX.sym beside the image: the listing has the program's labels and lines.
    EXPECT_TRUE(test::Exists(dir / "MAIN.GX.sym"));
    EXPECT_NE(r.out.find("\nmain:\n        enter 0, 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00000200: 00000154 " + (dir / "main.s") + ":2\n"), std::string::npos) << r.out;
    test::WriteFile(dir / "listing.s", r.out);
    r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "listing.s") + " -o " +
                         test::ShellQuote(dir / "AGAIN.GX"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::ReadFile(dir / "AGAIN.GX") == image);
}

TEST(AsmTools, GxasmErrorLeavesNoFile) {
    test::TempDir dir;
    test::WriteFile(dir / "bad.s", "  nop\n  jmp 0x1000000\n  nop\n");
    test::RunResult r = test::RunCommand(test::BuiltTool("gxasm") + " " + test::ShellQuote(dir / "bad.s") +
                                         " -o " + test::ShellQuote(dir / "MAIN.GX"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.s:2: error: jump target 0x1000000 does not fit the 22-bit target field"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"bad.s"});

    r = test::RunCommand(test::BuiltTool("gxasm") + " " + test::ShellQuote(dir / "missing.s") + " -o " +
                         test::ShellQuote(dir / "MAIN.GX"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(test::Exists(dir / "MAIN.GX"));
    r = test::RunCommand(test::BuiltTool("gxasm"));
    EXPECT_EQ(r.status, 2);
}

// The command line as a writer meets it: --version, an output folder that does not exist yet,
// a source that cannot be read (with the reason), and write errors that name only the file asked
// for, never the temporary file behind it.
TEST(AsmTools, GxasmCommandLine) {
    test::TempDir dir;
    const std::string gxasm = test::BuiltTool("gxasm");
    test::RunResult r = test::RunCommand(gxasm + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("gxasm ", 0), 0u) << r.out;

    test::WriteFile(dir / "ok.s", "  halt\n");
    r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "ok.s") + " -o " +
                         test::ShellQuote(dir / "out/game/MAIN.GX"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::Exists(dir / "out/game/MAIN.GX"));

    r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "missing.s"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.s:0: error: cannot read the source file: No such file or directory"),
              std::string::npos)
        << r.err;

    // The output names a folder: the rename fails, and the message names only that path.
    test::WriteFile(dir / "taken/keep", "x");
    r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "ok.s") + " -o " + test::ShellQuote(dir / "taken"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("gxasm: cannot write " + (dir / "taken") + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    EXPECT_EQ(FolderEntries(dir.path()).size(), 3u);  // ok.s, out, taken: no temporary file is left
    // A folder in the way of the output's folder.
    r = test::RunCommand(gxasm + " " + test::ShellQuote(dir / "ok.s") + " -o " +
                         test::ShellQuote(dir / "ok.s/sub/MAIN.GX"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create the folder"), std::string::npos) << r.err;
}

// Each sys line's command and ParamBlock are listed beside its SYS: constants and strings as the
// image holds them, arguments the program stores at run time as "?".
TEST(AsmTools, GxdisShowsTheCommandOfEachSys) {
    gxasm::AsmResult r = gxasm::Assemble(
        "main: sys SYS_TEXT, 0, \"Hi\\n\", R1, 20, [FP + 8], 24, 0, 0, 0xFFFFFFFF\n"
        "      sys SYS_TICKS\n"
        "      sys/raw 0xA00, 5\n"
        "      ret\n",
        "t.s");
    ASSERT_TRUE(r.ok) << r.ErrorText();
    std::string listing, error;
    ASSERT_TRUE(gxasm::DisassembleImage(r.image, listing, error)) << error;
    EXPECT_NE(listing.find("  SYS_TEXT 0, \"Hi\\n\", ?, 20, ?, 24, 0, 0, 0xFFFFFFFF\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("  SYS_TICKS\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  command 0xA00\n"), std::string::npos) << listing;
    gxasm::AsmResult again = gxasm::Assemble(listing, "listing.s");
    ASSERT_TRUE(again.ok) << again.ErrorText();
    EXPECT_TRUE(again.image == r.image);
}

TEST(AsmTools, GxdisRefusesWhatIsNoImage) {
    test::TempDir dir;
    test::WriteFile(dir / "short.gx", std::string(100, 'x'));
    test::RunResult r = test::RunCommand(test::BuiltTool("gxdis") + " " + test::ShellQuote(dir / "short.gx"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("shorter than the 512-byte header"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velm
