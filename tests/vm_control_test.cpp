// Control instructions: branches and test-and-branch, jumps, calls and frames, SYS, DLOG, HALT,
// yields across runs, NOP codes and illegal words with their reports.
#include <gtest/gtest.h>

#include "support/vm_program.h"

namespace velm {
namespace {

using namespace isa;
using test::VmMachine;
using test::VmProgram;

std::string IllegalAt(uint32_t pc) {
    char t[128];
    std::snprintf(t, sizeof t, "Illegal opcode at 0x%8.8X\nTerminating program. So terribly sorry.", pc);
    return t;
}

TEST(VmControl, BranchConditions) {
    const struct {
        uint8_t flags;
        unsigned cond;
        bool taken;
    } cases[] = {
        {2, kEQ, true}, {0, kEQ, false}, {0, kNE, true}, {2, kNE, false}, {0, kPL, true},
        {4, kPL, false}, {0, kGT, true}, {2, kGT, false}, {4, kGT, false}, {2, kLE, true},
        {4, kLE, true}, {1, kLE, false}, {5, kMI, true}, {1, kMI, false}, {4, kEVEN, true},
        {1, kEVEN, false}, {1, kODD, true}, {6, kODD, false},
        // Flags bytes no result gives, as a program may leave them in the ControlBlock.
        {3, kEQ, true}, {3, kODD, true}, {3, kGT, false}, {7, kMI, true}, {7, kPL, false},
        {6, kLE, true}, {6, kNE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("B") + std::string(CondName(c.cond)) + " flags " + std::to_string(c.flags));
        VmProgram p;
        const uint32_t br = p.Branch(c.cond, 0);
        p.RegQ4(kOpMOV, kByte, 3, 1);
        const uint32_t end = p.Halt();
        p.SetTarget(br, end);
        VmMachine vm(p);
        vm.m().base[cb::kFlags] = c.flags;
        vm.Run();
        EXPECT_EQ(vm.R(3), c.taken ? 0u : 1u);
        EXPECT_EQ(vm.flags(), c.flags) << "Bcc leaves Flags";
    }
}

TEST(VmControl, CompareThenBranch) {
    // BGT after CMP BYTE 100 with -100 is not taken: the byte difference 200 is negative.
    VmProgram p;
    p.RegImm(kOpCMP, kByte, 1, 0x9C);
    const uint32_t br = p.Branch(kGT, 0);
    p.RegQ4(kOpMOV, kByte, 3, 1);
    const uint32_t end = p.Halt();
    p.SetTarget(br, end);
    VmMachine vm(p);
    vm.SetR(1, 100);
    vm.Run();
    EXPECT_EQ(vm.R(3), 1u);
}

TEST(VmControl, TestAndBranch) {
    {
        SCOPED_TRACE("TBNE on a DWORD 0 falls through 8 bytes with Flags 2; BEQ is then taken");
        VmProgram p;
        const uint32_t tb = p.Words({EncodeTB(kNE, kDword, kTbReg, 0), 1});
        const uint32_t beq = p.Branch(kEQ, 0);
        p.RegQ4(kOpMOV, kByte, 3, 1);
        const uint32_t end = p.Halt();
        p.SetTarget(beq, end);
        p.SetTarget(tb, 512);  // would loop if taken
        VmMachine vm(p);
        vm.SetR(1, 0xFFFFFFFF00000000);
        vm.Run();
        EXPECT_EQ(vm.flags(), 2);
        EXPECT_EQ(vm.R(3), 0u);
        EXPECT_EQ(vm.pc(), end + 4);
    }
    const struct {
        const char* what;
        TbForm form;
        uint32_t ext;
        unsigned size;
        bool taken;  // TBEQ
        uint8_t flags;
    } cases[] = {
        {"form 0, register 20 is FP (address 168), here 0", kTbReg, 20, kDword, true, 2},
        {"form 0, register 1 holds 5", kTbReg, 1, kDword, false, 1},
        {"form 1, [2048] holds 0x100 as BYTE", kTbAbs, 2048, kByte, true, 2},
        {"form 1, [2048] holds 0x100 as WORD", kTbAbs, 2048, kWord, false, 0},
        {"form 2, memory at R2 (2048)", kTbRegInd, 2, kByte, true, 2},
        {"form 3, [FP + 2040] with FP 8 is [2048] as QWORD", kTbFp, 2040, kQword, false, 0},
        {"form 1, unaligned WORD at 2049 is 1", kTbAbs, 2049, kWord, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        const uint32_t tb = p.Words({EncodeTB(kEQ, c.size, c.form, 0), c.ext});
        p.RegQ4(kOpMOV, kByte, 3, 1);
        const uint32_t end = p.Halt();
        p.SetTarget(tb, end);
        VmMachine vm(p);
        vm.SetR(1, 5);
        vm.SetR(2, 2048);
        vm.SetU32(2048, 0x100);
        SetCbU32(vm.m(), cb::kFP, c.form == kTbFp ? 8 : 0);
        vm.Run();
        EXPECT_EQ(vm.R(3), c.taken ? 0u : 1u);
        EXPECT_EQ(vm.flags(), c.flags);
    }
}

TEST(VmControl, JumpsAndJumpTable) {
    VmProgram p;
    const uint32_t jmp = p.Jmp(0);
    p.RegQ4(kOpMOV, kByte, 3, 1);  // skipped
    const uint32_t t1 = p.Word(EncodeJmpt(4, 8));  // PC = word at R4 + 8
    p.RegQ4(kOpMOV, kByte, 3, 2);  // skipped
    const uint32_t end = p.Halt();
    p.SetTarget(jmp, t1);
    VmMachine vm(p);
    vm.SetR(4, 2040);
    vm.SetU32(2048, end);
    vm.Run();
    EXPECT_EQ(vm.R(3), 0u);
    EXPECT_EQ(vm.pc(), end + 4);
}

TEST(VmControl, CallsAndFrames) {
    {
        SCOPED_TRACE("JSR with 8 argument bytes after two 4-byte pushes: RET restores SP");
        VmProgram p;
        p.Enter(0, 0);
        p.Word(EncodePushDS(11));
        p.Word(EncodePushDS(22));
        const uint32_t jsr = p.Words({EncodeJsr(8), 0});
        p.RegReg(kOpMOV, kDword, 5, 4);  // after the call
        p.Ret(0);
        const uint32_t fn = p.Enter(0, 4);
        p.Two(kOpMOV, kDword, 17, {.ra = 1, .d16 = 12});  // R1 = last argument
        p.Two(kOpMOV, kDword, 17, {.ra = 2, .d16 = 16});  // R2 = first argument
        p.Two(kOpMOV, kDword, 17, {.ra = 3, .d16 = 8});   // R3 = argument byte count
        p.Two(kOpMOV, kDword, 17, {.ra = 4, .d16 = 4});   // R4 = return address
        p.Ret(0);
        p.words[(jsr - 512) / 4 + 1] = fn;
        VmMachine vm(p);
        const uint32_t sp0 = vm.sp();
        vm.Run();
        EXPECT_EQ(vm.R(1), 22u);
        EXPECT_EQ(vm.R(2), 11u);
        EXPECT_EQ(vm.R(3), 8u);
        EXPECT_EQ(vm.R(4), jsr + 8);
        EXPECT_EQ(vm.R(5), jsr + 8);
        EXPECT_EQ(vm.host().vm.pcPreJsr, jsr + 4);
        EXPECT_EQ(vm.pc(), 0u) << "RET to 0 ends the run";
        EXPECT_EQ(vm.sp(), sp0 + 8) << "the message frame is gone";
        EXPECT_EQ(vm.host().msg.exitState, 0u);
        EXPECT_TRUE(vm.alerts().empty());
    }
    {
        SCOPED_TRACE("ENTER 2,16 and RET 2 save and restore R12 and R13 only; JSRR");
        VmProgram p;
        p.Enter(0, 0);
        const uint32_t jsrr = p.Word(EncodeJsrr(7, 0));
        p.Ret(0);
        const uint32_t fn = p.Enter(2, 16);
        for (unsigned r = 10; r <= 15; ++r) p.RegQ4(kOpMOV, kQword, r, -1);
        p.Ret(2);
        VmMachine vm(p);
        for (unsigned r = 10; r <= 15; ++r) vm.SetR(r, 100 + r);
        vm.SetR(7, fn);
        const uint32_t sp0 = vm.sp();
        vm.Run();
        EXPECT_EQ(vm.R(10), 0xFFFFFFFFu);
        EXPECT_EQ(vm.R(11), 0xFFFFFFFFu);
        EXPECT_EQ(vm.R(12), 112u);
        EXPECT_EQ(vm.R(13), 113u);
        EXPECT_EQ(vm.R(14), 0xFFFFFFFFu) << "R14 is never saved";
        EXPECT_EQ(vm.R(15), 0xFFFFFFFFu);
        EXPECT_EQ(vm.host().vm.pcPreJsr, jsrr + 4);
        EXPECT_EQ(vm.sp(), sp0 + 8);
        EXPECT_EQ(vm.pc(), 0u);
    }
}

TEST(VmControl, EnterLayout) {
    VmProgram p;
    p.Enter(15, 8);
    p.Halt();
    VmMachine vm(p);
    for (unsigned r = 0; r < 16; ++r) vm.SetR(r, 0x1000 + r);
    vm.SetU64(0, 0xABCDEF);
    SetCbU32(vm.m(), cb::kFP, 0x7777);
    const uint32_t sp0 = vm.sp();
    vm.Run();
    EXPECT_EQ(vm.fp(), sp0 - 4);
    EXPECT_EQ(vm.U32(sp0 - 4), 0x7777u);
    EXPECT_EQ(vm.sp(), sp0 - 4 - 8 - 15 * 8);
    EXPECT_EQ(vm.U64(vm.sp()), 0xABCDEFu) << "with 15 registers the first slot is the 8 bytes at 0";
    EXPECT_EQ(vm.U64(vm.sp() + 8), 0x1000u);
    EXPECT_EQ(vm.U64(vm.sp() + 14 * 8), 0x100Du);
}


// A call whose frame lies at the edges of the ordinary stack area: the slots and the frame words
// are where ENTER puts them and RET restores everything.
TEST(VmControl, FramesAtTheEdgesOfTheStackArea) {
    const struct {
        const char* what;
        uint32_t sp;  // SP at the JSR; 0: the end of the block
        unsigned n;
        uint32_t locals;
    } cases[] = {
        {"slots straddle byte 200", 224, 2, 0},
        {"locals straddle byte 200", 232, 1, 16},
        {"frame starts at byte 200", 228, 2, 0},
        {"frame ends at the end of the block", 0, 3, 4},
        {"fifteen slots at the end of the block", 0, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        const uint32_t jsr = p.Words({EncodeJsr(0), 0});
        const uint32_t halt = p.Halt();
        const uint32_t fn = p.Enter(c.n, c.locals);
        for (unsigned r = 0; r < 16; ++r) p.RegQ4(kOpMOV, kQword, r, -1);
        p.Ret(c.n);
        p.words[(jsr - 512) / 4 + 1] = fn;
        VmMachine vm(p);
        const uint32_t sp0 = c.sp ? c.sp : vm.m().size;
        for (unsigned r = 0; r < 16; ++r) vm.SetR(r, 0x1000 + r);
        vm.SetU64(0, 0xABCDEF);
        SetCbU32(vm.m(), cb::kSP, sp0);
        SetCbU32(vm.m(), cb::kFP, 0x7777);
        vm.Run();
        EXPECT_TRUE(vm.alerts().empty());
        EXPECT_EQ(vm.pc(), halt + 4);
        EXPECT_EQ(vm.sp(), sp0);
        EXPECT_EQ(vm.fp(), 0x7777u);
        EXPECT_EQ(vm.U32(sp0 - 12), 0x7777u) << "the caller's FP below the return address";
        const uint32_t slots = sp0 - 12 - c.locals - 8 * c.n;
        // Slot i holds R(14 - n + i); with 15 slots the first is the 8 bytes at 0.
        for (unsigned i = 0; i < c.n; ++i)
            EXPECT_EQ(vm.U64(slots + 8 * i), c.n == 15 && i == 0 ? 0xABCDEFu : 0x1000u + 14 - c.n + i);
        for (unsigned r = 0; r < 14; ++r)
            EXPECT_EQ(vm.R(r), r + c.n < 14 ? 0xFFFFFFFFu : 0x1000u + r) << "R" << r << ", saved or not";
        EXPECT_EQ(vm.R(14), 0xFFFFFFFFu);
    }
}

// ENTER 15 and RET 15 with the frame in the register slots: the slots overlap the registers they
// are copied from (read before written), and RET reads its argument byte count from the PC field,
// which holds the RET's own address.
TEST(VmControl, FrameInTheRegisterSlots) {
    VmProgram p;
    const uint32_t jsr = p.Words({EncodeJsr(0), 0});
    const uint32_t halt = p.Halt();
    const uint32_t fn = p.Enter(15, 0);
    const uint32_t ret = p.Ret(15);
    p.words[(jsr - 512) / 4 + 1] = fn;
    VmMachine vm(p);
    for (unsigned r = 0; r < 16; ++r) vm.SetR(r, 0x1000 + r);
    vm.SetU64(0, 0xABCDEF);
    SetCbU32(vm.m(), cb::kSP, cb::kPC + 4);  // JSR: the return address in R15's upper half
    SetCbU32(vm.m(), cb::kFP, 0x7777);
    vm.Run();
    EXPECT_TRUE(vm.alerts().empty());
    EXPECT_EQ(vm.pc(), halt + 4);
    EXPECT_EQ(vm.U64(0), 0xABCDEFu);
    for (unsigned r = 0; r < 14; ++r) EXPECT_EQ(vm.R(r), 0x1000u + r) << "R" << r;
    EXPECT_EQ(vm.R(14), 0x100Du) << "ENTER moved R13 up into R14; RET does not restore R14";
    EXPECT_EQ(vm.R(15), 0x7777u | uint64_t(jsr + 8) << 32);
    EXPECT_EQ(vm.fp(), 0x7777u);
    EXPECT_EQ(vm.sp(), cb::kR15 + 12 + ret);
}
TEST(VmControl, YieldAndResumeAcrossRuns) {
    // Message handler: if R1 is 0, set R1 = 1 and YIELD, then count in R2 after the yield;
    // otherwise RESUME.
    VmProgram p;
    p.Enter(0, 0);
    const uint32_t tb = p.Words({EncodeTB(kNE, kQword, kTbReg, 0), 1});
    p.RegQ4(kOpMOV, kQword, 1, 1);
    p.Word(kWordYield);
    const uint32_t after = p.RegQ4(kOpADD, kQword, 2, 1);
    p.Ret(0);
    const uint32_t resume = p.Word(kWordResume);
    p.SetTarget(tb, resume);
    VmMachine vm(p);
    const uint32_t sp0 = vm.sp();
    vm.SetR(5, 55);
    SetCbU32(vm.m(), cb::kFP, 0x1234);
    vm.Run();
    EXPECT_EQ(vm.host().vm.yieldDepth, 1);
    const uint32_t fpAtYield = vm.fp();
    EXPECT_EQ(fpAtYield, sp0 - 4);
    EXPECT_EQ(vm.sp(), sp0 - 4 - 140);
    EXPECT_EQ(CbU32(vm.m(), cb::kYieldChain), vm.sp());
    EXPECT_EQ(vm.U32(vm.sp() + 8), after);
    EXPECT_EQ(vm.pc(), after);

    // The next message: a new frame below the record; R5 is changed, RESUME brings it back.
    const uint32_t spRecord = vm.sp();
    vm.StartMessage();
    vm.SetR(5, 99);
    vm.Run();
    EXPECT_EQ(vm.host().vm.yieldDepth, 0);
    EXPECT_EQ(vm.R(5), 55u);
    EXPECT_EQ(vm.R(2), 1u);
    EXPECT_EQ(vm.pc(), 0u);
    EXPECT_EQ(vm.sp(), sp0 + 8) << "SP = record + 140, then the yielding frame returns";
    EXPECT_EQ(vm.fp(), 0x1234u);
    EXPECT_GT(vm.sp(), spRecord);
    EXPECT_TRUE(vm.alerts().empty());
}

TEST(VmControl, TwoYieldsResumeInReverseOrder) {
    // Handler: R1 selects: 0 -> yield A, 1 -> yield B, else RESUME. After A sets R3 = 1, after B R4 = 1.
    VmProgram p;
    p.Enter(0, 0);
    const uint32_t toB = p.Words({EncodeTB(kEQ, kQword, kTbReg, 0), 1});  // R1 == 0 -> A
    p.RegQ4(kOpSUB, kQword, 1, 1);
    const uint32_t toB2 = p.Branch(kEQ, 0);  // R1 was 1 -> B
    p.Word(kWordResume);
    const uint32_t a = p.Word(kWordYield);
    p.RegQ4(kOpMOV, kQword, 3, 1);
    p.Ret(0);
    const uint32_t b = p.Word(kWordWaitPaint);
    p.RegQ4(kOpMOV, kQword, 4, 1);
    p.Ret(0);
    p.SetTarget(toB, a);
    p.SetTarget(toB2, b);
    VmMachine vm(p);
    vm.SetR(1, 0);
    vm.Run();
    vm.StartMessage();
    vm.SetR(1, 1);
    vm.Run();
    EXPECT_TRUE(vm.host().shell.paintNotify);
    EXPECT_EQ(vm.host().vm.yieldDepth, 2);
    vm.StartMessage();
    vm.SetR(1, 2);
    vm.Run();  // resumes after B (R1 = 0 afterwards: registers come from the B record)
    EXPECT_EQ(vm.R(4), 1u);
    EXPECT_EQ(vm.R(3), 0u);
    EXPECT_EQ(vm.host().vm.yieldDepth, 1);
    vm.StartMessage();
    vm.SetR(1, 2);
    vm.Run();  // resumes after A
    EXPECT_EQ(vm.R(3), 1u);
    EXPECT_EQ(vm.host().vm.yieldDepth, 0);
    EXPECT_TRUE(vm.alerts().empty());
}

TEST(VmControl, ResumeWithoutRecord) {
    VmProgram p;
    p.Word(kWordResume);
    VmMachine vm(p);
    vm.Run();
    ASSERT_EQ(vm.alerts().size(), 1u);
    EXPECT_EQ(vm.alerts()[0], "Illegal EMOD at 0x00000200");
    EXPECT_EQ(vm.host().msg.exitState, 0u);
}

TEST(VmControl, SysDlogHalt) {
    VmProgram p;
    p.RegImm(kOpMOV, kDword, 15, 2048);
    p.Word(kWordDlog);
    p.Word(kWordDlog);
    p.RegImm(kOpMOV, kDword, 15, 2100);
    const uint32_t sys = p.Word(kWordSys);
    const uint32_t halt = p.Halt();
    p.RegQ4(kOpMOV, kByte, 3, 1);  // not reached
    VmMachine vm(p);
    std::memcpy(vm.m().base + 2048, "hello\0", 6);
    vm.SetU32(2100, 0xFFFFFF00);  // an unknown group
    vm.Run();
    EXPECT_EQ(test::ReadFile(vm.save / "debug.log"), "hellohello");
    char expect[64];
    std::snprintf(expect, sizeof expect, "Unknown SYS command at 0x%8.8X. Ack!", sys);
    ASSERT_EQ(vm.alerts().size(), 1u);
    EXPECT_EQ(vm.alerts()[0], expect) << "the dispatcher sees PC = the SYS instruction";
    EXPECT_EQ(vm.host().msg.exitState, 1u);
    EXPECT_EQ(vm.pc(), halt + 4);
    EXPECT_EQ(vm.R(3), 0u);
}

// Values written into PC, SP, FP or Flags by an instruction are replaced by the machine's own.
TEST(VmControl, StateFieldsAreWrittenBack) {
    VmProgram p;
    p.Two(kOpMOV, kDword, 29, {.q4 = 0}, {cb::kSP});
    p.Two(kOpMOV, kByte, 29, {.q4 = 7}, {cb::kFlags});
    p.Two(kOpMOV, kDword, 26, {.ra = 1}, {cb::kSP});  // R1 = SP as the machine has it
    p.Two(kOpMOV, kDword, 26, {.ra = 2}, {cb::kPC});  // R2 = PC: this instruction's address
    p.Halt();
    VmMachine vm(p);
    const uint32_t sp0 = vm.sp();
    vm.m().base[cb::kFlags] = 2;
    vm.Run();
    EXPECT_EQ(vm.R(1), sp0);
    EXPECT_EQ(vm.R(2), 512u + 8 + 8 + 8);
    EXPECT_EQ(vm.flags(), 2);
}

// The program reads the state fields as the machine has them after the previous instruction.
TEST(VmControl, StateFieldsReadByThePrograms) {
    VmProgram p;
    p.RegReg(kOpSUB, kQword, 1, 1);                        // Flags = 2
    p.Two(kOpMOV, kByte, 26, {.ra = 2}, {cb::kFlags});     // R2 = Flags
    p.Word(EncodePushDS(5));                               // SP - 4
    p.Two(kOpMOV, kDword, 26, {.ra = 3}, {cb::kSP});       // R3 = SP
    p.Two(kOpMOV, kQword, 5, {.ra = 6}, {2048, cb::kFP});  // [2048] = 8 bytes at FP field + R6 (0)
    p.Jmp(cb::Reg(10));                                    // code in the register slots
    p.Halt();
    VmMachine vm(p);
    SetCbU32(vm.m(), cb::kFP, 0xFEDC);
    // At R10 (address 88): MOV DWORD R4, [136] (the PC field), then HALT at R11.
    vm.SetU32(cb::Reg(10), EncodeTwoOp(kOpMOV, kDword, 26, {.ra = 4}));
    vm.SetU32(cb::Reg(10) + 4, cb::kPC);
    vm.SetU32(cb::Reg(11), kWordHalt);
    const uint32_t sp0 = vm.sp();
    vm.Run();
    EXPECT_EQ(vm.R(2), 2u);
    EXPECT_EQ(vm.R(3), sp0 - 4);
    EXPECT_EQ(vm.U32(2048), 0xFEDCu);
    EXPECT_EQ(vm.R(4), uint64_t(cb::Reg(10)));
    EXPECT_EQ(vm.pc(), cb::Reg(11) + 4);
    EXPECT_TRUE(vm.alerts().empty());
}

TEST(VmControl, NopCodes) {
    for (uint32_t w : {1023u, 31u, 63u, 300u, 404u, 556u, 660u, 812u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(w);
        VmProgram p;
        p.Word(w);
        const uint32_t halt = p.Halt();
        VmMachine vm(p);
        vm.Run();
        EXPECT_TRUE(vm.alerts().empty());
        EXPECT_EQ(vm.pc(), halt + 4);
    }
}

TEST(VmControl, IllegalWords) {
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t at;  // the illegal word's address
    } cases[] = {
        {"EMOD 4", {4}, 512},
        {"EMOD 4 with other bits", {0xFFFFFFE4}, 512},
        {"two-operand opcode 24", {EncodeTwoOp(24, kByte, 28, {})}, 512},
        {"two-operand opcode 29 QWORD", {EncodeTwoOp(29, kQword, 28, {})}, 512},
        {"unary opcode 7", {EncodeUnary(7, kDword, kUnReg, 1)}, 512},
        {"unary opcode 18 on memory", {EncodeUnary(18, kByte, kUnFpD16, 0)}, 512},
        {"unary opcode 31", {EncodeUnary(31, kQword, kUnAbs, 0), 2048}, 512},
        {"after another instruction", {31, 4}, 516},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        for (uint32_t w : c.words) p.Word(w);
        p.Halt();
        VmMachine vm(p);
        vm.Run();
        ASSERT_EQ(vm.alerts().size(), 1u);
        EXPECT_EQ(vm.alerts()[0], IllegalAt(c.at));
        EXPECT_EQ(vm.host().msg.exitState, 1u);
    }
}

}  // namespace
}  // namespace velm
