// Integer and memory instructions: each row is one operation on R1 with a second operand, run
// through the interpreter; the whole 8-byte slot and Flags are checked.
#include <gtest/gtest.h>

#include <cstring>

#include "support/vm_program.h"

namespace velm {
namespace {

using namespace isa;
using test::VmMachine;
using test::VmProgram;

// Runs tiny programs through the interpreter and compares the registers, memory, flags, SP and
// alerts they leave with results worked out by hand. A test encodes its instructions into a
// VmProgram, ends it with HALT, builds a VmMachine from it, seeds registers, memory or control
// block fields, and then calls Run. Seeding has to come after construction and before Run, because
// the values live in the machine's own memory. Table-driven tests build a fresh machine for each
// row, so no row sees what another left. Slots are often pre-filled with a pattern, so that a
// write wider or narrower than the operation's size shows up.
constexpr uint8_t kUnchanged = 7;  // Flags before the run; no result can produce 7

// One row of the two-operand table. The values are whole 8-byte slots even for narrow operations,
// so a row also states what must happen to the bytes above the operation's size.
struct TwoCase {
    const char* what;
    unsigned op, size;
    uint64_t a;       // R1 before
    uint64_t b;       // R2 (the source, register form)
    uint64_t expect;  // R1 after
    // Expected Flags as a sum: 1 for a set low bit, 2 for zero, 4 for negative, judged on the
    // result at the operation's size. BYTE 0 - 1 gives 0xFF, odd and negative, hence 5. kUnchanged
    // marks an operation that must not write Flags.
    uint8_t flags;
};

// The shift rows pin down how counts are reduced: modulo 64 for QWORD and modulo 32 for the
// smaller sizes, not modulo the operand's width. So LSL DWORD by 33 would shift by 1, while LSL
// BYTE by 9 really shifts by 9 and leaves 0. The division rows fix the results for a zero divisor
// (quotient 0, remainder A) and for the most negative value divided by -1, which wraps to itself.
const TwoCase kTwoCases[] = {
    {"SUB BYTE 5-5 sets zero", kOpSUB, kByte, 0xAAAAAAAAAAAAAA05, 5, 0xAAAAAAAAAAAAAA00, 2},
    {"SUB BYTE 0-1 sets negative and low bit", kOpSUB, kByte, 0xAAAAAAAAAAAAAA00, 1, 0xAAAAAAAAAAAAAAFF, 5},
    {"SUB QWORD wraps", kOpSUB, kQword, 0, 1, ~0ull, 5},
    {"CMP DWORD 0x7FFFFFFF with -1 is negative", kOpCMP, kDword, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 4},
    {"CMP BYTE 100 with -100 is negative as a byte", kOpCMP, kByte, 100, 0x9C, 100, 4},
    {"CMP WORD equal", kOpCMP, kWord, 0x1234, 0x1234, 0x1234, 2},
    {"BIT WORD disjoint bits", kOpBIT, kWord, 0x0F0F, 0xF0F0, 0x0F0F, 2},
    {"BIT QWORD top bit", kOpBIT, kQword, 0x8000000000000001, 0x8000000000000001, 0x8000000000000001, 5},
    {"ADD leaves flags", kOpADD, kDword, 0xFFFFFFFF00000001, 0xFFFFFFFF, 0xFFFFFFFF00000000, kUnchanged},
    {"ADD BYTE changes only the low byte", kOpADD, kByte, 0x11223344556677FF, 2, 0x1122334455667701, kUnchanged},
    {"OR leaves flags", kOpOR, kWord, 0x00F0, 0x000F, 0x00FF, kUnchanged},
    {"AND sets flags", kOpAND, kDword, 0xF0F0F0F0, 0x0F0F0F0F, 0, 2},
    {"XOR sets flags", kOpXOR, kByte, 0x0F, 0xF0, 0xFF, 5},
    {"MUL WORD keeps the low bits", kOpMUL, kWord, 0xFFFF, 0xFFFF, 0x0001, kUnchanged},
    {"MUL QWORD", kOpMUL, kQword, 0x100000001, 0x100000001, 0x200000001, kUnchanged},
    {"MOV BYTE changes only the low byte", kOpMOV, kByte, 0x1122334455667788, 0xAB, 0x11223344556677AB, kUnchanged},
    {"MOVZ BYTE of 0x80 fills all 8 bytes", kOpMOVZ, kByte, 0x1122334455667788, 0xFF80, 0x80, kUnchanged},
    {"MOVZ WORD", kOpMOVZ, kWord, ~0ull, 0x12345678, 0x5678, kUnchanged},
    {"MOVZ QWORD is MOV", kOpMOVZ, kQword, 0, 0x8877665544332211, 0x8877665544332211, kUnchanged},
    {"DIVS DWORD -7 / 2", kOpDIVS, kDword, 0xFFFFFFF9, 2, 0xFFFFFFFD, kUnchanged},
    {"MODS DWORD -7 % 2", kOpMODS, kDword, 0xFFFFFFF9, 2, 0xFFFFFFFF, kUnchanged},
    {"DIVU DWORD of -7 / 2", kOpDIVU, kDword, 0xFFFFFFF9, 2, 2147483644, kUnchanged},
    {"MODU WORD", kOpMODU, kWord, 65535, 10, 5, kUnchanged},
    {"DIVS by 0 stores 0", kOpDIVS, kDword, 0x1234, 0, 0, kUnchanged},
    {"MODS by 0 leaves A", kOpMODS, kDword, 0x1234, 0, 0x1234, kUnchanged},
    {"DIVU by 0 stores 0", kOpDIVU, kQword, 99, 0, 0, kUnchanged},
    {"MODU by 0 leaves A", kOpMODU, kByte, 99, 0, 99, kUnchanged},
    {"DIVS QWORD most negative by -1", kOpDIVS, kQword, 0x8000000000000000, ~0ull, 0x8000000000000000, kUnchanged},
    {"MODS QWORD most negative by -1", kOpMODS, kQword, 0x8000000000000000, ~0ull, 0, kUnchanged},
    {"DIVS DWORD most negative by -1", kOpDIVS, kDword, 0x80000000, 0xFFFFFFFF, 0x80000000, kUnchanged},
    {"DIVS BYTE -128 by -1", kOpDIVS, kByte, 0x80, 0xFF, 0x80, kUnchanged},
    {"DIVS WORD -32768 by -1", kOpDIVS, kWord, 0x8000, 0xFFFF, 0x8000, kUnchanged},
    {"LSR WORD 0x8000 by 0", kOpLSR, kWord, 0x8000, 0, 0x8000, 4},
    {"LSR WORD 0x8000 by 16", kOpLSR, kWord, 0x8000, 16, 0, 2},
    {"LSR DWORD by 33 is by 1", kOpLSR, kDword, 0x80000000, 33, 0x40000000, 0},
    {"LSL BYTE by 9 becomes 0", kOpLSL, kByte, 0x01, 9, 0, 2},
    {"LSL BYTE by 7", kOpLSL, kByte, 0x03, 7, 0x80, 4},
    {"LSL WORD by 15", kOpLSL, kWord, 0x0001, 15, 0x8000, 4},
    {"LSL DWORD by 32 is by 0", kOpLSL, kDword, 1, 32, 1, 1},
    {"LSL QWORD by 63", kOpLSL, kQword, 1, 63, 0x8000000000000000, 4},
    {"LSL QWORD by 64 is by 0", kOpLSL, kQword, 1, 64, 1, 1},
    {"LSL uses only the count's byte", kOpLSL, kQword, 1, 0x104, 16, 0},
    {"ASR BYTE negative by 20 gives -1", kOpASR, kByte, 0x80, 20, 0xFF, 5},
    {"ASR WORD", kOpASR, kWord, 0x8000, 4, 0xF800, 4},
    {"ASR DWORD by 31", kOpASR, kDword, 0x80000000, 31, 0xFFFFFFFF, 5},
    {"ASR QWORD by 65 is by 1", kOpASR, kQword, 0x8000000000000000, 65, 0xC000000000000000, 4},
};

// Runs each row as a register-to-register instruction, with R1 as destination and R2 as source.
TEST(VmInteger, TwoOperandOperations) {
    for (const TwoCase& c : kTwoCases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.RegReg(c.op, c.size, 1, 2);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(1, c.a);
        vm.SetR(2, c.b);
        // Flags start at a value that no operation can produce, so a row expecting kUnchanged
        // fails if the instruction writes Flags at all, even with a plausible value.
        vm.m().base[cb::kFlags] = kUnchanged;
        vm.Run();
        EXPECT_EQ(vm.R(1), c.expect);
        // The source register must survive, also when the operation is narrower than its slot.
        EXPECT_EQ(vm.R(2), c.b);
        EXPECT_EQ(vm.flags(), c.flags);
        // The program starts at 512 and holds two 4-byte words, the operation and HALT: 512 + 8 =
        // 520.
        EXPECT_EQ(vm.pc(), 520u) << "HALT ends the run after itself";
        EXPECT_TRUE(vm.alerts().empty());
    }
}

// The one-operand counterpart of TwoCase: the operand is read from R1 and the result, if there is
// one, goes back there.
struct UnCase {
    const char* what;
    unsigned op, size;
    uint64_t a, expect;
    uint8_t flags;
};

// NOT and TST set Flags, while NEG, ZEXT and SEXT must leave them. NOT, NEG and TST keep the bytes
// above the size; ZEXT and SEXT replace them. For example, ZEXT WORD turns 0xAAAAAAAAAAAAFFFF into
// 65535.
const UnCase kUnaryCases[] = {
    {"NOT BYTE of 0xFF", kUnNOT, kByte, 0x55000000000000FF, 0x5500000000000000, 2},
    {"NOT BYTE of 0", kUnNOT, kByte, 0, 0xFF, 5},
    {"NOT QWORD", kUnNOT, kQword, 0, ~0ull, 5},
    {"NEG DWORD leaves flags", kUnNEG, kDword, 5, 0xFFFFFFFB, kUnchanged},
    {"NEG WORD of 0x8000", kUnNEG, kWord, 0x8000, 0x8000, kUnchanged},
    {"TST QWORD of 0", kUnTST, kQword, 0, 0, 2},
    {"TST WORD looks at 16 bits", kUnTST, kWord, 0xFFFF0000, 0xFFFF0000, 2},
    {"TST BYTE negative odd", kUnTST, kByte, 0x81, 0x81, 5},
    {"ZEXT WORD of 0xFFFF", kUnZEXT, kWord, 0xAAAAAAAAAAAAFFFF, 65535, kUnchanged},
    {"SEXT WORD of 0xFFFF", kUnSEXT, kWord, 0x000000000000FFFF, ~0ull, kUnchanged},
    {"SEXT BYTE of 0x7F", kUnSEXT, kByte, 0xFFFFFFFFFFFFFF7F, 0x7F, kUnchanged},
    {"SEXT DWORD", kUnSEXT, kDword, 0x80000000, 0xFFFFFFFF80000000, kUnchanged},
    {"ZEXT QWORD does nothing", kUnZEXT, kQword, 0x8877665544332211, 0x8877665544332211, kUnchanged},
    {"SEXT QWORD does nothing", kUnSEXT, kQword, 0x8877665544332211, 0x8877665544332211, kUnchanged},
};

// Same scheme as TwoOperandOperations, with a single operand in R1.
TEST(VmInteger, UnaryOperations) {
    for (const UnCase& c : kUnaryCases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.UnReg(c.op, c.size, 1);
        p.Halt();
        VmMachine vm(p);
        vm.SetR(1, c.a);
        vm.m().base[cb::kFlags] = kUnchanged;
        vm.Run();
        EXPECT_EQ(vm.R(1), c.expect);
        EXPECT_EQ(vm.flags(), c.flags);
        EXPECT_TRUE(vm.alerts().empty());
    }
}

// ADD through each two-operand form at each size: A holds 100 and B 5 wherever the form puts them.
TEST(VmInteger, EveryTwoOperandFormAddressesItsOperands) {
    // The data area lies above the short program at 512. FP is 2048 + 256 = 2304, so operands in
    // the data area are reached with negative offsets from it.
    constexpr uint32_t kData = 2048, kFp = kData + 0x100;
    for (unsigned size = 0; size < 4; ++size) {
        for (unsigned emod = 0; emod < 32; ++emod) {
            const TwoOpForm& f = kTwoOpForms[emod];
            // The form table has a slot for each 5-bit EMOD value, and those not marked valid have
            // nothing to test.
            if (!f.valid) continue;
            SCOPED_TRACE("EMOD " + std::to_string(emod) + " " + std::string(SizeName(size)));
            std::vector<uint32_t> ext;
            // The q4 and d16 fields are filled in for every form, though a form may use neither.
            // When B is the short immediate it is this 5, and -0x20 is the displacement used by
            // the kFpD16 place.
            TwoOpFields fields{.q4 = 5, .d16 = -0x20};
            // Registers: 3 for A, 4 for B, 5 (holding 16) as an index.
            auto place = [&](const Operand& o, bool isA) -> uint32_t {
                // A and B get separate 8-byte slots, at 2112 and 2176, so writing A cannot disturb
                // B.
                const uint32_t target = isA ? kData + 0x40 : kData + 0x80;
                // Zero means that the place needs no register number; the assignments to fields.ra
                // and fields.rb below depend on that, so register 0 cannot be used as an operand
                // here.
                unsigned reg = 0;
                // Places not handled in the switch, and immediates, keep this address. The checks
                // after the run compare bAddr with it to tell an immediate B from one in memory.
                uint32_t addr = cb::kImmScratch;
                switch (o.place) {
                    case Place::kReg: reg = isA ? 3 : 4; addr = cb::Reg(reg); break;
                    case Place::kAbs: ext.push_back(target); addr = target; break;
                    // The extension word is 16 too low and R5 makes up the difference: for A, 2096
                    // + 16 = 2112.
                    case Place::kAbsIdx: ext.push_back(target - 16); reg = 5; addr = target; break;
                    // Gives 2304 - 32 = 2272 for A and B alike, so the setup relies on no form
                    // placing both operands this way.
                    case Place::kFpD16: addr = kFp - 0x20; break;
                    // The offset is negative and wraps as unsigned: for A, 2112 - 2304 = -192 is
                    // stored as 0xFFFFFF40.
                    case Place::kFpExt: ext.push_back(target - kFp); addr = target; break;
                    case Place::kImm:
                        ext.push_back(5);
                        // A QWORD immediate takes two extension words, low half first, so the high
                        // half of 5 is a word of 0.
                        if (size == kQword) ext.push_back(0);
                        break;
                    default: break;
                }
                // The form table says which instruction field carries the register, so the number
                // goes where this form expects it.
                if (reg && o.field == Field::kRA) fields.ra = reg;
                if (reg && o.field == Field::kRB) fields.rb = reg;
                return addr;
            };
            // A must be placed before B: both calls append to ext, and the instruction expects A's
            // extension words first.
            const uint32_t aAddr = place(f.a, true);
            const uint32_t bAddr = place(f.b, false);
            // Ties the form table's length to the words built here. A mismatch would make the
            // interpreter run an operand as an instruction, so the test stops before running it.
            ASSERT_EQ(TwoOpWords(emod, size), 1 + ext.size());
            VmProgram p;
            p.Two(kOpADD, size, emod, fields);
            for (uint32_t e : ext) p.Word(e);
            // The address of HALT varies with the number of extension words, so it is kept for the
            // PC check.
            const uint32_t halt = p.Halt();
            VmMachine vm(p);
            vm.SetR(5, 16);
            SetCbU32(vm.m(), cb::kFP, kFp);
            // The bytes of A's slot above the operation's size must survive.
            const uint64_t keep = size == 3 ? 0 : 0xAAAAAAAAAAAAAAAAull << (8 * SizeBytes(size));
            vm.SetU64(aAddr, keep | 100);
            // An immediate B is not stored in advance, so finding 5 in ImmScratch after the run
            // shows that the instruction put it there.
            if (bAddr != cb::kImmScratch) vm.SetU64(bAddr, 5);
            vm.Run();
            // 100 + 5 fits in a byte, so one expected value serves every size without a carry or
            // wrap.
            EXPECT_EQ(vm.U64(aAddr), keep | 105) << "only the operation's size is written";
            if (bAddr != cb::kImmScratch) EXPECT_EQ(vm.U64(bAddr), 5u);
            else EXPECT_EQ(vm.U32(cb::kImmScratch), 5u) << "the immediate goes through ImmScratch";
            EXPECT_EQ(vm.pc(), halt + 4);
            EXPECT_TRUE(vm.alerts().empty());
        }
    }
}

// NEG through each unary form at each size: the operand holds 100 wherever the form puts it.
TEST(VmInteger, EveryUnaryFormAddressesItsOperand) {
    constexpr uint32_t kData = 2048;
    const struct {
        const char* what;
        UnaryForm form;
        int32_t field;
        std::vector<uint32_t> ext;
        // Where the operand must end up; the test seeds and checks this address independently of
        // how the form encodes it. The field member before it is a register number or a
        // displacement, depending on the form.
        uint32_t addr;
    } forms[] = {
        {"[a + Rn]", kUnAbsIdx, 5, {kData - 16}, kData},
        {"[FP + d16]", kUnFpD16, -8, {}, kData + 0x100 - 8},
        {"register 3", kUnReg, 3, {}, cb::Reg(3)},
        {"register 40, beyond the registers", kUnReg, 40, {}, cb::Reg(40)},
        {"[a]", kUnAbs, 0, {kData + 8}, kData + 8},
    };
    for (unsigned size = 0; size < 4; ++size) {
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.what) + " " + std::string(SizeName(size)));
            VmProgram p;
            // NEG and TST use the same form in one program. NEG shows that the form writes to the
            // right place and TST that it reads from there; as NEG leaves Flags alone, the final
            // Flags come from TST. The extension words are repeated because each instruction
            // carries its own.
            for (unsigned op : {unsigned(kUnNEG), unsigned(kUnTST)}) {
                p.Unary(op, size, f.form, f.field);
                for (uint32_t e : f.ext) p.Word(e);
            }
            p.Halt();
            VmMachine vm(p);
            vm.SetR(5, 16);
            SetCbU32(vm.m(), cb::kFP, kData + 0x100);
            // QWORD is handled apart because shifting a 64-bit value by 64 is undefined in C++; it
            // has no bytes above its size to keep.
            const uint64_t keep = size == 3 ? 0 : 0x5555555555555555ull << (8 * SizeBytes(size));
            // Covers the bytes the operation may write, such as 0xFF for BYTE, so the expected
            // -100 becomes 0x9C there.
            const uint64_t mask = size == 3 ? ~0ull : (1ull << (8 * SizeBytes(size))) - 1;
            vm.SetU64(f.addr, keep | 100);
            vm.Run();
            EXPECT_EQ(vm.U64(f.addr), keep | (uint64_t(-100) & mask));
            // -100 is even and negative at each of the four sizes, hence 4 with neither the
            // low-bit nor the zero flag.
            EXPECT_EQ(vm.flags(), 4) << "TST of -100";
            EXPECT_TRUE(vm.alerts().empty());
        }
    }
}

// Immediates reach the operation through ImmScratch.
TEST(VmInteger, ImmediatesThroughImmScratch) {
    {
        SCOPED_TRACE("q4 -1 added to a QWORD adds 4294967295, to a DWORD -1");
        VmProgram p;
        // The q4 value is widened to 32 bits with its sign and then to 64 bits with zeros, so a
        // QWORD sees 0x00000000FFFFFFFF. R1 is not seeded and the expected sum relies on it
        // starting at 0.
        p.RegQ4(kOpADD, kQword, 1, -1);
        p.RegQ4(kOpADD, kDword, 2, -1);
        p.Two(kOpADD, kQword, 23, {.q4 = -8, .d16 = 0}); // [FP + 0] += q4 -8 (bits 5-8)
        p.Halt();
        VmMachine vm(p);
        // The DWORD add turns the low half from 5 into 4 and must not borrow from the 1 in the
        // high half.
        vm.SetR(2, 0x100000005);
        SetCbU32(vm.m(), cb::kFP, 2048);
        vm.Run();
        EXPECT_EQ(vm.R(1), 4294967295ull);
        EXPECT_EQ(vm.R(2), 0x100000004ull);
        EXPECT_EQ(vm.U64(2048), 0xFFFFFFF8ull);
        // ImmScratch still holds the last immediate, -8 as 0xFFFFFFF8 with a zero high half.
        EXPECT_EQ(vm.U64(cb::kImmScratch), 0xFFFFFFF8ull);
    }
    for (bool memoryForm : {false, true}) {
        SCOPED_TRACE(memoryForm ? "a QWORD q4 at [FP + 0] clears the high half of ImmScratch"
                                : "a QWORD q4 at a register clears the high half of ImmScratch");
        VmProgram p;
        if (memoryForm) p.Two(kOpADD, kQword, 23, {.q4 = 3, .d16 = 0});
        else p.RegQ4(kOpSUB, kQword, 1, 3);
        p.Halt();
        VmMachine vm(p);
        // Starts as all ones, so a high half that is not cleared would remain visible.
        vm.SetU64(cb::kImmScratch, ~0ull);
        vm.SetR(1, 10);
        SetCbU32(vm.m(), cb::kFP, 2048);
        vm.Run();
        EXPECT_EQ(vm.U64(cb::kImmScratch), 3ull);
        // The memory form adds 3 to an untouched 0; the register form computes 10 - 3 = 7.
        EXPECT_EQ(memoryForm ? vm.U64(2048) : vm.R(1), memoryForm ? 3ull : 7ull);
    }
    {
        SCOPED_TRACE("a DWORD immediate keeps the high half of ImmScratch; MOVZ QWORD from 256 sees it");
        VmProgram p;
        p.RegImm(kOpMOV, kDword, 1, 0xAABBCCDD);
        // Reads all 8 bytes of ImmScratch as ordinary memory. It has to run before the QWORD
        // immediate below, which overwrites both halves: the old high half 0x11223344 joins the
        // new low half 0xAABBCCDD.
        p.Two(kOpMOVZ, kQword, 26, {.ra = 2}, {cb::kImmScratch});
        p.RegImm(kOpMOV, kQword, 3, 0x0102030405060708);
        p.Halt();
        VmMachine vm(p);
        vm.SetU64(cb::kImmScratch, 0x1122334455667788);
        vm.Run();
        EXPECT_EQ(vm.R(1) & 0xFFFFFFFF, 0xAABBCCDDull);
        EXPECT_EQ(vm.R(2), 0x11223344AABBCCDDull);
        EXPECT_EQ(vm.R(3), 0x0102030405060708ull) << "a QWORD immediate is two words, low first";
    }
    {
        SCOPED_TRACE("LEA of an immediate stores 256; LEA writes 4 bytes at any size");
        VmProgram p;
        // An immediate has no address of its own, so LEA yields that of ImmScratch, 256 or 0x100.
        // The BYTE size does not narrow the 4-byte result.
        p.RegImm(kOpLEA, kByte, 1, 5);
        // The address sum wraps at 32 bits: 0xFFFFFFF0 + 0x20 = 0x10.
        p.Two(kOpLEA, kQword, 18, {.ra = 2, .rb = 3}, {0xFFFFFFF0});  // [a + R3], never touched
        p.Halt();
        VmMachine vm(p);
        // All ones in the destinations make the untouched upper 4 bytes show as 0xFFFFFFFF.
        vm.SetR(1, ~0ull);
        vm.SetR(2, ~0ull);
        vm.SetR(3, 0x20);
        vm.Run();
        EXPECT_EQ(vm.R(1), 0xFFFFFFFF00000100ull);
        EXPECT_EQ(vm.R(2), 0xFFFFFFFF00000010ull);
        EXPECT_TRUE(vm.alerts().empty());
    }
}

// Each push is followed by a pop of the same stack width into a register of its own, so a wrong
// width upsets both the value popped and the final SP.
TEST(VmInteger, PushAndPop) {
    VmProgram p;
    p.RegImm(kOpMOV, kByte, 1, 0xFF);
    p.UnReg(kUnPUSH, kByte, 1);
    p.UnReg(kUnPOP, kWord, 2);
    p.UnReg(kUnPEA, kQword, 7);        // pushes 8 + 56 = 64
    p.UnReg(kUnPOP, kDword, 3);
    p.Word(EncodePushWS(0xBEEF));
    p.UnReg(kUnPOP, kWord, 4);
    // The short forms carry a signed 16-bit value in the instruction word; PUSHDS and PUSHQS
    // extend its sign to 4 and 8 bytes.
    p.Word(EncodePushDS(-2));
    p.UnReg(kUnPOP, kDword, 5);
    p.Word(EncodePushQS(-3));
    p.UnReg(kUnPOP, kQword, 6);
    // The value takes a full extension word, but only its low 2 bytes, 0x5678, are pushed.
    p.Words({kWordPushW, 0x12345678});
    p.UnReg(kUnPOP, kWord, 8);
    p.Words({kWordPushD, 0x9ABCDEF0});
    p.UnReg(kUnPOP, kDword, 9);
    p.Words({kWordPushQ, 0x55667788, 0x11223344});
    p.UnReg(kUnPOP, kQword, 10);
    p.UnReg(kUnPUSH, kByte, 1);
    p.UnReg(kUnPOP, kByte, 11);
    p.Halt();
    VmMachine vm(p);
    // The 0xEE filler shows which bytes a POP leaves alone. R1 is left out because it is the
    // source of the byte pushes.
    for (unsigned r = 2; r <= 11; ++r) vm.SetR(r, 0xEEEEEEEEEEEEEEEE);
    const uint32_t sp0 = vm.sp();
    vm.Run();
    EXPECT_EQ(vm.R(2), 0xEEEEEEEEEEEE00FFull) << "PUSH BYTE pushes 2 bytes, zero-extended";
    EXPECT_EQ(vm.R(3), 0xEEEEEEEE00000040ull);
    EXPECT_EQ(vm.R(4), 0xEEEEEEEEEEEEBEEFull);
    EXPECT_EQ(vm.R(5), 0xEEEEEEEEFFFFFFFEull);
    EXPECT_EQ(vm.R(6), uint64_t(-3));
    EXPECT_EQ(vm.R(8), 0xEEEEEEEEEEEE5678ull);
    EXPECT_EQ(vm.R(9), 0xEEEEEEEE9ABCDEF0ull);
    EXPECT_EQ(vm.R(10), 0x1122334455667788ull);
    EXPECT_EQ(vm.R(11), 0xEEEEEEEEEEEEEEFFull) << "POP BYTE writes one byte and raises SP by 2";
    // SP returns to its start only if the pushes and pops moved it by equal totals.
    EXPECT_EQ(vm.sp(), sp0);
}

// Runs each instruction alone, since a balanced pair could hide a push and a pop that are both
// wrong by the same amount. The POP rows take whatever lies on the stack, so just SP is checked.
TEST(VmInteger, PushAndPopMoveSpBySize) {
    const struct {
        const char* what;
        uint32_t word;
        int32_t delta;
    } cases[] = {
        {"PUSH BYTE", EncodeUnary(kUnPUSH, kByte, kUnReg, 1), -2},
        {"PUSH WORD", EncodeUnary(kUnPUSH, kWord, kUnReg, 1), -2},
        {"PUSH DWORD", EncodeUnary(kUnPUSH, kDword, kUnReg, 1), -4},
        {"PUSH QWORD", EncodeUnary(kUnPUSH, kQword, kUnReg, 1), -8},
        {"POP BYTE", EncodeUnary(kUnPOP, kByte, kUnReg, 1), 2},
        {"POP DWORD", EncodeUnary(kUnPOP, kDword, kUnReg, 1), 4},
        {"PEA", EncodeUnary(kUnPEA, kByte, kUnReg, 1), -4},
        {"PUSHWS", EncodePushWS(1), -2},
        {"PUSHDS", EncodePushDS(1), -4},
        {"PUSHQS", EncodePushQS(1), -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.Word(c.word);
        p.Halt();
        VmMachine vm(p);
        const uint32_t sp0 = vm.sp();
        vm.Run();
        // A negative delta works through unsigned wrap: adding uint32_t(-2) lowers SP by 2.
        EXPECT_EQ(vm.sp(), sp0 + uint32_t(c.delta));
    }
}

// BMOVE copies BlockCount elements as if the source were read first.
TEST(VmInteger, BlockMoveOverlap) {
    const struct {
        const char* what;
        unsigned size;
        uint32_t count, dst, src;
    } cases[] = {
        {"WORD x3 forward overlap", kWord, 3, 2050, 2048},
        {"WORD x3 backward overlap", kWord, 3, 2048, 2050},
        {"BYTE x0 moves nothing", kByte, 0, 2048, 2052},
        {"QWORD x2 disjoint", kQword, 2, 2100, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        // The destination address comes first as operand A, then the source.
        p.Two(kOpBMOVE, c.size, 21, {}, {c.dst, c.src});
        p.Halt();
        VmMachine vm(p);
        uint8_t before[128];
        // Distinct values 1 to 128 from address 2040 make a misplaced byte recognisable. The
        // window starts 8 bytes below the lowest operand, so stray writes just before it are
        // caught too.
        for (unsigned i = 0; i < 128; ++i) vm.m().base[2040 + i] = uint8_t(i + 1);
        std::memcpy(before, vm.m().base + 2040, 128);
        // The element count is taken from the BlockCount field, not from the instruction, so it
        // must be set before the run.
        SetCbU32(vm.m(), cb::kBlockCount, c.count);
        vm.Run();
        uint8_t expect[128];
        std::memcpy(expect, before, 128);
        const uint32_t bytes = c.count * SizeBytes(c.size);
        // Builds the expected result from the untouched copy. For the forward overlap, bytes 9 to
        // 14 at 2048 must arrive whole at 2050; a plain ascending word copy would leave 9, 10
        // repeated three times.
        std::memmove(expect + (c.dst - 2040), before + (c.src - 2040), bytes);
        // Compares the whole window, so bytes outside the destination must be unchanged, including
        // the case with count 0.
        EXPECT_EQ(std::memcmp(vm.m().base + 2040, expect, 128), 0);
    }
}

// PUSHB must leave at least 100 bytes above StackLimit: 120 - 20 = 100 passes and 120 - 21 = 99
// fails. The limit is tested even when nothing is pushed. The size describes the count operand,
// not the block: 300 read as a WORD leaves 100 of 400 bytes, while a byte read would give 44.
TEST(VmInteger, PushBlockAndPeekBlockBounds) {
    // 0x200 is 512, the address of the first instruction, which is the one that fails.
    const std::string overflow = "Stack overflow at 0x00000200. Terminating. So sorry.";
    const struct {
        const char* what;
        unsigned op, size;
        int32_t n;          // count at A; SP is set to StackLimit + room
        uint32_t room;      // bytes between StackLimit and SP
        bool ok;
    } cases[] = {
        {"PUSHB leaving exactly 100 bytes", kOpPUSHB, kByte, 20, 120, true},
        {"PUSHB leaving 99 bytes", kOpPUSHB, kByte, 21, 120, false},
        {"PUSHB of 0 bytes with 99 left", kOpPUSHB, kWord, 0, 99, false},
        {"PUSHB WORD count", kOpPUSHB, kWord, 300, 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VmProgram p;
        p.Two(c.op, c.size, 21, {}, {2048, 2100});  // count at [2048], block at [2100]
        p.Halt();
        VmMachine vm(p);
        const uint32_t limit = CbU32(vm.m(), cb::kStackLimit);
        SetCbU32(vm.m(), cb::kSP, limit + c.room);
        vm.SetU32(2048, uint32_t(c.n));
        // Fills 300 bytes, enough for the largest count in the table.
        for (int i = 0; i < 300; ++i) vm.m().base[2100 + i] = uint8_t(i);
        vm.Run();
        if (c.ok) {
            EXPECT_TRUE(vm.alerts().empty());
            EXPECT_EQ(vm.sp(), limit + c.room - uint32_t(c.n));
            // The block keeps its byte order, with its first byte at the new SP.
            EXPECT_EQ(std::memcmp(vm.m().base + vm.sp(), vm.m().base + 2100, size_t(c.n)), 0);
        } else {
            // Stops here if the count is wrong, because the next check indexes the first alert.
            ASSERT_EQ(vm.alerts().size(), 1u);
            EXPECT_EQ(vm.alerts()[0], overflow);
            EXPECT_EQ(vm.host().msg.exitState & 1, 1u);
            // A refused push must leave SP where it was.
            EXPECT_EQ(vm.sp(), limit + c.room);
        }
    }
    {
        SCOPED_TRACE("PUSHB with EMOD 5 takes the count from the extension word itself");
        VmProgram p;
        // The 12 is the count itself. Were it followed as an address, SP would drop by whatever is
        // stored there.
        p.Two(kOpPUSHB, kDword, 5, {.ra = 1}, {12, 2100});
        p.Halt();
        VmMachine vm(p);
        const uint32_t sp0 = vm.sp();
        vm.Run();
        EXPECT_EQ(vm.sp(), sp0 - 12);
    }
    // PEEKB copies from the stack at SP into the block without popping, and may read up to
    // StackTop but not beyond it.
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra ? "PEEKB one past StackTop" : "PEEKB up to StackTop");
        VmProgram p;
        p.Two(kOpPEEKB, kWord, 21, {}, {2048, 2100});
        p.Halt();
        VmMachine vm(p);
        const uint32_t top = CbU32(vm.m(), cb::kStackTop);
        // Exactly 40 bytes remain below StackTop, so a count of 40 ends on the boundary and 41
        // crosses it.
        const uint32_t sp = top - 40;
        SetCbU32(vm.m(), cb::kSP, sp);
        for (int i = 0; i < 40; ++i) vm.m().base[sp + i] = uint8_t(0xA0 + i);
        vm.SetU32(2048, 40 + extra);
        vm.Run();
        if (!extra) {
            EXPECT_TRUE(vm.alerts().empty());
            EXPECT_EQ(std::memcmp(vm.m().base + 2100, vm.m().base + sp, 40), 0);
            EXPECT_EQ(vm.sp(), sp);
        } else {
            ASSERT_EQ(vm.alerts().size(), 1u);
            // Reading past the top gives the same message as running out of room, again with the
            // address of the first instruction.
            EXPECT_EQ(vm.alerts()[0], overflow);
        }
    }
}

}  // namespace
}  // namespace velm
