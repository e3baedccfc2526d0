// End to end: build/velm --headless runs an assembled game that builds a profile text with two
// sections, numbers in three formats and a quoted string, saves it, frees it, loads it again,
// reads every value back and writes what it read to a file. Checked: the exit status, the exact
// profile bytes on disk (with each header's checksum), and the report file.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/asm_helper.h"
#include "support/test_support.h"
#include "sys/profile.h"

namespace velm::test {
namespace {

const char kProfileGame[] = R"(
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .done
        sys SYS_PROFLOAD, "game.ini"
        mov.d [first], R14
        sys SYS_PROFADDSECTION, "PLAYER"
        sys SYS_PROFSETLINE, "name", "Ada"
        sys SYS_PROFADDNUM, "scores", 120, 0
        sys SYS_PROFADDNUM, "scores", -5, 0
        sys SYS_PROFADDNUM, "mask", 255, 2
        sys SYS_PROFADDSTR, "title", "The \"Brave\""
        sys SYS_PROFADDSECTION, "OPTIONS"
        sys SYS_PROFADDNUM, "volume", 8, 1
        sys SYS_PROFSAVE, "game.ini"
        mov.d [saved], R14
        sys SYS_PROFFREE
        sys SYS_PROFLOAD, "game.ini"
        mov.d [loaded], R14

        sys SYS_PROFSECTION, "PLAYER"
        sys SYS_PROFKEY, "scores"
        sys SYS_PROFGETNUM, n1
        sys SYS_PROFGETNUM, n2
        sys SYS_PROFKEY, "mask"
        sys SYS_PROFGETNUM, n3
        sys SYS_PROFKEY, "title"
        sys SYS_PROFGETSTR, title, 64
        sys SYS_PROFNEXTSECTION, section, 32
        sys SYS_PROFKEY, "volume"
        sys SYS_PROFGETNUM, n4

        sys SYS_PRTFMT, out, "first=%d ", 4, [first]
        sys SYS_PRTFMT, out, "saved=%d ", 4, [saved]
        sys SYS_PRTFMT, out, "loaded=%d ", 4, [loaded]
        sys SYS_PRTFMT, out, "scores=%d", 4, [n1]
        sys SYS_PRTFMT, out, ",%d ", 4, [n2]
        sys SYS_PRTFMT, out, "mask=%u ", 4, [n3]
        sys SYS_PRTFMT, out, "title=[%s] ", 1, title
        sys SYS_PRTFMT, out, "next=%s ", 1, section
        sys SYS_PRTFMT, out, "volume=%d", 4, [n4]
        sys SYS_FOPEN, "read.txt", 33538
        mov.d [file], R14
        sys SYS_STRLEN, out
        sys SYS_FWRITE, [file], out, R14
        sys SYS_FCLOSE, [file]
        halt
.done:  ret
        .bss
first:   .space 4
saved:   .space 4
loaded:  .space 4
n1:      .space 4
n2:      .space 4
n3:      .space 4
n4:      .space 4
file:    .space 4
title:   .space 64
section: .space 32
out:     .space 256
)";

// Each header's field holds "0x" and the checksum of its section with the field taken as 0.
// `text` marks each header by a field of ten zero bytes.
std::string WithChecksums(std::string text) {
    const std::string header("[\0", 2);
    for (size_t s = text.find(header); s != std::string::npos;) {
        size_t next = text.find(header, s + 1);
        size_t end = next == std::string::npos ? text.size() : next;
        uint32_t sum = SectionChecksum(reinterpret_cast<const uint8_t*>(text.data()) + s, end - s);
        char field[11];
        std::snprintf(field, sizeof field, "0x%8.8X", sum);
        text.replace(s + 1, 10, field);
        s = next;
    }
    return text;
}

TEST(SvcProfileEndToEnd, BuildSaveReloadAndReadBack) {
    TempDir game, save;
    AssembleToFile(kProfileGame, game / "MAIN.GX");
    RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --run-ms 1000 --save-dir " +
                             ShellQuote(save.path()) + " " + ShellQuote(game.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no alert";
    const std::string layout = std::string("[") + std::string(10, '\0') +
                               "=PLAYER]\nname=Ada\nscores= 120 -5\nmask= 0x000000FF\ntitle= \"The \\\"Brave\\\"\"\n"
                               "[" + std::string(10, '\0') + "=OPTIONS]\nvolume= 010\n";
    EXPECT_EQ(ReadFile(save / "game.ini"), WithChecksums(layout));
    EXPECT_EQ(ReadFile(save / "read.txt"),
              "first=0 saved=1 loaded=1 scores=120,-5 mask=255 title=[The \"Brave\"] next=OPTIONS volume=8");
}

}  // namespace
}  // namespace velm::test
