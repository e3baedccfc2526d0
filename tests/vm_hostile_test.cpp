// Hostile programs: every way an instruction could reach outside MachineMemory ends the run with
// the fatal report naming the instruction, sets ExitState bit 0, and leaves the host able to run
// the next message.
#include <gtest/gtest.h>

#include "support/vm_program.h"

namespace velm {
namespace {

using namespace isa;
using test::VmMachine;
using test::VmProgram;

std::string BadAccessAt(uint32_t pc) {
    char t[128];
    std::snprintf(t, sizeof t, "Memory access outside the machine at 0x%8.8X\nTerminating program. So terribly sorry.", pc);
    return t;
}

constexpr uint32_t kWild = 0xFFFFFFF0;

// Runs the machine and checks the fatal end; then a fresh message still runs (a HALT at 0x200
// is not needed: the check is that RunMachine returns and host memory is intact).
void ExpectFatal(VmMachine& vm, uint32_t at) {
    vm.Run();
    ASSERT_EQ(vm.alerts().size(), 1u);
    EXPECT_EQ(vm.alerts()[0], BadAccessAt(at));
    EXPECT_EQ(vm.host().msg.exitState & 1, 1u);
    EXPECT_EQ(vm.pc(), at);
}

// MOV QWORD through every two-operand form, with each memory place's address wild.
TEST(VmHostile, WildAddressInEveryTwoOperandForm) {
    for (unsigned emod = 0; emod < 32; ++emod) {
        const TwoOpForm& f = kTwoOpForms[emod];
        if (!f.valid) continue;
        auto memory = [](Place p) { return p != Place::kReg && p != Place::kQ4 && p != Place::kImm; };
        if (!memory(f.a.place) && !memory(f.b.place)) continue;  // registers and immediates only
        for (int wildSide = 0; wildSide < 2; ++wildSide) {
            const Operand& wild = wildSide == 0 ? f.a : f.b;
            if (!memory(wild.place)) continue;
            SCOPED_TRACE("EMOD " + std::to_string(emod) + (wildSide == 0 ? " A" : " B"));
            // The wild side gets extension word kWild / index register 1 = kWild / FP = kWild.
            // The other side points at sane memory (2048, index register 2 = 0).
            VmProgram p;
            TwoOpFields fields{.d16 = 0};
            std::vector<uint32_t> ext;
            bool wildFp = false;
            auto place = [&](const Operand& o, bool isWild) {
                switch (o.place) {
                    case Place::kAbs: ext.push_back(isWild ? kWild : 2048); break;
                    case Place::kAbsIdx:
                        ext.push_back(isWild ? 0 : 2048);
                        (o.field == Field::kRA ? fields.ra : fields.rb) = isWild ? 1 : 2;
                        break;
                    case Place::kFpD16: wildFp = isWild; break;
                    case Place::kFpExt: ext.push_back(isWild ? 0x80000000 : 0); break;
                    case Place::kImm: ext.push_back(1); ext.push_back(0); break;
                    case Place::kReg: (o.field == Field::kRA ? fields.ra : fields.rb) = 3; break;
                    default: break;
                }
            };
            place(f.a, wildSide == 0);
            place(f.b, wildSide == 1);
            p.Two(kOpMOV, kQword, emod, fields);
            for (uint32_t e : ext) p.Word(e);
            p.Halt();
            VmMachine vm(p);
            vm.SetR(1, kWild);
            vm.SetR(2, 0);
            // FP is sane (2048) unless the wild place is [FP + d16]; an [FP + a] place is wild by a.
            SetCbU32(vm.m(), cb::kFP, wildFp ? kWild : 2048);
            ExpectFatal(vm, 512);
        }
    }
}

TEST(VmHostile, WildAddressInUnaryAndTestForms) {
    const struct {
        const char* what;
        std::vector<uint32_t> words;
    } cases[] = {
        {"unary [a + Rn]", {EncodeUnary(kUnNOT, kQword, kUnAbsIdx, 1), 0}},
        {"unary [FP + d16]", {EncodeUnary(kUnNOT, kByte, kUnFpD16, 0)}},
        {"unary [a]", {EncodeUnary(kUnTST, kWord, kUnAbs), kWild}},
        {"unary [a] at the last byte, DWORD", {EncodeUnary(kUnTST, kDword, kUnAbs), 0}},  // patched below
        {"unary register 65535", {EncodeUnary(kUnTST, kQword, kUnReg, 65535)}},
        {"conversion writes 8 bytes", {EncodeUnary(kUnITOD, kByte, kUnAbs), 0}},      // patched below
        {"TB register number beyond the block", {EncodeTB(kEQ, kQword, kTbReg, 512), 0x10000000}},
        {"TB [w]", {EncodeTB(kEQ, kByte, kTbAbs, 512), kWild}},
        {"TB memory at a wild register", {EncodeTB(kEQ, kByte, kTbRegInd, 512), 1}},
        {"TB through a register number beyond the block", {EncodeTB(kEQ, kByte, kTbRegInd, 512), 0x10000}},
        {"TB [FP + w]", {EncodeTB(kEQ, kByte, kTbFp, 512), kWild}},
        {"JMPT through a wild table", {EncodeJmpt(1, 0)}},
        {"DLOG of a string without its end", {kWordDlog}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        for (uint32_t w : c.words) p.Word(w);
        p.Halt();
        VmMachine vm(p);
        if (c.words.size() == 2 && c.words[1] == 0 && (c.words[0] & 255) == kUnAbs) {
            // The operand starts inside the block but ends outside.
            StoreU32(vm.m().base + 516, vm.m().size - SizeBytes(UnarySize(c.words[0])) + 1);
            if (UnaryCode(c.words[0]) == kUnITOD) StoreU32(vm.m().base + 516, vm.m().size - 4);
        }
        vm.SetR(1, kWild);
        SetCbU32(vm.m(), cb::kFP, kWild);
        std::memset(vm.m().base + vm.m().size - 16, 'x', 16);
        vm.SetR(15, vm.m().size - 16);  // DLOG: no terminator before the end
        ExpectFatal(vm, 512);
    }
}

TEST(VmHostile, StackAtTheEdges) {
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t sp;  // 0xFFFFFFFF: the end of the block
        uint32_t fp;
    } cases[] = {
        {"PUSH with SP near 0", {EncodeUnary(kUnPUSH, kQword, kUnReg, 1)}, 4, 2048},
        {"PUSHQS with SP near 0", {EncodePushQS(1)}, 6, 2048},
        {"PUSHW with SP 0", {kWordPushW, 1}, 0, 2048},
        {"POP at the end of the block", {EncodeUnary(kUnPOP, kDword, kUnReg, 1)}, 0xFFFFFFFF, 2048},
        {"JSR with SP near 0", {EncodeJsr(0), 600}, 7, 2048},
        {"JSRR with SP near 0", {EncodeJsrr(2, 0)}, 4, 2048},
        {"ENTER with SP near 0", {EncodeEnter(3, 0)}, 12, 2048},
        {"ENTER with huge locals", {EncodeEnter(1, (1u << 18) - 1)}, 4096, 2048},
        {"RET with a wild FP", {EncodeRet(0)}, 4096, kWild},
        {"RET with saved registers past the end", {EncodeRet(15)}, 0xFFFFFFFF, 2048},
        {"YIELD with SP near 0", {kWordYield}, 100, 2048},
        {"PEA with SP near 0", {EncodeUnary(kUnPEA, kByte, kUnReg, 1)}, 3, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        for (uint32_t w : c.words) p.Word(w);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(2, 600);
        SetCbU32(vm.m(), cb::kSP, c.sp == 0xFFFFFFFF ? vm.m().size - 2 : c.sp);
        SetCbU32(vm.m(), cb::kFP, c.fp);
        ExpectFatal(vm, 512);
        EXPECT_EQ(vm.host().vm.yieldDepth, 0);
    }
}

TEST(VmHostile, JumpTargetsBeyondTheBlock) {
    const struct {
        const char* what;
        std::vector<uint32_t> words;
    } cases[] = {
        {"JMP", {EncodeJmp(0xFFFFFC)}},
        {"Bcc taken", {EncodeBranch(kEQ, 0xFFFFF0)}},
        {"TB taken", {EncodeTB(kEQ, kByte, kTbAbs, 0xFFFFF0), 2060}},
        {"JSR", {EncodeJsr(0), kWild}},
        {"JSRR", {EncodeJsrr(1, 0)}},
        {"JMPT", {EncodeJmpt(2, 0)}},
        {"RET to a wild address", {EncodeRet(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        for (uint32_t w : c.words) p.Word(w);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(1, kWild);
        vm.SetR(2, 2048);
        vm.SetU32(2048, vm.m().size - 2);  // JMPT's table entry: its word would cross the end
        vm.m().base[cb::kFlags] = 2;
        // RET: the frame at FP = 3000 returns to a wild address.
        SetCbU32(vm.m(), cb::kFP, 3000);
        vm.SetU32(3004, kWild);
        ExpectFatal(vm, 512);
    }
}

TEST(VmHostile, RunningOffTheEndAndBlockMoves) {
    const struct {
        const char* what;
        uint32_t word;
        uint32_t reportAt;  // offset from the last word
    } ends[] = {
        {"the last word is a NOP; the fetch after it fails", 31, 4},
        {"the last word needs an extension word", EncodeUnary(kUnTST, kByte, kUnAbs), 0},
        {"the last word is a PUSHQ", kWordPushQ, 0},
    };
    for (const auto& c : ends) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.Jmp(0);
        VmMachine vm(p, 0, 8, 16);
        const uint32_t last = vm.m().size - 4;
        ASSERT_EQ(last % 4, 0u);
        StoreU32(vm.m().base + 512, EncodeJmp(last));
        StoreU32(vm.m().base + last, c.word);
        vm.Run();
        ASSERT_EQ(vm.alerts().size(), 1u);
        EXPECT_EQ(vm.alerts()[0], BadAccessAt(last + c.reportAt));
        EXPECT_EQ(vm.host().msg.exitState & 1, 1u);
    }
    const struct {
        const char* what;
        unsigned op, size;
        uint32_t count;
        std::vector<uint32_t> ext;
    } cases[] = {
        {"BMOVE with a huge BlockCount", kOpBMOVE, kByte, 0xFFFFFFFF, {2048, 2100}},
        {"BMOVE DWORD count overflowing into range", kOpBMOVE, kDword, 0x10000000, {2048, 2100}},
        {"BMOVE to a wild destination", kOpBMOVE, kQword, 1, {kWild, 2100}},
        {"PUSHB from a wild block", kOpPUSHB, kByte, 0, {2048, kWild}},
        {"PEEKB to a wild block", kOpPEEKB, kByte, 0, {2048, kWild}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.Two(c.op, c.size, 21, {});
        for (uint32_t e : c.ext) p.Word(e);
        p.Halt();
        VmMachine vm(p);
        SetCbU32(vm.m(), cb::kBlockCount, c.count);
        vm.m().base[2048] = 8;  // PUSHB/PEEKB count
        ExpectFatal(vm, 512);
    }
    {
        SCOPED_TRACE("PUSHB with a count larger than SP wraps below 0");
        VmProgram p;
        p.Two(kOpPUSHB, kDword, 5, {}, {0xFFFFFF00, 2048});
        p.Halt();
        VmMachine vm(p);
        ExpectFatal(vm, 512);
    }
}

// After a fatal end the same host runs the next message normally.
TEST(VmHostile, HostKeepsRunning) {
    VmProgram p;
    p.Enter(0, 0);
    const uint32_t tb = p.Words({EncodeTB(kEQ, kQword, kTbReg, 0), 1});
    p.Two(kOpMOV, kQword, 26, {.ra = 2}, {kWild});  // R1 != 0: wild read
    const uint32_t ok = p.RegQ4(kOpMOV, kQword, 3, 7);
    p.Ret(0);
    p.SetTarget(tb, ok);
    VmMachine vm(p);
    vm.SetR(1, 1);
    vm.Run();
    ASSERT_EQ(vm.alerts().size(), 1u);
    EXPECT_EQ(vm.alerts()[0], BadAccessAt(524));
    vm.StartMessage();
    vm.SetR(1, 0);
    vm.Run();
    EXPECT_EQ(vm.R(3), 7u);
    EXPECT_EQ(vm.pc(), 0u);
    EXPECT_EQ(vm.alerts().size(), 1u);
}

}  // namespace
}  // namespace velm
