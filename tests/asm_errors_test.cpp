// gxasm's errors name the file and the line and say what is wrong: values that do not fit their
// fields, unknown names, duplicate labels, wrong operands. Nothing is silently truncated.
#include <gtest/gtest.h>

#include <cstring>

#include "assembler.h"

namespace velm {
namespace {

// Rows of source text paired with an expected message drive a single loop, which assembles each
// source and checks that assembly fails, yields no image and reports the expected error first. The
// two tests after it swap file reading for a callback, so they can check errors across included
// files without touching the disk. One shows that paths and line numbers stay those of the file at
// fault, the other that endless inclusion ends in an error.
struct ErrorCase {
    // Printed with each failed check, so it is what tells one row from another in the output.
    const char* what;
    const char* source;
    // Characters past the end of this text are not compared, so a row may leave out the tail of a
    // message. The "d16 too small" row stops before the range that the row above it spells out.
    const char* error;  // the first error line, or a prefix of it
};

// Many range rows use the first value outside the field, so a limit that is off by one shows up.
// The jump target 0x1000000 is 2^24, which in units of 4 bytes is 2^22, one more than 22 bits
// hold. Code starts at 0x200, so one .byte puts the following nop at 0x201. The 4293918724 bytes
// are 0xFFF00000 (4293918720) plus 4 for the ret.
const ErrorCase kErrorCases[] = {
    {"duplicate label", "a: nop\nb: nop\na: nop\n",
     "test.s:3: error: duplicate definition of 'a' (first defined at test.s:1)"},
    {"duplicate constant", "N = 1\nN = 2\n", "test.s:2: error: duplicate definition of 'N'"},
    {"duplicate local label", "f:\n.x: nop\n.x: nop\n", "test.s:3: error: duplicate definition of 'f.x'"},
    {"unknown instruction", "; comment\n\n  frob R1\n", "test.s:3: error: unknown instruction 'frob'"},
    {"unknown name", "  jmp nowhere\n", "test.s:1: error: unknown name 'nowhere'"},
    {"unknown directive", "  .frob 1\n", "test.s:1: error: unknown directive '.frob'"},
    {"unknown size suffix", "  add.x R1, R2\n", "test.s:1: error: unknown size suffix '.x'"},
    {"d16 too large", "  mov.d [FP + 32768], R1\n",
     "test.s:1: error: frame offset (d16) 32768 does not fit (-32768..32767)"},
    {"d16 too small", "  neg.d [FP - 32769]\n", "test.s:1: error: frame offset (d16) -32769 does not fit"},
    {"forced q4 too large", "  add.d/30 R1, 8\n",
     "test.s:1: error: value does not fit the 4-bit immediate (q4: -8..7)"},
    {"forced form of other operands", "  add.d/28 R1, 5\n", "test.s:1: error: form /28 takes Rn, Rn"},
    {"22-bit target", "  jmp 0x1000000\n",
     "test.s:1: error: jump target 0x1000000 does not fit the 22-bit target field"},
    {"branch target not a multiple of 4", "  beq 0x202\n",
     "test.s:1: error: branch target 0x202 is not a multiple of 4"},
    {"JMPT offset", "  jmpt [0x1000000 + R1]\n", "test.s:1: error: JMPT table offset 0x1000000 does not fit"},
    {"4-bit register field", "  add.d R16, R1\n",
     "test.s:1: error: register R16 cannot be used here (this field holds R0..R15)"},
    {"16-bit register field", "  neg.d R65536\n",
     "test.s:1: error: register R65536 does not fit (R0..R65535)"},
    {"immediate over 32 bits", "  mov.d R1, 0x100000000\n",
     "test.s:1: error: immediate 4294967296 does not fit 32 bits"},
    {"address over 32 bits", "  mov.d R1, [0x100000000]\n",
     "test.s:1: error: address 4294967296 does not fit"},
    {"float immediate at byte size", "  mov.b R1, 1.5\n",
     "test.s:1: error: a floating-point immediate needs size .d (FLOAT) or .q (DOUBLE)"},
    {"immediate destination", "  mov.d 5, R1\n",
     "test.s:1: error: the destination of MOV cannot be an immediate"},
    {"PUSHB count from an address", "  pushb.w [8], [0x100 + R1]\n",
     "test.s:1: error: PUSHB [a], [a + Rn] takes the count"},
    {"image of 4 GB (a .space outside .bss)", "main: ret\ntable: .space 0xFFF00000\n",
     "test.s:2: error: the image would be 4293918724 bytes; at most 268435456 (256 MiB) are allowed"},
    {"byte value", "  .byte 256\n", "test.s:1: error: .byte value 256 does not fit (-128..255)"},
    {"word value", "  .word -32769\n", "test.s:1: error: .word value -32769 does not fit"},
    {"ENTER locals", "  enter 1, 262144\n",
     "test.s:1: error: local byte count 262144 does not fit (0..262143)"},
    {"ENTER registers", "  enter 16, 0\n", "test.s:1: error: saved register count 16 does not fit (0..15)"},
    {"JSR argument bytes", "  jsr 0x200, 65536\n", "test.s:1: error: argument byte count 65536 does not fit"},
    {"PUSHDS range", "  pushds 0x200000\n", "test.s:1: error: value does not fit PUSHDS"},
    {"PUSHW range", "  pushw 0x10000\n", "test.s:1: error: 16-bit push value 65536 does not fit"},
    {"sys argument count", "  sys SYS_RECT, 1, 2\n", "test.s:1: error: SYS_RECT takes 7 arguments, 2 given"},
    {"sys command first", "  sys R1\n", "test.s:1: error: sys takes the command word first"},
    {"built-in name", "SYS_RECT = 5\n",
     "test.s:1: error: 'SYS_RECT' is a built-in name and cannot be redefined"},
    {"register name as label", "r3: nop\n", "test.s:1: error: 'r3' is a register name and cannot be defined"},
    {"unaligned instruction", "  .byte 1\n  nop\n",
     "test.s:2: error: instruction at 0x201 is not on a 4-byte boundary (add .align 4)"},
    {"header field owned by gxasm", ".header 224\n  .dword 5\n",
     "test.s:2: error: header byte 224 holds a field gxasm writes itself"},
    {"data in .bss", ".bss\n  .dword 5\n", "test.s:2: error: the .bss section holds zeros only"},
    {"datasize below bss", ".datasize 4\n.bss\n  .space 8\n",
     "test.s:1: error: .datasize 4 is smaller than the 8 bytes"},
    {"sizes over 32 bits", "  nop\n.stacksize 0xFFFFFFFF\n",
     "test.s:2: error: image, data, stack and heap together do not fit 32 bits"},
    {"self-referring constant", "A = B\nB = A + 1\n", "test.s:1: error: 'A' is defined in terms of itself"},
    {"space of a later label", "  .space later\nlater: nop\n",
     "test.s:1: error: the .space count must be known here"},
    {"missing bracket", "  mov.d R1, [0x10\n", "test.s:1: error: ']' expected"},
    {"unclosed string", "  .asciz \"abc\n", "test.s:1: error: string without its closing quote"},
    {"division by zero", "  .dword 1 / 0\n", "test.s:1: error: division by zero"},
    {"operand count", "  add.d R1\n", "test.s:1: error: ADD takes two operands"},
    {"TB with an offset", "  tbeq.d [R1 + 4], 0x200\n", "test.s:1: error: TBEQ takes [Rn] without an offset"},
    {"! bits over a used field", "  lsr.q R8, R9 !0x10000\n",
     "test.s:1: error: ! 0x10000 changes bits this instruction uses"},
    {"! bits on sys", "  sys SYS_TICKS !1\n", "test.s:1: error: sys takes no size suffix, form or ! bits"},
    {"size on a jump", "  jmp.d 0x200\n", "test.s:1: error: JMP takes no size suffix"},
    {"sys of an unlisted command word", "  sys 0xA00, 1\n",
     "test.s:1: error: unknown command word 0xA00 (name a command of the table, or write sys/raw 0xA00 to "
     "call it anyway)"},
    {"sys/raw with a name for the word", "X = 0xA00\n  sys/raw X\n",
     "test.s:2: error: sys/raw takes the command word as a plain number"},
    {"sys/raw without a word", "  sys/raw\n", "test.s:1: error: sys/raw takes a command word"},
    {"control character shown by its code", "  nop \x01\n", "test.s:1: error: unexpected character 0x01"},
    {"escape of a control character", "  .asciz \"\\\x7F\"\n",
     "test.s:1: error: unknown escape sequence after '\\': 0x7F"},
    {"unreadable include: its reason, control bytes escaped", "  .include \"no\\x02.s\"\n",
     "test.s:1: error: cannot read include file 'no\\x02.s': No such file or directory"},
};

TEST(AsmErrors, NameFileLineAndCause) {
    for (const ErrorCase& c : kErrorCases) {
        // No options are passed here, so the unreadable include row goes through the assembler's
        // own file reading and needs that file to be absent.
        gxasm::AsmResult r = gxasm::Assemble(c.source, "test.s");
        EXPECT_FALSE(r.ok) << c.what;
        // A failed run must hand back no bytes at all, even when earlier lines were valid, as in
        // the duplicate label row.
        EXPECT_TRUE(r.image.empty()) << c.what;
        // Stops the whole test, because errors[0] below would read past an empty list. Rows after
        // the failing one are then not run.
        ASSERT_FALSE(r.errors.empty()) << c.what;
        const std::string first = r.errors[0].Format();
        // substr stops at the end of a message shorter than the expected text, so the two simply
        // compare unequal.
        EXPECT_EQ(first.substr(0, std::strlen(c.error)), c.error) << c.what << "\n" << r.ErrorText();
    }
}

// An error inside an included file names that file and its own line; every error is reported.
TEST(AsmErrors, IncludedFileAndSeveralErrors) {
    gxasm::AsmOptions o;
    // The path arrives already joined to the directory of the including file: "lib.s" named in
    // game/main.s is asked for as "game/lib.s". Any other path counts as unreadable, which is how
    // gone.s fails.
    o.readFile = [](const std::string& path, std::string& bytes) {
        if (path != "game/lib.s") return false;
        bytes = "  nop\n  mov.d [FP + 40000], R1\n";
        return true;
    };
    gxasm::AsmResult r =
        gxasm::Assemble("  nop\n  .include \"lib.s\"\n  bogus\n  .include \"gone.s\"\n", "game/main.s", o);
    ASSERT_FALSE(r.ok);
    // The exact count catches a lost error as well as an extra one, and it guards the three
    // indexed reads below.
    ASSERT_EQ(r.errors.size(), 3u) << r.ErrorText();
    EXPECT_EQ(r.errors[0].Format(), "game/main.s:3: error: unknown instruction 'bogus'");
    // The whole message is compared, and it ends at the path: the callback returns just false,
    // with no reason to print.
    EXPECT_EQ(r.errors[1].Format(), "game/main.s:4: error: cannot read include file 'game/gone.s'");
    // Expected last although lib.s is included before 'bogus', so errors are not listed in plain
    // source order here.
    EXPECT_EQ(r.errors[2].Format(),
              "game/lib.s:2: error: frame offset (d16) 40000 does not fit (-32768..32767)");
}

TEST(AsmErrors, IncludeCycleIsReported) {
    gxasm::AsmOptions o;
    // Ignores the path and always returns a text that includes itself again, so only the
    // assembler's own nesting limit ends the run.
    o.readFile = [](const std::string&, std::string& bytes) {
        bytes = ".include \"self.s\"\n";
        return true;
    };
    gxasm::AsmResult r = gxasm::Assemble(".include \"self.s\"\n", "self.s", o);
    ASSERT_FALSE(r.ok);
    // Searches the whole error text, leaving open which file and line the message carries and
    // whether other errors accompany it.
    EXPECT_NE(r.ErrorText().find("includes nested too deeply"), std::string::npos) << r.ErrorText();
}

}  // namespace
}  // namespace velm
