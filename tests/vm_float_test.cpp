// Floating-point instructions: arithmetic and its flags, negation, conversions at the edges of
// their ranges, and the report for BYTE/WORD sizes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support/vm_program.h"

namespace velm {
namespace {

using namespace isa;
using test::VmMachine;
using test::VmProgram;

// Runs one- or two-instruction programs on raw IEEE bit patterns and compares all 64 bits of the
// result register, so what happens to the upper half of a FLOAT's register is checked too. The
// tables put operands in R1 and R2, the instruction works on R1 in place, and the tests then read
// R1, Flags and the alert list. The constant here is the seed for the Flags byte: zero (2),
// negative (4) and low bit (1) all set is a mix no result gives, so finding it afterwards shows
// the instruction wrote no flags.
constexpr uint8_t kUnchanged = 7;
// The 32 bits are zero-extended, so F(1.0f) is 0x000000003F800000 and a case can OR its own upper
// half onto it.
uint64_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t D(double d) { return std::bit_cast<uint64_t>(d); }
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// DWORD selects FLOAT and QWORD selects DOUBLE. The expect field is the whole of R1 afterwards,
// and flags is the whole Flags byte.
struct FloatCase {
    const char* what;
    unsigned op, size;
    uint64_t a, b, expect;
    uint8_t flags;
};

// Only FSUB and FCMP write flags here; the other operations must leave the seed. FCMP stores no
// difference, so its expected value repeats operand a, down to the sign bit of -0.
const FloatCase kFloatCases[] = {
    {"FADD FLOAT", kOpFADD, kDword, F(1.5f), F(2.25f), F(3.75f), kUnchanged},
    {"FADD FLOAT keeps the high half", kOpFADD, kDword, 0xABCD000000000000 | F(1.0f), F(1.0f),
     0xABCD000000000000 | F(2.0f), kUnchanged},
    {"FADD DOUBLE rounds to nearest", kOpFADD, kQword, D(0.1), D(0.2), D(0.1 + 0.2), kUnchanged},
    {"FMUL DOUBLE", kOpFMUL, kQword, D(3.0), D(-0.5), D(-1.5), kUnchanged},
    {"FDIV FLOAT by zero is infinite", kOpFDIV, kDword, F(1.0f), F(0.0f), F(INFINITY), kUnchanged},
    {"FDIV DOUBLE 0/0 is a NaN", kOpFDIV, kQword, D(0.0), D(0.0), D(kNaN), kUnchanged},
    {"FSUB DOUBLE 0.5 - 0.5 is +0 with zero", kOpFSUB, kQword, D(0.5), D(0.5), D(0.0), 2},
    {"FSUB FLOAT negative", kOpFSUB, kDword, F(1.0f), F(3.0f), F(-2.0f), 4},
    {"FSUB FLOAT positive clears the low bit", kOpFSUB, kDword, F(3.0f), F(1.0f), F(2.0f), 0},
    {"FCMP FLOAT 1.5 with 2.5 is negative", kOpFCMP, kDword, F(1.5f), F(2.5f), F(1.5f), 4},
    {"FCMP FLOAT 2.5 with 2.5 is zero", kOpFCMP, kDword, F(2.5f), F(2.5f), F(2.5f), 2},
    {"FCMP DOUBLE with a NaN clears all flags", kOpFCMP, kQword, D(kNaN), D(1.0), D(kNaN), 0},
    {"FCMP DOUBLE -0 with +0 is zero", kOpFCMP, kQword, D(-0.0), D(0.0), D(-0.0), 2},
};

TEST(VmFloat, TwoOperandOperations) {
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.RegReg(c.op, c.size, 1, 2);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(1, c.a);
        vm.SetR(2, c.b);
        vm.m().base[cb::kFlags] = kUnchanged;
        vm.Run();
        // IEEE 754 leaves the sign and payload of a NaN such as 0/0 open, so a DOUBLE NaN is
        // matched by kind, not by bits. A FLOAT case expecting a NaN would still be compared bit
        // for bit.
        if (c.size == kQword && std::isnan(std::bit_cast<double>(c.expect)))
            EXPECT_TRUE(std::isnan(std::bit_cast<double>(vm.R(1))));
        else
            EXPECT_EQ(vm.R(1), c.expect);
        EXPECT_EQ(vm.flags(), c.flags);
        EXPECT_TRUE(vm.alerts().empty());
    }
}

// A NaN comparison leaves flags 0: neither BEQ nor BMI is taken, BNE and BPL are.
TEST(VmFloat, NaNComparisonAndBranches) {
    const struct {
        unsigned cond;
        bool taken;
    } cases[] = {{kEQ, false}, {kMI, false}, {kNE, true}, {kPL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(CondName(c.cond));
        VmProgram p;
        p.RegReg(kOpFCMP, kQword, 1, 2);
        // The target 0 is a placeholder until SetTarget, as the address of the HALT is not yet
        // known.
        const uint32_t br = p.Branch(c.cond, 0);
        p.RegQ4(kOpMOV, kByte, 3, 1);  // not taken
        const uint32_t end = p.Halt();
        p.SetTarget(br, end);
        VmMachine vm(p);
        vm.SetR(1, D(kNaN));
        vm.SetR(2, D(1.0));
        vm.Run();
        EXPECT_EQ(vm.flags(), 0);
        // R3 stays 0 only if the branch jumped over the MOV.
        EXPECT_EQ(vm.R(3), c.taken ? 0u : 1u);
    }
}

TEST(VmFloat, SizeReportIsNotFatal) {
    for (unsigned op : {unsigned(kOpFADD), unsigned(kOpFSUB), unsigned(kOpFMUL), unsigned(kOpFDIV), unsigned(kOpFCMP)}) {
        for (unsigned size : {unsigned(kByte), unsigned(kWord)}) {
            SCOPED_TRACE(std::string(kTwoOpInfo[op].name) + " " + std::string(SizeName(size)));
            VmProgram p;
            p.RegReg(op, size, 1, 2);
            p.RegQ4(kOpMOV, kByte, 3, 5);  // execution goes on
            p.Halt();
            VmMachine vm(p);
            vm.SetR(1, 0x1234);
            vm.SetR(2, 0x1);
            vm.m().base[cb::kFlags] = kUnchanged;
            vm.Run();
            // ASSERT leaves the test at once, so alerts()[0] is not read from an empty list.
            ASSERT_EQ(vm.alerts().size(), 1u);
            EXPECT_EQ(vm.alerts()[0], "BYTE/WORD size illegal for FLOAT/DOUBLE at 0x00000200");
            EXPECT_EQ(vm.R(1), 0x1234u);
            EXPECT_EQ(vm.flags(), kUnchanged);
            // This is what proves the run went on: a fatal end sets bit 0 of exitState just as
            // HALT does.
            EXPECT_EQ(vm.R(3), 5u);
            EXPECT_EQ(vm.host().msg.exitState, 1u) << "only the HALT";
        }
    }
    VmProgram p;
    p.UnReg(kUnFNEG, kWord, 1);
    p.Halt();
    VmMachine vm(p);
    // Flipping the sign bit of this WORD would give 0, so an unchanged 0x8000 shows the operand
    // was not touched.
    vm.SetR(1, 0x8000);
    vm.Run();
    ASSERT_EQ(vm.alerts().size(), 1u);
    EXPECT_EQ(vm.alerts()[0], "BYTE/WORD size illegal for FLOAT/DOUBLE at 0x00000200");
    EXPECT_EQ(vm.R(1), 0x8000u);
}

// For conversions from integers, size is the width of the source: BYTE reads 0xFF as -1 or 255.
struct ConvCase {
    const char* what;
    unsigned op, size;
    uint64_t a, expect;
};

// Conversions to integers give 64 bits, clamp at both ends and turn a NaN into 0; a plain C++ cast
// is undefined for such inputs. 2^63 - 1024 is the largest double below 2^63, so it must pass
// unclamped while 2^63 itself becomes 0x7FFFFFFFFFFFFFFF.
const ConvCase kConversions[] = {
    {"FNEG DOUBLE of 2.0", kUnFNEG, kQword, D(2.0), D(-2.0)},
    {"FNEG DOUBLE of -0", kUnFNEG, kQword, D(-0.0), D(0.0)},
    {"FNEG FLOAT keeps the high half", kUnFNEG, kDword, 0x7700000000000000 | F(1.0f), 0x7700000000000000 | F(-1.0f)},
    {"ITOF BYTE of 0xFF is -1 and clears the high half", kUnITOF, kByte, 0xFFFFFFFFFFFFFFFF, F(-1.0f)},
    {"UTOF BYTE of 0xFF is 255", kUnUTOF, kByte, 0xFFFFFFFFFFFFFFFF, F(255.0f)},
    {"UTOF QWORD above 2^63 stays positive", kUnUTOF, kQword, 0x8000000000000001, F(9223372036854775808.0f)},
    {"UTOD QWORD of all ones is 2^64", kUnUTOD, kQword, ~0ull, D(18446744073709551616.0)},
    {"UTOD QWORD of 2^63", kUnUTOD, kQword, 0x8000000000000000, D(9223372036854775808.0)},
    {"ITOD QWORD of the most negative", kUnITOD, kQword, 0x8000000000000000, D(-9223372036854775808.0)},
    {"ITOD DWORD of -3", kUnITOD, kDword, 0xFFFFFFFD, D(-3.0)},
    {"UTOD WORD", kUnUTOD, kWord, 0xFFFF0000FFFF, D(65535.0)},
    {"FTOI of -2.7 truncates", kUnFTOI, kDword, F(-2.7f), uint64_t(-2)},
    {"FTOI ignores the size", kUnFTOI, kByte, F(300.5f), 300},
    {"FTOI of a NaN is 0", kUnFTOI, kDword, F(NAN), 0},
    {"FTOI of 1e30 saturates", kUnFTOI, kDword, F(1e30f), 0x7FFFFFFFFFFFFFFF},
    {"FTOI of -inf saturates", kUnFTOI, kDword, F(-INFINITY), 0x8000000000000000},
    {"DTOI of 2^63 saturates", kUnDTOI, kQword, D(9223372036854775808.0), 0x7FFFFFFFFFFFFFFF},
    {"DTOI of -2^63 is exact", kUnDTOI, kQword, D(-9223372036854775808.0), 0x8000000000000000},
    {"DTOI of 2^63 - 1024", kUnDTOI, kQword, D(9223372036854774784.0), 9223372036854774784ull},
    {"DTOI of 2^64 saturates", kUnDTOI, kQword, D(18446744073709551616.0), 0x7FFFFFFFFFFFFFFF},
    {"DTOI of a NaN is 0", kUnDTOI, kQword, D(kNaN), 0},
    {"FTOD of 0.1f", kUnFTOD, kDword, F(0.1f), D(double(0.1f))},
    {"DTOF of 0.1 keeps the high half", kUnDTOF, kQword, D(0.1), (D(0.1) & 0xFFFFFFFF00000000) | F(0.1f)},
};

TEST(VmFloat, Conversions) {
    for (const ConvCase& c : kConversions) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.UnReg(c.op, c.size, 1);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(1, c.a);
        vm.Run();
        // No expected value is a NaN, so comparing bits is enough.
        EXPECT_EQ(vm.R(1), c.expect);
        EXPECT_TRUE(vm.alerts().empty());
    }
}

TEST(VmFloat, DtofThenFtodGivesTheNearestFloat) {
    VmProgram p;
    p.UnReg(kUnDTOF, kQword, 1);
    // DTOF leaves the upper half of the old double in R1, so FTOD must take only the low 32 bits,
    // even with size QWORD, and then overwrite all 64.
    p.UnReg(kUnFTOD, kQword, 1);
    p.Halt();
    VmMachine vm(p);
    vm.SetR(1, D(0.1));
    vm.Run();
    // The literal is the exact value of 0.1f, so equality needs no tolerance.
    EXPECT_EQ(std::bit_cast<double>(vm.R(1)), 0.100000001490116119384765625);
}

}  // namespace
}  // namespace velm
