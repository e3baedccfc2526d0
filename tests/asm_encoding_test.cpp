// gxasm's output against encodings worked out by hand from the instruction-word layouts: one
// row per two-operand EMOD form and per instruction class, plus the choice between q4 and
// full immediates, the sys pseudo-instruction's ParamBlock and the header fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assembler.h"
#include "support/asm_helper.h"

namespace velm {
namespace {

using Words = std::vector<uint32_t>;

// The words of a one-line fragment assembled at address 512.
Words Encode(const std::string& line, std::string* errors = nullptr) {
    // A fragment's image starts with the code itself, so the first word copied below is the
    // instruction; the images of the later tests have the 512-byte header in front.
    gxasm::AsmOptions o;
    o.fragment = true;
    gxasm::AsmResult r = gxasm::Assemble(line + "\n", "case.s", o);
    if (errors) *errors = r.ErrorText();
    // Whole words are counted, so one to three trailing bytes would be dropped. An empty image
    // gives an empty vector and skips the copy.
    Words w(r.image.size() / 4);
    if (!w.empty()) std::memcpy(w.data(), r.image.data(), w.size() * 4);
    return w;
}

// One row: a label for the failure message, the source line, and the expected words in memory
// order, the instruction word first and its address or immediate words after it.
struct EncodingCase {
    const char* what;
    const char* source;
    Words words;
};

// Two-operand word: EMOD bits 0-4, RA 5-8, size 9-10, opcode 11-15, d16 / RB / q4 in 16-31.
const EncodingCase kTwoOperandForms[] = {
    {"EMOD 1  [a+RA], q4", "add.d [0x1000 + R3], -2", {0x000E3461, 0x1000}},
    {"EMOD 2  [a+RA], RB", "sub.w [0x20 + R1], R2", {0x00023A22, 0x20}},
    {"EMOD 3  [a], [FP+d16]", "mov.d [0x300], [FP - 8]", {0xFFF87C03, 0x300}},
    {"EMOD 5  [a1], [a2+RA]", "cmp.b [0x10], [0x20 + R4]", {0x00004085, 0x10, 0x20}},
    {"EMOD 5  PUSHB literal count", "pushb.w 12, [0x800 + R2]", {0x0000F245, 12, 0x800}},
    {"EMOD 6  [a1+RA], [a2]", "and.q [0x40 + R5], [0x50]", {0x000066A6, 0x40, 0x50}},
    {"EMOD 7  [FP+d16], imm (QWORD)", "or.q [FP + 16], 0x123456789", {0x00106E07, 0x23456789, 0x1}},
    {"EMOD 9  [a+RA], [FP+d16]", "xor.d [0x60 + R6], [FP + 4]", {0x000474C9, 0x60}},
    {"EMOD 10 [a1+RA], [a2+RB]", "mul.w [0x70 + R7], [0x80 + R8]", {0x00084AEA, 0x70, 0x80}},
    {"EMOD 11 [FP+d16], [a+RA]", "divs.d [FP - 12], [0x90 + R9]", {0xFFF4052B, 0x90}},
    {"EMOD 13 [a1], imm (QWORD)",
     "mov.q [0x100], 0x1122334455667788",
     {0x00007E0D, 0x100, 0x55667788, 0x11223344}},
    {"EMOD 14 [a1+RA], imm", "lsl.b [0x110 + R10], 9", {0x0000594E, 0x110, 9}},
    {"EMOD 15 [FP+d16], [FP+a]", "movz.w [FP - 2], [FP + 0x10000]", {0xFFFE820F, 0x10000}},
    {"EMOD 17 RA, [FP+d16]", "fadd.q R1, [FP + 24]", {0x00188E31}},
    {"EMOD 18 RA, [a+RB]", "fsub.d R2, [0x200 + R3]", {0x00039452, 0x200}},
    {"EMOD 19 [FP+d16], RA", "fmul.q [FP - 16], R4", {0xFFF09E93}},
    {"EMOD 21 [a1], [a2]", "fdiv.d [0x300], [0x304]", {0x0000A415, 0x300, 0x304}},
    {"EMOD 22 RA, imm (FLOAT 1.5)", "fcmp.d R5, 1.5", {0x0000ACB6, 0x3FC00000}},
    {"EMOD 23 [FP+d16], q4", "lea.d [FP + 8], 3", {0x0008B477}},
    {"EMOD 25 [a], RA", "bmove.q [0x400], R6", {0x0000BED9, 0x400}},
    {"EMOD 26 RA, [a]", "peekb.w R7, [0x500]", {0x0000FAFA, 0x500}},
    {"EMOD 27 [FP+d16], [a]", "asr.d [FP + 0x7FFF], [0x600]", {0x7FFF141B, 0x600}},
    {"EMOD 28 RA, RB", "lsr.q R8, R9", {0x00092F1C}},
    {"EMOD 29 [a], q4", "modu.b [0x700], -8", {0x0000211D, 0x700}},
    {"EMOD 30 RA, q4", "bit.w R10, 7", {0x0007535E}},
};

// Immediates: the q4 only where it means exactly the same, the full form otherwise or on request.
const EncodingCase kImmediateChoices[] = {
    {"DWORD -1 is a q4", "add.d R2, -1", {0x000F345E}},
    {"QWORD 0xFFFFFFFF is the q4 -1", "add.q R2, 0xFFFFFFFF", {0x000F365E}},
    {"QWORD -1 needs 64 bits", "add.q R2, -1", {0x00003656, 0xFFFFFFFF, 0xFFFFFFFF}},
    {"BYTE 255 keeps its whole word", "mov.b R1, 255", {0x00007836, 0xFF}},
    {"forced full immediate", "add.d/22 R2, 5", {0x00003456, 5}},
    {"later label takes the full form", "start: mov.d R1, (end - start) / 4\nend:", {0x00007C36, 2}},
    {"later constant is known", "mov.d R1, later\nlater = 3", {0x00037C3E}},
    {"later constant using $ takes the full form", "mov.d R1, size\nsize = $ - 0x200", {0x00007C36, 8}},
    {"DOUBLE immediate", "fadd.q R1, 1.5", {0x00008E36, 0x00000000, 0x3FF80000}},
    {"float in an integer move", "mov.d R1, 1.5", {0x00007C36, 0x3FC00000}},
};

// Test-and-branch: form 3-4, size 5-6, condition 7-9, target/4 in 10-31, then the word w.
// EMOD 12 and 20 classes, unary forms and the push family.
const EncodingCase kInstructionClasses[] = {
    {"TB form 0 register", "tbne.d R1, 0x200", {0x000200C0, 1}},
    {"TB form 1 [w]", "tbmi.b [0x1234], 0x400", {0x00040288, 0x1234}},
    {"TB form 2 [Rw]", "tbodd.q [R20], 0x204", {0x000207F0, 20}},
    {"TB form 3 [FP+w]", "tbgt.w [FP - 4], 0xFFFFFC", {0xFFFFFDB8, 0xFFFFFFFC}},
    {"Bcc EQ", "beq 0x2B0", {0x0002B034}},
    {"Bcc ODD", "bodd 0x200", {0x000203B4}},
    {"JMP", "jmp 0x1000", {0x0010002C}},
    {"JMPT", "jmpt [0x2B8 + R2]", {0x0002B88C}},
    {"JSR", "jsr 0x2B4, 8", {0x00080054, 0x2B4}},
    {"JSRR", "jsrr R3, 12", {0x000C3354}},
    {"ENTER", "enter 2, 16", {0x00040954}},
    {"RET", "ret 2", {0x00000A54}},
    {"unary on a register (212)", "neg.d R3", {0x000306D4}},
    {"unary on a wide register number", "sext.w R300", {0x012C25D4}},
    {"unary conversion", "dtof.q R1", {0x000147D4}},
    {"unary on [FP+d16] (172)", "tst.d [FP - 8]", {0xFFF80EAC}},
    {"unary on [a] (236)", "not.b [0x1234]", {0x000008EC, 0x1234}},
    {"unary on [a+Rn] (108)", "pop.q [0x40 + R5]", {0x0005176C, 0x40}},
    {"PUSHW", "pushw 0xBEEF", {0x00000074, 0xBEEF}},
    {"PUSHWS", "pushws 0xBEEF", {0x02FBBCF4}},
    {"PUSHD", "pushd 0x12345678", {0x00000274, 0x12345678}},
    {"PUSHDS", "pushds -5", {0xFFFFEEF4}},
    {"PUSHQ", "pushq 0x1122334455667788", {0x00000374, 0x55667788, 0x11223344}},
    {"PUSHQS", "pushqs 1", {0x000007F4}},
    {"push.w picks PUSHWS", "push.w 0x8000", {0x020000F4}},
    {"push.d picks PUSHDS", "push.d 5", {0x000016F4}},
    {"push.d picks PUSHD", "push.d 0x12345678", {0x00000274, 0x12345678}},
    {"push.q picks PUSHQS", "push.q -1", {0xFFFFFFF4}},
    {"push.d of a register is unary PUSH", "push.d R12", {0x000C12D4}},
    {"SYS", "sys", {0x00000114}},
    {"DLOG", "dlog", {0x00000014}},
    {"HALT", "halt", {0x00000214}},
    {"NOP", "nop", {0x0000001F}},
    {"YIELD", "yield", {0x00000314}},
    {"WAITPAINT", "waitpaint", {0x00000094}},
    {"RESUME", "resume", {0x00000394}},
    {"ignored bits set on request", "lsr.q R8, R9 !0xFFF00000", {0xFFF92F1C}},
    {"another NOP code", "nop !0x133", {0x0000012C}},
};

void RunCases(const EncodingCase* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const EncodingCase& c = cases[k];
        std::string errors;
        Words got = Encode(c.source, &errors);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The
        // assembler's error text is printed too, since a line it rejects otherwise shows up just
        // as a mismatch of words.
        EXPECT_EQ(got, c.words) << c.what << ": " << c.source << "\n" << errors;
    }
}

TEST(AsmEncoding, TwoOperandFormsMatchHandEncodings) {
    // To check a row by hand, split its first word by the layout above the table. 0x000E3461 has 1
    // in bits 0-4 (EMOD), 3 in bits 5-8 (R3), 2 in bits 9-10 (DWORD), 6 in bits 11-15 (add) and
    // 0xE in the upper half, which is -2 in four bits.
    RunCases(kTwoOperandForms, std::size(kTwoOperandForms));
}
TEST(AsmEncoding, ImmediateFormChoice) {
    // A q4 in a QWORD operation stands for a 32-bit pattern, so -1 as a q4 means 0xFFFFFFFF, and a
    // true 64-bit -1 takes two more words. In the later-label row the full form makes the mov 8
    // bytes long, so (end - start) / 4 is 2; that would fit a q4, yet the long form is expected.
    RunCases(kImmediateChoices, std::size(kImmediateChoices));
}
TEST(AsmEncoding, InstructionClassesMatchHandEncodings) {
    // Branch targets sit in the word as target/4 from bit 10 up, which equals the target shifted
    // left by 8: 0x200 shows as 0x00020000. The short pushes keep their value from bit 10 up as
    // well, so push.d 5 is 5 << 10 plus 0x2F4, or 0x16F4.
    RunCases(kInstructionClasses, std::size(kInstructionClasses));
}

// Every mnemonic reaches its opcode number: two-operand names in RA, RB form (EMOD 28, DWORD),
// unary names on a register (form 212, DWORD).
TEST(AsmEncoding, MnemonicsReachTheirOpcodes) {
    // The numbers are values of the five-bit opcode field; 24 to 29 have no mnemonic in this list.
    const std::pair<const char*, uint32_t> twoOps[] = {
        {"divs", 0},  {"mods", 1}, {"asr", 2},    {"divu", 3},   {"modu", 4},  {"lsr", 5},   {"add", 6},
        {"sub", 7},   {"cmp", 8},  {"mul", 9},    {"bit", 10},   {"lsl", 11},  {"and", 12},  {"or", 13},
        {"xor", 14},  {"mov", 15}, {"movz", 16},  {"fadd", 17},  {"fsub", 18}, {"fmul", 19}, {"fdiv", 20},
        {"fcmp", 21}, {"lea", 22}, {"bmove", 23}, {"pushb", 30}, {"peekb", 31}};
    // The expected word is built from its fields instead of being written out. For add it is 28 +
    // (1 << 5) + (2 << 9) + (6 << 11) + (2 << 16) = 0x0002343C. The two registers differ, so
    // swapped operands would be noticed.
    for (auto& [name, code] : twoOps)
        EXPECT_EQ(Encode(std::string(name) + ".d R1, R2"),
                  Words{28u | 1u << 5 | 2u << 9 | code << 11 | 2u << 16})
            << name;
    // Unary words are laid out differently: size in bits 8-9, opcode from bit 10, register from
    // bit 16. neg.d R5 is therefore 0x000506D4. Number 7 has no mnemonic in this list.
    const std::pair<const char*, uint32_t> unary[] = {
        {"fneg", 0},  {"neg", 1},   {"not", 2},   {"tst", 3},   {"push", 4},  {"pop", 5},
        {"pea", 6},   {"zext", 8},  {"sext", 9},  {"utof", 10}, {"itof", 11}, {"utod", 12},
        {"itod", 13}, {"ftoi", 14}, {"dtoi", 15}, {"ftod", 16}, {"dtof", 17}};
    for (auto& [name, code] : unary)
        EXPECT_EQ(Encode(std::string(name) + ".d R5"), Words{212u | 2u << 8 | code << 10 | 5u << 16}) << name;
    // The order matters: a name's index is its condition number in the instruction word, used for
    // both branch families below.
    const char* conds[] = {"eq", "ne", "pl", "gt", "le", "mi", "even", "odd"};
    for (uint32_t c = 0; c < 8; ++c) {
        // Adding 128 * c puts the condition in bits 7-9 above the fixed 52, so "odd" gives 52 +
        // 896 = 0x3B4. 0x100 is the target 0x400 divided by 4.
        EXPECT_EQ(Encode(std::string("b") + conds[c] + " 0x400"), Words{(52u + 128u * c) | 0x100u << 10})
            << conds[c];
        // Form, size and register are all 0 here, which leaves the condition and the target in the
        // first word and the register number in the second. The parentheses around Words keep the
        // macro from splitting its argument at the comma inside the braces.
        EXPECT_EQ(Encode(std::string("tb") + conds[c] + ".b R0, 0x400"), (Words{c << 7 | 0x100u << 10, 0}))
            << conds[c];
    }
}

// Reads the word at a guest address straight from the image, which works because a full image
// begins at address 0 with its header. The range is not checked, so the caller must know that addr
// + 4 lies inside. The bytes are taken in host order, so the expected values assume a
// little-endian host.
uint32_t U32(const std::string& img, uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, &img[addr], 4);
    return v;
}

// sys: register and memory arguments are copied into the block, constants are in it already,
// R15 gets the block's address, then SYS. The block follows the code.
TEST(AsmEncoding, SysBuildsItsParamBlockAfterTheCode) {
    std::string img = test::AssembleOrDie(
        "        sys SYS_RECT, 0, 10, 20, R1, [FP + 8], 0xFF0000FF, 7\n"
        "        halt\n");
    // Eight code words fill 0x200 to 0x21F and the eight-word block follows at 0x220, so together
    // they add 0x40 bytes to the header.
    ASSERT_EQ(img.size(), 512u + 0x40);
    const Words code = {0x00007C39, 0x230,  // mov.d [block + 16], R1
                        0x00087C03, 0x234,  // mov.d [block + 20], [FP + 8]
                        0x00007DF6, 0x220,  // mov.d R15, block
                        0x00000114,         // SYS
                        0x00000214};        // HALT
    for (size_t k = 0; k < code.size(); ++k)
        EXPECT_EQ(U32(img, 0x200 + 4 * uint32_t(k)), code[k]) << "word " << k;
    // Words 4 and 5 are zero in the image because R1 and [FP + 8] are known at run time; the two
    // moves at the start of the code fill them at 0x230 and 0x234. The constants need no code.
    const Words block = {0x501, 0, 10, 20, 0, 0, 0xFF0000FF, 7};
    for (size_t k = 0; k < block.size(); ++k)
        EXPECT_EQ(U32(img, 0x220 + 4 * uint32_t(k)), block[k]) << "block word " << k;
}

TEST(AsmEncoding, SysStringArgumentsAreStoredAndPassedByAddress) {
    std::string img = test::AssembleOrDie("        sys SYS_ALERT, \"Hi\"\n");
    // mov.d R15, block; SYS; then the block (command word, string address) and the string.
    EXPECT_EQ(U32(img, 0x200), 0x00007DF6u);
    // The address comes from the immediate of the mov. Its two words and the SYS word take 12
    // bytes, so the block starts at 0x200 + 12 = 0x20C.
    const uint32_t block = U32(img, 0x204);
    EXPECT_EQ(block, 0x20Cu);
    EXPECT_EQ(U32(img, block), 0x700u);
    const uint32_t str = U32(img, block + 4);
    // The explicit length of 3 makes the terminating NUL part of the comparison; built from the
    // bare literal, the expected string would end before it.
    EXPECT_EQ(img.substr(str, 3), std::string("Hi\0", 3));
}

TEST(AsmEncoding, HeaderFieldsAndSections) {
    std::string img = test::AssembleOrDie(
        "        .version 6, 1\n"
        "        .stacksize 8192\n"
        "        .heapsize 4096\n"
        "        .header 8\n"
        "        .qword 0x1122334455667788\n"
        "        .text\n"
        "        mov.d [count], R0\n"
        "        .bss\n"
        "pad:    .space 3\n"
        "        .align 4\n"
        "count:  .space 4\n");
    // The 8 bytes after the header are the single mov. The .bss section adds to DataSize but puts
    // no bytes in the image.
    ASSERT_EQ(img.size(), 512u + 8);
    EXPECT_EQ(img.substr(208, 4), "VELM");
    // Read as a little-endian word, '6' and the zero after it make 0x0036, the value
    // LoadProgramImage insists on next to the "VELM" mark.
    EXPECT_EQ(img[212], '6');
    EXPECT_EQ(img[213], '\0');
    EXPECT_EQ(img[218], 6);
    EXPECT_EQ(img[219], 1);
    EXPECT_EQ(U32(img, 224), 520u);  // ImageSize
    EXPECT_EQ(U32(img, 232), 8u);    // DataSize: 3 bytes, aligned to 4, then 4
    EXPECT_EQ(U32(img, 240), 8192u);
    EXPECT_EQ(U32(img, 248), 4096u);
    // `.header 8` places the quadword at offset 8 of the header, low half first.
    EXPECT_EQ(U32(img, 8), 0x55667788u);
    EXPECT_EQ(U32(img, 12), 0x11223344u);
    EXPECT_EQ(U32(img, 0x204), 520u + 4);  // count lies in the zero-filled data after the image
}

TEST(AsmEncoding, DataDirectives) {
    std::string img = test::AssembleOrDie(
        "        .byte 1, -1, \"ab\"\n"
        "        .word 0xBEEF\n"
        "        .dword -2\n"
        "        .qword 0x0102030405060708\n"
        "        .float 1.5\n"
        "        .double -2\n"
        "        .asciz \"x\\n\"\n"
        "        .ascii \"y\"\n"
        "        .align 4\n"
        "        .space 3, 0x55\n"
        "here:   .dword here, $\n");
    // The pieces carry explicit lengths because several contain zero bytes, which would end a
    // plain literal early. "ab" is a literal of its own because a hex escape takes in every hex
    // digit that follows, so \xFF would swallow both letters.
    const std::string want = std::string(
                                 "\x01\xFF"
                                 "ab"
                                 "\xEF\xBE"
                                 "\xFE\xFF\xFF\xFF",
                                 10) +
                             std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                             std::string("\x00\x00\xC0\x3F", 4) +
                             std::string("\x00\x00\x00\x00\x00\x00\x00\xC0", 8) + std::string("x\n\0y", 4) +
                             std::string(2, '\0') + std::string(3, '\x55');
    ASSERT_GE(img.size(), 512 + want.size() + 8);
    EXPECT_EQ(img.substr(512, want.size()), want);
    // The data before .align is 34 bytes long, so two zeros bring address 546 up to 548, and the
    // three 0x55 bytes lead to 551. The .dword at `here` starts at that odd address: the directive
    // does no aligning itself.
    const uint32_t here = 512 + uint32_t(want.size());
    EXPECT_EQ(U32(img, here), here);
    EXPECT_EQ(U32(img, here + 4), here);  // $ is the address of the statement
}

TEST(AsmEncoding, LabelsConstantsAndLocalNames) {
    std::string img = test::AssembleOrDie(
        "W = 2 * (3 + 4) << 1\n"
        "first:  jmp .end\n"
        ".end:   jmp second.end\n"
        "second: jmp .end\n"
        ".end:   .dword W, first.end, 'A', ~0 & 0xFF, 7 % 4, -8 / 2\n");
    // A name with a leading dot belongs to the last full label before it. The `.end` used under
    // `first` is therefore 0x204, and the one used under `second` is 0x20C, which the second jump
    // reaches from outside as `second.end`.
    EXPECT_EQ(U32(img, 0x200), 0x2Cu | (0x204u >> 2) << 10);
    EXPECT_EQ(U32(img, 0x204), 0x2Cu | (0x20Cu >> 2) << 10);
    EXPECT_EQ(U32(img, 0x208), 0x2Cu | (0x20Cu >> 2) << 10);
    // 2 * 7 is 14, and shifted left by 1 gives 28.
    EXPECT_EQ(U32(img, 0x20C), 28u);
    EXPECT_EQ(U32(img, 0x210), 0x204u);
    EXPECT_EQ(U32(img, 0x214), 65u);
    EXPECT_EQ(U32(img, 0x218), 0xFFu);
    EXPECT_EQ(U32(img, 0x21C), 3u);
    EXPECT_EQ(U32(img, 0x220), uint32_t(-4));
}

TEST(AsmEncoding, IncludeReadsRelativeToTheIncludingFile) {
    gxasm::AsmOptions o;
    // Serves the included files from memory under the paths they should resolve to. "lib.s" named
    // in src/main.s becomes src/lib.s, and "lib/consts.s" named there becomes src/lib/consts.s.
    // Other paths return false, so a name resolved against another folder finds nothing.
    o.readFile = [](const std::string& path, std::string& bytes) {
        if (path == "src/lib/consts.s") {
            bytes = "SEVEN = 7\n";
            return true;
        }
        if (path == "src/lib.s") {
            bytes = ".include \"lib/consts.s\"\n";
            return true;
        }
        return false;
    };
    gxasm::AsmResult r = gxasm::Assemble(".include \"lib.s\"\n  .dword SEVEN\n", "src/main.s", o);
    // ASSERT stops the test here on a failed include, before U32 reads address 512 of an image
    // that may be too short.
    ASSERT_TRUE(r.ok) << r.ErrorText();
    EXPECT_EQ(U32(r.image, 512), 7u);
}

}  // namespace
}  // namespace velm
