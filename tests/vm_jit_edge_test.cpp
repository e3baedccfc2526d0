// Compiled code against the interpreter at the edges of every operation's range: each two-operand
// and unary operation, at each size, on every pair of a table of edge values (signed and unsigned
// limits, shift counts around 32 and 64, NaNs, infinities, signed zeros, the integer limits as
// doubles). Random programs rarely meet these exact values; a division of the most negative value
// by -1 or a conversion just past 2^63 is where a code generator and the interpreter part ways.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "support/vm_program.h"
#include "vm/jit.h"

namespace velm {
namespace {

using namespace isa;
using test::VmMachine;
using test::VmProgram;

uint64_t F(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t D(double d) { return std::bit_cast<uint64_t>(d); }

const uint64_t kEdges[] = {
    0, 1, 2, ~0ull, ~1ull, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
    0xFFFFFFFF80000000, 0xFFFFFFFFFFFFFF80, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0x8000000000000001,
    20, 31, 32, 33, 63, 64, 65, 0x104,
    F(1.5f), F(-2.7f), F(NAN), F(INFINITY), F(-0.0f), F(1e30f),
    D(2.5), D(-2.7), D(NAN), D(-0.0), D(1e300), D(9223372036854775808.0), D(-9223372036854775808.0),
};

// Data the program reads and writes: the operands A and B of case k at kA + 8k and kB + 8k, the
// result at kOut + 8k and the Flags byte after the operation at kFlagsOut + 8k.
constexpr uint32_t kA = 0x10000, kB = 0x20000, kOut = 0x30000, kFlagsOut = 0x40000, kData = 0x50000;

struct Outcome {
    std::vector<uint64_t> results, flags;
    std::vector<std::string> alerts;
};

// One loop over all cases, the operation on R1 (and R2); its head is compiled at the first
// visit when `jit` is set. Reading the Flags field leaves compiled code each time round, after
// the operation has run there.
Outcome RunCases(bool unary, unsigned op, unsigned size, const std::vector<std::pair<uint64_t, uint64_t>>& cases,
                 bool jit) {
    VmProgram p;
    p.RegImm(kOpMOV, kDword, 7, 0);
    const uint32_t loop = p.Here();
    p.Two(kOpMOV, kQword, 18, {.ra = 1, .rb = 7}, {kA});
    p.Two(kOpMOV, kQword, 18, {.ra = 2, .rb = 7}, {kB});
    if (unary) p.UnReg(op, size, 1);
    else p.RegReg(op, size, 1, 2);
    p.Two(kOpMOV, kQword, 2, {.ra = 7, .rb = 1}, {kOut});
    p.Two(kOpMOV, kByte, 26, {.ra = 3}, {cb::kFlags});
    p.Two(kOpMOV, kByte, 2, {.ra = 7, .rb = 3}, {kFlagsOut});
    p.RegImm(kOpADD, kDword, 7, 8);
    p.RegImm(kOpCMP, kDword, 7, uint32_t(8 * cases.size()));
    p.Branch(kNE, loop);
    p.Halt();
    VmMachine vm(p, kData);
    vm.m().jitOptions.enabled = jit;
    vm.m().jitOptions.threshold = 1;
    for (size_t k = 0; k < cases.size(); ++k) {
        vm.SetU64(kA + 8 * uint32_t(k), cases[k].first);
        vm.SetU64(kB + 8 * uint32_t(k), cases[k].second);
    }
    vm.Run();
    if (jit && kJitAvailable) {
        EXPECT_GE(JitStatsOf(vm.m()).entries, cases.size() - 1) << "the loop ran compiled";
    }
    Outcome o;
    for (size_t k = 0; k < cases.size(); ++k) {
        o.results.push_back(vm.U64(kOut + 8 * uint32_t(k)));
        o.flags.push_back(vm.m().base[kFlagsOut + 8 * k]);
    }
    o.alerts = vm.alerts();
    return o;
}

void ExpectSame(bool unary, unsigned op, unsigned size, const std::vector<std::pair<uint64_t, uint64_t>>& cases) {
    SCOPED_TRACE(testing::Message() << (unary ? "unary " : "two-operand ") << op << " size " << size);
    const Outcome i = RunCases(unary, op, size, cases, false), j = RunCases(unary, op, size, cases, true);
    EXPECT_EQ(i.alerts, j.alerts);
    for (size_t k = 0; k < cases.size(); ++k)
        if (i.results[k] != j.results[k] || i.flags[k] != j.flags[k]) {
            ADD_FAILURE() << std::hex << "A 0x" << cases[k].first << " B 0x" << cases[k].second << ": interpreted 0x"
                          << i.results[k] << " flags " << i.flags[k] << ", compiled 0x" << j.results[k] << " flags "
                          << j.flags[k];
            return;  // one case per operation and size is enough to read
        }
}

TEST(VmJitEdges, EveryOperationAgreesOnEdgeValues) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs, singles;
    for (uint64_t a : kEdges) {
        singles.push_back({a, 0});
        for (uint64_t b : kEdges) pairs.push_back({a, b});
    }
    ASSERT_LE(8 * pairs.size(), size_t(kB - kA));
    // Two-operand opcodes 0..22 (the integer ones, the floating ones at FLOAT and DOUBLE, LEA).
    for (unsigned op = 0; op <= kOpLEA; ++op)
        for (unsigned size = 0; size < 4; ++size)
            if (!kTwoOpInfo[op].isFloat || size >= 2) ExpectSame(false, op, size, pairs);
    // Unary opcodes 0..17 on the register, but for the stack's PUSH, POP and PEA.
    for (unsigned op = 0; op <= kUnDTOF; ++op)
        for (unsigned size = 0; size < 4; ++size)
            if (!kUnaryInfo[op].illegal && op != kUnPUSH && op != kUnPOP && op != kUnPEA &&
                (!kUnaryInfo[op].isFloat || size >= 2))
                ExpectSame(true, op, size, singles);
}

// The direct emitter's forms (register and constant arithmetic on cached registers, DWORD and
// QWORD, and the branches) against the interpreter: one loop over the cases whose compiled
// region is the operation on R1 (B: R2 or the instruction's constant) and, with `cond`, a branch
// on its result; the read of the Flags field after it leaves for the interpreter, which stores
// R1, the Flags byte and the way the branch went, then loads the next case. R1 and R2 are read
// and written there through their slots' addresses, so that the region uses them only as the
// operation does (and caches them in 32 bits for a DWORD).
enum class BForm { kReg, kQ4, kImm };
constexpr unsigned kNoCond = 8;
Outcome RunDirectCases(unsigned op, unsigned size, BForm form, uint64_t b, unsigned cond,
                       const std::vector<std::pair<uint64_t, uint64_t>>& cases, bool jit) {
    VmProgram p;
    p.RegImm(kOpMOV, kDword, 7, 0);
    const uint32_t toSetup = p.Jmp(512);
    const uint32_t head = p.Here();
    if (form == BForm::kReg) p.RegReg(op, size, 1, 2);
    else if (form == BForm::kQ4) p.RegQ4(op, size, 1, int(int64_t(b)));
    else p.RegImm(op, size, 1, b);
    const uint32_t toTaken = cond != kNoCond ? p.Branch(cond, 512) : 0;
    p.Two(kOpMOV, kByte, 26, {.ra = 3}, {cb::kFlags});  // leaves compiled code
    p.RegImm(kOpMOV, kDword, 4, 0);
    const uint32_t toStore = p.Jmp(512);
    if (toTaken) p.SetTarget(toTaken, p.Here());
    p.Two(kOpMOV, kByte, 26, {.ra = 3}, {cb::kFlags});  // leaves compiled code
    p.RegImm(kOpMOV, kDword, 4, 1);
    p.SetTarget(toStore, p.Here());
    p.Two(kOpMOV, kQword, 6, {.ra = 7}, {kOut, cb::Reg(1)});
    p.Two(kOpMOV, kByte, 2, {.ra = 7, .rb = 3}, {kFlagsOut});
    p.Two(kOpMOV, kByte, 2, {.ra = 7, .rb = 4}, {kFlagsOut + 1});
    p.RegImm(kOpADD, kDword, 7, 8);
    p.SetTarget(toSetup, p.Here());
    p.RegImm(kOpCMP, kDword, 7, uint32_t(8 * cases.size()));
    const uint32_t toDone = p.Branch(kEQ, 512);
    p.Two(kOpMOV, kQword, 5, {.ra = 7}, {cb::Reg(1), kA});
    p.Two(kOpMOV, kQword, 5, {.ra = 7}, {cb::Reg(2), kB});
    p.Jmp(head);
    p.SetTarget(toDone, p.Here());
    p.Halt();
    VmMachine vm(p, kData);
    vm.m().jitOptions.enabled = jit;
    vm.m().jitOptions.threshold = 1;
    for (size_t k = 0; k < cases.size(); ++k) {
        vm.SetU64(kA + 8 * uint32_t(k), cases[k].first);
        vm.SetU64(kB + 8 * uint32_t(k), cases[k].second);
    }
    vm.Run();
    const bool fits = size >= kDword && (form != BForm::kImm || size == kDword || int64_t(b) == int64_t(int32_t(b))) &&
                      (form != BForm::kQ4 || size == kDword || int64_t(b) >= 0) &&
                      (form != BForm::kReg || (op != kOpLSL && op != kOpLSR && op != kOpASR));  // shifts by a constant only
    if (jit && kJitAvailable && fits) {
        EXPECT_GE(JitStatsOf(vm.m()).direct, 1u) << "the operation ran in directly encoded code";
        EXPECT_GE(JitStatsOf(vm.m()).entries, cases.size() - 1);
    }
    Outcome o;
    for (size_t k = 0; k < cases.size(); ++k) {
        o.results.push_back(vm.U64(kOut + 8 * uint32_t(k)));
        o.flags.push_back(vm.U32(kFlagsOut + 8 * uint32_t(k)) & 0xFFFF);
    }
    o.alerts = vm.alerts();
    return o;
}

TEST(VmJitEdges, DirectlyEncodedCodeAgreesOnEdgeValues) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs, singles;
    for (uint64_t a : kEdges) {
        singles.push_back({a, 0});
        for (uint64_t b : kEdges) pairs.push_back({a, b});
    }
    struct Case {
        BForm form;
        uint64_t b;  // the constant
    };
    std::vector<Case> forms = {{BForm::kReg, 0}};
    for (int q : {-8, -1, 0, 1, 7}) forms.push_back({BForm::kQ4, uint64_t(int64_t(q))});
    for (uint64_t c : {0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 31ull, 32ull, 33ull, 63ull, 64ull, 0x104ull,
                       0xFFFFFFFF80000000ull, ~0ull, 0x123456789ull})
        forms.push_back({BForm::kImm, c});
    auto same = [&](unsigned op, unsigned size, const Case& c, unsigned cond) {
        SCOPED_TRACE(testing::Message() << "two-operand " << op << " size " << size << " form " << int(c.form) << " B 0x"
                                        << std::hex << c.b << std::dec << " cond " << cond);
        const auto& cases = c.form == BForm::kReg ? pairs : singles;
        const Outcome i = RunDirectCases(op, size, c.form, c.b, cond, cases, false);
        const Outcome j = RunDirectCases(op, size, c.form, c.b, cond, cases, true);
        EXPECT_EQ(i.alerts, j.alerts);
        for (size_t k = 0; k < cases.size(); ++k)
            if (i.results[k] != j.results[k] || i.flags[k] != j.flags[k]) {
                ADD_FAILURE() << std::hex << "A 0x" << cases[k].first << " B 0x" << cases[k].second << ": interpreted 0x"
                              << i.results[k] << " flags/way " << i.flags[k] << ", compiled 0x" << j.results[k]
                              << " flags/way " << j.flags[k];
                return;
            }
    };
    for (unsigned op : {kOpMOV, kOpADD, kOpSUB, kOpAND, kOpOR, kOpXOR, kOpMUL, kOpCMP, kOpBIT, kOpLSL, kOpLSR, kOpASR})
        for (unsigned size : {kDword, kQword})
            for (const Case& c : forms) same(op, size, c, kNoCond);
    // Every condition of a branch on a result, forward out of the region.
    for (unsigned op : {kOpSUB, kOpXOR})
        for (unsigned size : {kDword, kQword})
            for (unsigned cond = 0; cond < kNoCond; ++cond) same(op, size, forms[0], cond);
}

// The loop compiler's look past a system call reads a word's kind and length from a table of
// its low 16 bits: the high bits (register numbers, displacements, targets) must settle neither.
TEST(VmJitEdges, AWordsKindAndLengthAreSettledByItsLow16Bits) {
    const uint32_t highs[] = {0x0001, 0x8000, 0xFFFF, 0x1234, 0xA5A5};
    for (uint32_t low = 0; low < 65536; ++low) {
        const Decoded d0 = Decode(low);
        for (uint32_t high : highs) {
            const Decoded d = Decode(low | high << 16);
            ASSERT_EQ(int(d.kind), int(d0.kind)) << std::hex << (low | high << 16);
            ASSERT_EQ(d.words, d0.words) << std::hex << (low | high << 16);
        }
    }
}

}  // namespace
}  // namespace velm
