// Program symbols: what gxasm records (labels, local labels, .bss labels, the source line of
// every instruction, included files), the MAIN.GX.sym text read back, lookups by address, name
// and line, and symbol files that are refused.
#include <gtest/gtest.h>

#include "assembler.h"
#include "vm/symbols.h"

namespace velm {
namespace {

// The source mixes the things that could upset line recording: a system call of several words, an
// include in the middle, data after code and a .bss label. The addresses in the margin follow from
// the instruction sizes, so a new line in this program shifts the ones after it.
TEST(AsmSymbols, LabelsAndLinesOfEveryInstruction) {
    gxasm::AsmOptions o;
    // Only "game/lib.s" is accepted, so the include succeeds only when "lib.s" is looked up in the
    // folder of "game/main.s".
    o.readFile = [](const std::string& path, std::string& bytes) {
        bytes = "helper: nop\n        ret\n";
        return path == "game/lib.s";
    };
    gxasm::AsmResult r = gxasm::Assemble(
        "main:   enter 0, 0\n"          // 0x200
        ".loop:  sys SYS_TICKS\n"       // 0x204, 3 words
        "        jmp .loop\n"           // 0x210
        "        .include \"lib.s\"\n"  // helper 0x214, ret 0x218
        "value:  .dword 7\n"            // 0x21C, data: no line
        ".bss\n"
        "count:  .space 4\n",
        "game/main.s", o);
    ASSERT_TRUE(r.ok) << r.ErrorText();
    const SymbolTable& t = r.symbols;
    EXPECT_EQ(t.files, (std::vector<std::string>{"game/main.s", "game/lib.s"}));
    EXPECT_EQ(t.labels.at("main"), 0x200u);
    // A local label is stored under the label before it: ".loop" after "main" becomes "main.loop".
    EXPECT_EQ(t.labels.at("main.loop"), 0x204u);
    EXPECT_EQ(t.labels.at("helper"), 0x214u);
    EXPECT_EQ(t.labels.at("value"), 0x21Cu);
    // The .dword at 0x21C ends at 0x220. Only a lower bound is checked, which leaves room for
    // padding before .bss.
    EXPECT_GE(t.labels.at("count"), 0x220u);
    // One entry per instruction: enter, sys, jmp, nop and ret. The three words of sys count once
    // and the .dword not at all.
    EXPECT_EQ(t.lines.size(), 5u);
    EXPECT_EQ(t.LineText(0x204), "game/main.s:2");
    EXPECT_EQ(t.LineText(0x218), "game/lib.s:2");
    EXPECT_EQ(t.LineText(0x208), "");  // inside the sys line
    EXPECT_EQ(t.Describe(0x200), "main");
    EXPECT_EQ(t.Describe(0x204), "main.loop");
    EXPECT_EQ(t.Describe(0x20C), "main.loop+0x8");
    EXPECT_EQ(t.Describe(0x100), "");
    uint32_t a = 0;
    EXPECT_TRUE(t.FindLine("lib.s", 1, a));
    EXPECT_EQ(a, 0x214u);
    EXPECT_TRUE(t.FindLine("game/main.s", 3, a));
    EXPECT_EQ(a, 0x210u);
    EXPECT_FALSE(t.FindLine("ib.s", 1, a));
    EXPECT_FALSE(t.FindLine("main.s", 5, a));

    SymbolTable back;
    std::string error;
    ASSERT_TRUE(ParseSymbols(FormatSymbols(t), back, error)) << error;
    EXPECT_EQ(back.files, t.files);
    EXPECT_EQ(back.labels, t.labels);
    EXPECT_EQ(back.labelAt, t.labelAt);
    // The line records are not compared directly above; equal text after a second formatting
    // covers them.
    EXPECT_EQ(FormatSymbols(back), FormatSymbols(t));
}

TEST(AsmSymbols, MalformedFilesAreRefused) {
    const struct {
        const char* text;
        const char* error;
    } kCases[] = {
        {"", "line 0: empty"},
        {"symbols\n", "line 1: not a symbol file"},
        {"velm symbols 1\nS zz main\n", "line 2: bad number"},
        {"velm symbols 1\nF 1 a.s\n", "line 2: files out of order"},
        {"velm symbols 1\nF 0 a.s\nL 00000200 1 3\n", "line 3: bad line record"},
        {"velm symbols 1\nX 0 y\n", "line 2: unknown record"},
        {"velm symbols 1\nS 00000200 \n", "line 2: label without a name"},
    };
    for (const auto& c : kCases) {
        SymbolTable t;
        std::string error;
        EXPECT_FALSE(ParseSymbols(c.text, t, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A refused file leaves nothing behind, even when records before the bad one were well
        // formed, such as the F record in the fifth case.
        EXPECT_TRUE(t.empty());
    }
}

}  // namespace
}  // namespace velm
