// Programs written in gxasm and run on the machine: the assembler and the interpreter read the
// same encoding, so what the source says is what the machine does. Each case assembles a small
// handler, loads it as MAIN.GX, runs one message and checks registers and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disassembler.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/interp.h"
#include "vm/isa.h"
#include "vm/loader.h"

namespace velm {
namespace {

struct Loaded {
    test::TempDir game, save;
    std::unique_ptr<test::TestHost> t;
    Machine& m() { return t->host->vm; }
    uint64_t R(unsigned k) { return Reg(m(), k); }
    uint32_t U32(uint32_t a) { return LoadU32(m().base + a); }
};

// Loads the program and runs one message (return address 0, no arguments) from address 512.
std::unique_ptr<Loaded> Load(const std::string& source) {
    auto l = std::make_unique<Loaded>();
    test::AssembleToFile(source, l->game / "MAIN.GX");
    l->t = std::make_unique<test::TestHost>(l->game.path(), l->save.path());
    if (!LoadProgramImage(*l->t->host)) return nullptr;
    return l;
}
void RunMessage(Loaded& l) {
    const uint32_t sp = CbU32(l.m(), cb::kSP) - 8;
    StoreU32(l.m().base + sp, 0);
    StoreU32(l.m().base + sp + 4, 0);
    SetCbU32(l.m(), cb::kSP, sp);
    SetCbU32(l.m(), cb::kPC, 512);
    RunMachine(*l.t->host);
}

uint64_t DoubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
uint64_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct MachineCase {
    const char* what;
    const char* source;
    unsigned reg;
    uint64_t expect;
};

const MachineCase kMachineCases[] = {
    {"loop with a local label", R"(
main:   enter 0, 0
        mov.q R1, 0
        mov.q R2, 10
.loop:  add.q R1, R2
        sub.q R2, 1
        bne   .loop
        ret)",
     1, 55},
    {"call with an argument", R"(
        enter 0, 0
        push.d 7
        jsr   square, 4
        mov.q R1, R14
        ret
square: enter 0, 0
        movz.d R14, [FP + 12]
        mul.q R14, R14
        ret)",
     1, 49},
    {"QWORD q4 -1 adds 0xFFFFFFFF", R"(
        enter 0, 0
        mov.q R1, 0
        add.q R1, 0xFFFFFFFF
        ret)",
     1, 0xFFFFFFFF},
    {"QWORD -1 is the full immediate", R"(
        enter 0, 0
        mov.q R1, 0
        add.q R1, -1
        ret)",
     1, 0xFFFFFFFFFFFFFFFF},
    {"DOUBLE arithmetic on immediates", R"(
        enter 0, 0
        mov.q  R3, 1.5
        fadd.q R3, 2.25
        ret)",
     3, DoubleBits(3.75)},
    {"FLOAT from memory", R"(
        enter 0, 0
        mov.q  R4, 0
        mov.d  R4, [half]
        fmul.d R4, 6.0
        ret
half:   .float 0.5)",
     4, FloatBits(3.0f)},
    {"indexed table and LEA", R"(
        enter 0, 0
        mov.q R6, 4
        movz.d R5, [table + R6]
        lea.d R7, [table]
        sub.d R5, [R7]
        ret
        .align 4
table:  .dword 100, 142)",
     5, 42},
    {"test-and-branch and JMPT", R"(
main:   enter 0, 0
        mov.q R1, 0
        tbeq.d R1, .zero
        mov.q R2, 99
        ret
.zero:  mov.q R8, 4
        jmpt  [jumps + R8]
.a:     mov.q R2, 1
        ret
.b:     mov.q R2, 2
        ret
        .align 4
jumps:  .dword main.a, main.b)",
     2, 2},
    {"zero-filled data after the image", R"(
        enter 0, 0
        mov.d [count], 41
        add.d [count], 1
        movz.d R9, [count]
        ret
        .bss
count:  .space 4)",
     9, 42},
    {"ENTER and RET restore saved registers", R"(
        enter 0, 0
        mov.q R13, 5
        jsr   clobber
        mov.q R1, R13
        ret
clobber: enter 1, 0
        mov.q R13, 77
        ret 1)",
     1, 5},
};

TEST(AsmMachine, ProgramsComputeWhatTheySay) {
    for (const MachineCase& c : kMachineCases) {
        auto l = Load(c.source);
        ASSERT_TRUE(l) << c.what;
        const uint32_t sp = CbU32(l->m(), cb::kSP);
        RunMessage(*l);
        EXPECT_EQ(l->R(c.reg), c.expect) << c.what;
        EXPECT_EQ(CbU32(l->m(), cb::kPC), 0u) << c.what << ": the handler returned";
        EXPECT_EQ(CbU32(l->m(), cb::kSP), sp) << c.what;
        EXPECT_TRUE(l->t->platform.alerts.empty()) << c.what << ": " << l->t->platform.alerts[0];
    }
}

// The sys pseudo-instruction: register and memory arguments reach the ParamBlock at run time,
// R15 points at it, and the SYS instruction's own address is the one the dispatcher reports.
TEST(AsmMachine, SysFillsItsParamBlockAtRunTime) {
    auto l = Load(R"(
start:  enter 0, 0
        mov.q R1, 1234
        sys/raw 0xA00, R1, [value], 7, "text"
        ret
value:  .dword 0xCAFE)");
    ASSERT_TRUE(l);
    RunMessage(*l);
    // stores: [a], R1 (2 words) and [a1], [a2] (3 words), then mov.d R15 (2 words), then SYS.
    const uint32_t sysAt = 0x200 + 4 + 12 + 8 + 12 + 8;
    ASSERT_EQ(l->t->platform.alerts.size(), 1u);
    char want[64];
    std::snprintf(want, sizeof want, "Unknown SYS command at 0x%8.8X. Ack!", sysAt);
    EXPECT_EQ(l->t->platform.alerts[0], want);
    const uint32_t block = uint32_t(l->R(15));
    EXPECT_EQ(l->U32(block), 0xA00u);
    EXPECT_EQ(l->U32(block + 4), 1234u);
    EXPECT_EQ(l->U32(block + 8), 0xCAFEu);
    EXPECT_EQ(l->U32(block + 12), 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(l->m().base + l->U32(block + 16)), "text");
}

TEST(AsmMachine, HeaderBytesBecomeTheInitialState) {
    auto l = Load(".header 8\n.qword 0x123456789\n.header 64\n.qword -2\n.text\n  ret\n");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->R(0), 0x123456789u);
    EXPECT_EQ(l->R(7), uint64_t(-2));
}

// gxdis marks a word illegal exactly when the machine reports it as an illegal opcode: every
// two-operand opcode and every unary opcode at every size, and the EMOD 4 words.
TEST(AsmMachine, IllegalMeansWhatTheMachineSays) {
    std::vector<uint32_t> words;
    for (unsigned size = 0; size < 4; ++size)
        for (unsigned op = 0; op < 32; ++op) {
            words.push_back(isa::EncodeTwoOp(op, size, 28, {.ra = 1, .rb = 2}));
            words.push_back(isa::EncodeUnary(op, size, isa::kUnReg, 1));
        }
    words.push_back(0x00000004);
    words.push_back(0xFFFFFFE4);
    int illegal = 0;
    for (uint32_t w : words) {
        char source[96];
        std::snprintf(source, sizeof source, ".stacksize 4096\n.heapsize 4096\n  .dword 0x%08X\n  halt\n", w);
        auto l = Load(source);
        ASSERT_TRUE(l);
        RunMessage(*l);
        const bool reported = !l->t->platform.alerts.empty() &&
                              l->t->platform.alerts[0].rfind("Illegal opcode at 0x00000200", 0) == 0;
        const bool marked = gxasm::DisassembleAt(&w, 1, 0x200).illegal;
        EXPECT_EQ(marked, reported) << std::hex << w;
        illegal += marked;
    }
    EXPECT_EQ(illegal, 4 * 6 + 4 * 15 + 2);  // two-operand 24-29, unary 7 and 18-31, EMOD 4
}

}  // namespace
}  // namespace velm
