// The one description of the machine's instruction encoding: classes, operand forms, opcodes, conditions.
// The interpreter (vm/interp*.cpp), the assembler gxasm and the disassembler gxdis all decode and
// encode through this header, so they cannot disagree. Everything here is constexpr and pure.
//
// Layout summary (a word is 32 bits, little-endian in memory; extension words follow it):
//   bits 0-4  EMOD: selects the class (ClassOfEmod) and, for two-operand words, the operand form.
//   Two-operand word:  RA bits 5-8 (or q4 of EMOD 23/29), size bits 9-10, opcode bits 11-15,
//                      bits 16-31 = d16, or RB in 16-19, or q4 of EMOD 1/30 in 16-19.
//   Test-and-branch (EMOD 0/8/16/24): form bits 3-4, size 5-6, condition 7-9, target/4 in 10-31.
//   EMOD 12 / EMOD 20: decoded on the low 10 bits (KindOfLow10), see the tables below.
//   Unary word: form bits 0-7 (108/172/212/236), size 8-9, unary opcode 10-14, bits 16-31 reg/d16.
// API is stable: add, never change meanings.
#pragma once
#include <cstdint>
#include <string_view>

namespace velm::isa {

// ---------------------------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------------------------
enum SizeCode : uint8_t { kByte = 0, kWord = 1, kDword = 2, kQword = 3 };  // FLOAT = 2, DOUBLE = 3
constexpr unsigned SizeBytes(unsigned size) { return 1u << (size & 3); }
constexpr std::string_view SizeName(unsigned size) {
    constexpr std::string_view n[4] = {"BYTE", "WORD", "DWORD", "QWORD"};
    return n[size & 3];
}
constexpr std::string_view FloatSizeName(unsigned size) {  // "" for the illegal float sizes 0, 1
    constexpr std::string_view n[4] = {"", "", "FLOAT", "DOUBLE"};
    return n[size & 3];
}

// ---------------------------------------------------------------------------------------------
// Instruction classes, chosen by EMOD (bits 0-4)
// ---------------------------------------------------------------------------------------------
enum class Class : uint8_t {
    kTestBranch,  // EMOD 0, 8, 16, 24 (bits 0-2 = 0)
    kIllegal,     // EMOD 4
    kEmod12,      // jumps and unary operations on memory
    kEmod20,      // control, stack, system, unary on a register
    kNop,         // EMOD 31
    kTwoOp,       // every other EMOD
};
constexpr Class ClassOfEmod(unsigned emod) {
    emod &= 31;
    if ((emod & 7) == 0) return Class::kTestBranch;
    if (emod == 4) return Class::kIllegal;
    if (emod == 12) return Class::kEmod12;
    if (emod == 20) return Class::kEmod20;
    if (emod == 31) return Class::kNop;
    return Class::kTwoOp;
}

// ---------------------------------------------------------------------------------------------
// Operand places (for two-operand EMOD forms and unary forms)
// ---------------------------------------------------------------------------------------------
enum class Place : uint8_t {
    kNone,
    kReg,      // Rn: operand address 8 + 8n
    kAbs,      // [a]        a = extension word
    kAbsIdx,   // [a + Rn]   a = extension word, Rn's low 32 bits added
    kFpD16,    // [FP + d16] d16 = bits 16-31 signed
    kFpExt,    // [FP + a]   a = extension word
    kQ4,       // 4-bit signed immediate in the word (written to ImmScratch, address 256)
    kImm,      // immediate in extension words: 1 word for size 0-2, 2 words (low first) for size 3
};
// Where an operand's register number (or q4) sits in the instruction word.
enum class Field : uint8_t {
    kNone,
    kRA,      // bits 5-8
    kRB,      // bits 16-19
    kWide16,  // bits 16-31 (unary-on-register form 212: register number not limited to 0..15)
};
struct Operand {
    Place place = Place::kNone;
    Field field = Field::kNone;  // the register (kReg, kAbsIdx) or the q4 (kQ4)
};
// Extension words an operand place needs.
constexpr unsigned PlaceExtWords(Place p, unsigned size) {
    switch (p) {
        case Place::kAbs: case Place::kAbsIdx: case Place::kFpExt: return 1;
        case Place::kImm: return (size & 3) == 3 ? 2 : 1;
        default: return 0;
    }
}
constexpr std::string_view PlaceName(Place p) {
    switch (p) {
        case Place::kReg: return "Rn";
        case Place::kAbs: return "[a]";
        case Place::kAbsIdx: return "[a+Rn]";
        case Place::kFpD16: return "[FP+d16]";
        case Place::kFpExt: return "[FP+a]";
        case Place::kQ4: return "q4";
        case Place::kImm: return "imm";
        default: return "";
    }
}

// ---------------------------------------------------------------------------------------------
// Two-operand EMOD forms. A = destination (and first source), B = source.
// Extension words appear in the order: A's word, then B's word(s).
// ---------------------------------------------------------------------------------------------
struct TwoOpForm {
    uint8_t emod;
    Operand a, b;
    bool valid;
};
namespace detail {
constexpr Operand R(Field f) { return {Place::kReg, f}; }
constexpr Operand AbsI(Field f) { return {Place::kAbsIdx, f}; }
constexpr Operand Q(Field f) { return {Place::kQ4, f}; }
constexpr Operand kA{Place::kAbs, Field::kNone};
constexpr Operand kD{Place::kFpD16, Field::kNone};
constexpr Operand kX{Place::kFpExt, Field::kNone};
constexpr Operand kI{Place::kImm, Field::kNone};
constexpr TwoOpForm F(uint8_t e, Operand a, Operand b) { return {e, a, b, true}; }
}  // namespace detail

// Indexed by EMOD 0..31; .valid is false for EMODs that are not two-operand forms.
constexpr TwoOpForm kTwoOpForms[32] = {
    {0, {}, {}, false},
    detail::F(1, detail::AbsI(Field::kRA), detail::Q(Field::kRB)),   // [a+RA], q4(16-19)
    detail::F(2, detail::AbsI(Field::kRA), detail::R(Field::kRB)),   // [a+RA], RB
    detail::F(3, detail::kA, detail::kD),                            // [a], [FP+d16]
    {4, {}, {}, false},
    detail::F(5, detail::kA, detail::AbsI(Field::kRA)),              // [a1], [a2+RA]
    detail::F(6, detail::AbsI(Field::kRA), detail::kA),              // [a1+RA], [a2]
    detail::F(7, detail::kD, detail::kI),                            // [FP+d16], imm
    {8, {}, {}, false},
    detail::F(9, detail::AbsI(Field::kRA), detail::kD),              // [a+RA], [FP+d16]
    detail::F(10, detail::AbsI(Field::kRA), detail::AbsI(Field::kRB)),  // [a1+RA], [a2+RB]
    detail::F(11, detail::kD, detail::AbsI(Field::kRA)),             // [FP+d16], [a+RA]
    {12, {}, {}, false},
    detail::F(13, detail::kA, detail::kI),                           // [a1], imm
    detail::F(14, detail::AbsI(Field::kRA), detail::kI),             // [a1+RA], imm
    detail::F(15, detail::kD, detail::kX),                           // [FP+d16], [FP+a]
    {16, {}, {}, false},
    detail::F(17, detail::R(Field::kRA), detail::kD),                // RA, [FP+d16]
    detail::F(18, detail::R(Field::kRA), detail::AbsI(Field::kRB)),  // RA, [a+RB]
    detail::F(19, detail::kD, detail::R(Field::kRA)),                // [FP+d16], RA
    {20, {}, {}, false},
    detail::F(21, detail::kA, detail::kA),                           // [a1], [a2]
    detail::F(22, detail::R(Field::kRA), detail::kI),                // RA, imm
    detail::F(23, detail::kD, detail::Q(Field::kRA)),                // [FP+d16], q4(5-8)
    {24, {}, {}, false},
    detail::F(25, detail::kA, detail::R(Field::kRA)),                // [a], RA
    detail::F(26, detail::R(Field::kRA), detail::kA),                // RA, [a]
    detail::F(27, detail::kD, detail::kA),                           // [FP+d16], [a]
    detail::F(28, detail::R(Field::kRA), detail::R(Field::kRB)),     // RA, RB
    detail::F(29, detail::kA, detail::Q(Field::kRA)),                // [a], q4(5-8)
    detail::F(30, detail::R(Field::kRA), detail::Q(Field::kRB)),     // RA, q4(16-19)
    {31, {}, {}, false},
};
// Total words (instruction word + extension words) of a two-operand instruction; 0 if not one.
constexpr unsigned TwoOpWords(unsigned emod, unsigned size) {
    const TwoOpForm& f = kTwoOpForms[emod & 31];
    return f.valid ? 1 + PlaceExtWords(f.a.place, size) + PlaceExtWords(f.b.place, size) : 0;
}
static_assert(TwoOpWords(1, 0) == 2 && TwoOpWords(5, 0) == 3 && TwoOpWords(7, 3) == 3 &&
              TwoOpWords(13, 0) == 3 && TwoOpWords(13, 3) == 4 && TwoOpWords(14, 3) == 4 &&
              TwoOpWords(15, 0) == 2 && TwoOpWords(17, 0) == 1 && TwoOpWords(22, 0) == 2 &&
              TwoOpWords(22, 3) == 3 && TwoOpWords(23, 0) == 1 && TwoOpWords(29, 0) == 2 &&
              TwoOpWords(30, 0) == 1 && TwoOpWords(28, 3) == 1 && TwoOpWords(10, 0) == 3,
              "instruction word counts");
// The EMOD whose A and B places are (a, b), or -1 when no form has them. Each (A, B) place pair
// occurs at most once, so an assembler can pick the EMOD from the operand syntax alone.
constexpr int FindTwoOpEmod(Place a, Place b) {
    for (unsigned e = 0; e < 32; ++e)
        if (kTwoOpForms[e].valid && kTwoOpForms[e].a.place == a && kTwoOpForms[e].b.place == b)
            return int(e);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Two-operand opcodes (bits 11-15). X(code, NAME, float, setsFlags, illegal)
// ---------------------------------------------------------------------------------------------
#define VELM_ISA_TWO_OPS(X)          \
    X(0, DIVS, false, false, false)  \
    X(1, MODS, false, false, false)  \
    X(2, ASR, false, true, false)    \
    X(3, DIVU, false, false, false)  \
    X(4, MODU, false, false, false)  \
    X(5, LSR, false, true, false)    \
    X(6, ADD, false, false, false)   \
    X(7, SUB, false, true, false)    \
    X(8, CMP, false, true, false)    \
    X(9, MUL, false, false, false)   \
    X(10, BIT, false, true, false)   \
    X(11, LSL, false, true, false)   \
    X(12, AND, false, true, false)   \
    X(13, OR, false, false, false)   \
    X(14, XOR, false, true, false)   \
    X(15, MOV, false, false, false)  \
    X(16, MOVZ, false, false, false) \
    X(17, FADD, true, false, false)  \
    X(18, FSUB, true, true, false)   \
    X(19, FMUL, true, false, false)  \
    X(20, FDIV, true, false, false)  \
    X(21, FCMP, true, true, false)   \
    X(22, LEA, false, false, false)  \
    X(23, BMOVE, false, false, false) \
    X(24, ILL24, false, false, true) \
    X(25, ILL25, false, false, true) \
    X(26, ILL26, false, false, true) \
    X(27, ILL27, false, false, true) \
    X(28, ILL28, false, false, true) \
    X(29, ILL29, false, false, true) \
    X(30, PUSHB, false, false, false) \
    X(31, PEEKB, false, false, false)

enum TwoOp : uint8_t {
#define VELM_X(code, name, fl, sf, ill) kOp##name = code,
    VELM_ISA_TWO_OPS(VELM_X)
#undef VELM_X
};
struct OpInfo {
    std::string_view name;  // mnemonic ("" for illegal codes)
    bool isFloat;           // size codes 0/1 give the non-fatal float size report
    bool setsFlags;
    bool illegal;
};
constexpr OpInfo kTwoOpInfo[32] = {
#define VELM_X(code, name, fl, sf, ill) {ill ? std::string_view{} : std::string_view{#name}, fl, sf, ill},
    VELM_ISA_TWO_OPS(VELM_X)
#undef VELM_X
};
// Opcode for a mnemonic, or -1.
constexpr int FindTwoOp(std::string_view name) {
    for (unsigned i = 0; i < 32; ++i)
        if (!kTwoOpInfo[i].illegal && kTwoOpInfo[i].name == name) return int(i);
    return -1;
}
// EMOD 5 with PUSHB: the byte count is extension word a1 itself, not memory at a1.
constexpr bool PushbLiteralCount(unsigned emod, unsigned op) { return emod == 5 && op == kOpPUSHB; }

// ---------------------------------------------------------------------------------------------
// Unary opcodes (bits 10-14 of a unary word). X(code, NAME, float, setsFlags, illegal)
// "float" here means the FLOAT/DOUBLE size rule applies (only FNEG); the conversions 10-17 use
// the size code only as their own definitions say.
// ---------------------------------------------------------------------------------------------
#define VELM_ISA_UNARY_OPS(X)         \
    X(0, FNEG, true, false, false)    \
    X(1, NEG, false, false, false)    \
    X(2, NOT, false, true, false)     \
    X(3, TST, false, true, false)     \
    X(4, PUSH, false, false, false)   \
    X(5, POP, false, false, false)    \
    X(6, PEA, false, false, false)    \
    X(7, UILL7, false, false, true)   \
    X(8, ZEXT, false, false, false)   \
    X(9, SEXT, false, false, false)   \
    X(10, UTOF, false, false, false)  \
    X(11, ITOF, false, false, false)  \
    X(12, UTOD, false, false, false)  \
    X(13, ITOD, false, false, false)  \
    X(14, FTOI, false, false, false)  \
    X(15, DTOI, false, false, false)  \
    X(16, FTOD, false, false, false)  \
    X(17, DTOF, false, false, false)  \
    X(18, UILL18, false, false, true) \
    X(19, UILL19, false, false, true) \
    X(20, UILL20, false, false, true) \
    X(21, UILL21, false, false, true) \
    X(22, UILL22, false, false, true) \
    X(23, UILL23, false, false, true) \
    X(24, UILL24, false, false, true) \
    X(25, UILL25, false, false, true) \
    X(26, UILL26, false, false, true) \
    X(27, UILL27, false, false, true) \
    X(28, UILL28, false, false, true) \
    X(29, UILL29, false, false, true) \
    X(30, UILL30, false, false, true) \
    X(31, UILL31, false, false, true)

enum UnaryOp : uint8_t {
#define VELM_X(code, name, fl, sf, ill) kUn##name = code,
    VELM_ISA_UNARY_OPS(VELM_X)
#undef VELM_X
};
constexpr OpInfo kUnaryInfo[32] = {
#define VELM_X(code, name, fl, sf, ill) {ill ? std::string_view{} : std::string_view{#name}, fl, sf, ill},
    VELM_ISA_UNARY_OPS(VELM_X)
#undef VELM_X
};
constexpr int FindUnaryOp(std::string_view name) {
    for (unsigned i = 0; i < 32; ++i)
        if (!kUnaryInfo[i].illegal && kUnaryInfo[i].name == name) return int(i);
    return -1;
}

// Unary operand forms (low 8 bits of the word; bits 8-9 are the size).
enum UnaryForm : uint8_t {
    kUnAbsIdx = 108,  // EMOD 12 class: [a + Rn], n = bits 16-19; 2 words
    kUnFpD16 = 172,   // EMOD 12 class: [FP + d16]; 1 word
    kUnReg = 212,     // EMOD 20 class: register number = bits 16-31 (not limited to 0..15); 1 word
    kUnAbs = 236,     // EMOD 12 class: [a]; 2 words (bits 16-31 ignored)
};
constexpr Operand UnaryOperand(unsigned form) {
    switch (form & 255) {
        case kUnAbsIdx: return {Place::kAbsIdx, Field::kRB};
        case kUnFpD16: return {Place::kFpD16, Field::kNone};
        case kUnReg: return {Place::kReg, Field::kWide16};
        case kUnAbs: return {Place::kAbs, Field::kNone};
        default: return {};
    }
}
constexpr unsigned UnaryWords(unsigned form) { return 1 + PlaceExtWords(UnaryOperand(form).place, 0); }

// ---------------------------------------------------------------------------------------------
// Condition codes (bits 7-9 of TB and Bcc), evaluated on Flags (1 low bit, 2 zero, 4 negative)
// ---------------------------------------------------------------------------------------------
enum Cond : uint8_t { kEQ = 0, kNE = 1, kPL = 2, kGT = 3, kLE = 4, kMI = 5, kEVEN = 6, kODD = 7 };
constexpr std::string_view CondName(unsigned c) {
    constexpr std::string_view n[8] = {"EQ", "NE", "PL", "GT", "LE", "MI", "EVEN", "ODD"};
    return n[c & 7];
}
constexpr int FindCond(std::string_view name) {
    for (unsigned i = 0; i < 8; ++i)
        if (CondName(i) == name) return int(i);
    return -1;
}
constexpr bool CondHolds(unsigned c, unsigned flags) {
    const bool z = flags & 2, n = flags & 4, o = flags & 1;
    switch (c & 7) {
        case kEQ: return z;
        case kNE: return !z;
        case kPL: return !n;
        case kGT: return !n && !z;
        case kLE: return n || z;
        case kMI: return n;
        case kEVEN: return !o;
        default: return o;
    }
}

// Test-and-branch operand forms (bits 3-4), w = the extension word.
enum TbForm : uint8_t {
    kTbReg = 0,       // register number w: operand address 8 + 8w (w not limited to 0..15)
    kTbAbs = 1,       // [w]
    kTbRegInd = 2,    // memory at the low 32 bits of register number w
    kTbFp = 3,        // [FP + w]
};
constexpr std::string_view TbFormName(unsigned f) {
    constexpr std::string_view n[4] = {"Rw", "[w]", "[Rw]", "[FP+w]"};
    return n[f & 3];
}

// ---------------------------------------------------------------------------------------------
// Instruction kinds: what one word is, after the class-specific decoding
// ---------------------------------------------------------------------------------------------
#define VELM_ISA_KINDS(X)                                                          \
    X(Illegal, "")          /* EMOD 4, two-op 24-29, unary 7 and 18-31 */          \
    X(Nop, "NOP")           /* EMOD 31; EMOD 12: 300/556/812; EMOD 20: 404/660 */   \
    X(TwoOp, "")            /* name = kTwoOpInfo[op].name */                        \
    X(Unary, "")            /* name = kUnaryInfo[op].name */                        \
    X(TestBranch, "TB")     /* "TB" + CondName */                                   \
    X(Branch, "B")          /* Bcc: "B" + CondName; EMOD 20: 52 + 128c */           \
    X(Jmp, "JMP")           /* EMOD 12: 44 */                                       \
    X(Jmpt, "JMPT")         /* EMOD 12: bit 5 clear */                              \
    X(Dlog, "DLOG")         /* 20 */                                                \
    X(Jsr, "JSR")           /* 84, 2 words */                                       \
    X(PushW, "PUSHW")       /* 116, 372; 2 words */                                 \
    X(WaitPaint, "WAITPAINT") /* 148 */                                             \
    X(PushWS, "PUSHWS")     /* 244, 500 */                                          \
    X(Sys, "SYS")           /* 276 */                                               \
    X(Enter, "ENTER")       /* 340 */                                               \
    X(Halt, "HALT")         /* 532 */                                               \
    X(Ret, "RET")           /* 596 */                                               \
    X(PushD, "PUSHD")       /* 628, 2 words */                                      \
    X(PushDS, "PUSHDS")     /* 756 */                                               \
    X(Yield, "YIELD")       /* 788 */                                               \
    X(Jsrr, "JSRR")         /* 852 */                                               \
    X(PushQ, "PUSHQ")       /* 884, 3 words */                                      \
    X(Resume, "RESUME")     /* 916 */                                               \
    X(PushQS, "PUSHQS")     /* 1012 */

enum class Kind : uint8_t {
#define VELM_X(k, s) k,
    VELM_ISA_KINDS(VELM_X)
#undef VELM_X
};
constexpr unsigned kKindCount = 0
#define VELM_X(k, s) +1
    VELM_ISA_KINDS(VELM_X)
#undef VELM_X
    ;
constexpr std::string_view KindName(Kind k) {
    constexpr std::string_view n[] = {
#define VELM_X(k, s) s,
        VELM_ISA_KINDS(VELM_X)
#undef VELM_X
    };
    return n[unsigned(k)];
}

// Kind chosen by the low 10 bits alone (the 1024-entry first dispatch). Two-operand and unary
// words may still be illegal by their opcode; Decode() folds that in.
constexpr Kind KindOfLow10(unsigned low10) {
    low10 &= 1023;
    switch (ClassOfEmod(low10)) {
        case Class::kTestBranch: return Kind::TestBranch;
        case Class::kIllegal: return Kind::Illegal;
        case Class::kNop: return Kind::Nop;
        case Class::kTwoOp: return Kind::TwoOp;
        case Class::kEmod12: {
            if (!(low10 & 32)) return Kind::Jmpt;
            const unsigned low8 = low10 & 255;
            if (low8 == 44) return low10 == 44 ? Kind::Jmp : Kind::Nop;  // 300, 556, 812 = NOP
            return Kind::Unary;                                          // 108, 172, 236 (+256s)
        }
        case Class::kEmod20: {
            if ((low10 & 0x7F) == 52) return Kind::Branch;  // 52 + 128c
            if ((low10 & 255) == 212) return Kind::Unary;  // 212, 468, 724, 980
            switch (low10) {
                case 116: case 372: return Kind::PushW;
                case 244: case 500: return Kind::PushWS;
                case 20: return Kind::Dlog;
                case 84: return Kind::Jsr;
                case 148: return Kind::WaitPaint;
                case 276: return Kind::Sys;
                case 340: return Kind::Enter;
                case 404: case 660: return Kind::Nop;
                case 532: return Kind::Halt;
                case 596: return Kind::Ret;
                case 628: return Kind::PushD;
                case 756: return Kind::PushDS;
                case 788: return Kind::Yield;
                case 852: return Kind::Jsrr;
                case 884: return Kind::PushQ;
                case 916: return Kind::Resume;
                case 1012: return Kind::PushQS;
                default: return Kind::Illegal;  // not reached: every EMOD 20 code is assigned
            }
        }
    }
    return Kind::Illegal;
}

// ---------------------------------------------------------------------------------------------
// Field extraction from an instruction word
// ---------------------------------------------------------------------------------------------
constexpr unsigned Emod(uint32_t w) { return w & 31; }
constexpr unsigned Low10(uint32_t w) { return w & 1023; }
constexpr int32_t SignExtend4(uint32_t v) { return int32_t((v & 15) ^ 8) - 8; }
// Two-operand words
constexpr unsigned FieldRA(uint32_t w) { return (w >> 5) & 15; }
constexpr unsigned FieldRB(uint32_t w) { return (w >> 16) & 15; }
constexpr unsigned TwoOpSize(uint32_t w) { return (w >> 9) & 3; }
constexpr unsigned TwoOpCode(uint32_t w) { return (w >> 11) & 31; }
constexpr unsigned TwoOpDispatch7(uint32_t w) { return (w >> 9) & 127; }  // size | opcode << 2
constexpr int32_t FieldD16(uint32_t w) { return int16_t(uint16_t(w >> 16)); }
constexpr uint32_t FieldHi16(uint32_t w) { return w >> 16; }
// The q4 of an operand whose Field is kRA (bits 5-8) or kRB (bits 16-19).
constexpr int32_t FieldQ4(uint32_t w, Field f) { return SignExtend4(f == Field::kRA ? w >> 5 : w >> 16); }
// The register number in an operand's Field.
constexpr unsigned FieldReg(uint32_t w, Field f) {
    return f == Field::kRA ? FieldRA(w) : f == Field::kRB ? FieldRB(w) : f == Field::kWide16 ? (w >> 16) : 0;
}
// What a q4 leaves in ImmScratch: its sign-extended 32-bit value; sizes 0-2 write
// only the low 4 bytes, size 3 writes all 8 (so q4 -1 is 0x00000000FFFFFFFF for a QWORD).
constexpr uint64_t Q4ScratchValue(int32_t q4) { return uint64_t(uint32_t(q4)); }
// Test-and-branch words
constexpr unsigned TbFormOf(uint32_t w) { return (w >> 3) & 3; }
constexpr unsigned TbSize(uint32_t w) { return (w >> 5) & 3; }
constexpr unsigned CondOf(uint32_t w) { return (w >> 7) & 7; }  // TB and Bcc
// Targets in bits 10-31 (TB, Bcc, JMP) and the JMPT offset: multiples of 4, below 2^24.
constexpr uint32_t Target(uint32_t w) { return (w >> 10) << 2; }
// Unary words
constexpr unsigned UnaryFormOf(uint32_t w) { return w & 255; }
constexpr unsigned UnarySize(uint32_t w) { return (w >> 8) & 3; }
constexpr unsigned UnaryCode(uint32_t w) { return (w >> 10) & 31; }
constexpr unsigned UnaryDispatch7(uint32_t w) { return (w >> 8) & 127; }  // size | opcode << 2
// EMOD 12 / 20 fields
constexpr unsigned JmptReg(uint32_t w) { return (w >> 6) & 15; }
constexpr unsigned JsrArgBytes(uint32_t w) { return w >> 16; }  // JSR and JSRR
constexpr unsigned JsrrReg(uint32_t w) { return (w >> 12) & 15; }
constexpr unsigned EnterRegs(uint32_t w) { return (w >> 10) & 15; }  // ENTER and RET
constexpr uint32_t EnterLocals(uint32_t w) { return w >> 14; }
constexpr uint32_t PushWSValue(uint32_t w) { return (w >> 10) & 0xFFFF; }
constexpr int32_t PushDSValue(uint32_t w) { return int32_t(w) >> 10; }  // PUSHDS and PUSHQS

// ---------------------------------------------------------------------------------------------
// Full decode of one word (extension words not needed)
// ---------------------------------------------------------------------------------------------
struct Decoded {
    Kind kind = Kind::Illegal;
    uint8_t words = 1;   // instruction word + extension words (1..4)
    uint8_t size = 0;    // TwoOp, Unary, TestBranch
    uint8_t op = 0;      // TwoOp: two-operand opcode; Unary: unary opcode
    uint8_t emod = 0;    // bits 0-4
    uint8_t form = 0;    // Unary: UnaryForm; TestBranch: TbForm
    uint8_t cond = 0;    // TestBranch, Branch
    bool floatSizeError = false;  // FP opcode with size 0/1: report, do nothing, continue
};
constexpr Decoded Decode(uint32_t w) {
    Decoded d;
    d.kind = KindOfLow10(w);
    d.emod = uint8_t(Emod(w));
    switch (d.kind) {
        case Kind::TwoOp:
            d.size = uint8_t(TwoOpSize(w));
            d.op = uint8_t(TwoOpCode(w));
            if (kTwoOpInfo[d.op].illegal) { d.kind = Kind::Illegal; return d; }
            d.words = uint8_t(TwoOpWords(d.emod, d.size));
            d.floatSizeError = kTwoOpInfo[d.op].isFloat && d.size < 2;
            return d;
        case Kind::Unary:
            d.size = uint8_t(UnarySize(w));
            d.op = uint8_t(UnaryCode(w));
            d.form = uint8_t(UnaryFormOf(w));
            if (kUnaryInfo[d.op].illegal) { d.kind = Kind::Illegal; return d; }
            d.words = uint8_t(UnaryWords(d.form));
            d.floatSizeError = kUnaryInfo[d.op].isFloat && d.size < 2;
            return d;
        case Kind::TestBranch:
            d.size = uint8_t(TbSize(w));
            d.form = uint8_t(TbFormOf(w));
            d.cond = uint8_t(CondOf(w));
            d.words = 2;
            return d;
        case Kind::Branch:
            d.cond = uint8_t(CondOf(w));
            return d;
        case Kind::Jsr: case Kind::PushW: case Kind::PushD: d.words = 2; return d;
        case Kind::PushQ: d.words = 3; return d;
        default: return d;
    }
}
constexpr bool IsLegal(uint32_t w) { return Decode(w).kind != Kind::Illegal; }

// ---------------------------------------------------------------------------------------------
// Encoders. Each returns the instruction word only; the caller appends the extension words in
// the order A's word, then B's word(s) (immediates of size 3: low word first). Arguments are
// masked to their fields; use the Fits* checks first when the values come from a user.
// ---------------------------------------------------------------------------------------------
constexpr bool FitsTarget(uint32_t t) { return (t & 3) == 0 && t < (1u << 24); }
constexpr bool FitsQ4(int64_t v) { return v >= -8 && v <= 7; }
constexpr bool FitsD16(int64_t v) { return v >= -32768 && v <= 32767; }
constexpr bool FitsS22(int64_t v) { return v >= -(1 << 21) && v < (1 << 21); }  // PUSHDS/PUSHQS
constexpr bool FitsEnterLocals(uint32_t l) { return l < (1u << 18); }
constexpr uint32_t TargetBits(uint32_t target) { return (target >> 2) << 10; }

// The variable fields of a two-operand word; which are used depends on the EMOD form:
//   ra: the register of a Field::kRA operand;  rb: the register of a Field::kRB operand;
//   q4: a kQ4 operand (placed in bits 5-8 or 16-19 as the form says);  d16: a kFpD16 operand.
struct TwoOpFields {
    unsigned ra = 0, rb = 0;
    int32_t q4 = 0;
    int32_t d16 = 0;
};
constexpr uint32_t EncodeTwoOp(unsigned op, unsigned size, unsigned emod, TwoOpFields f) {
    const TwoOpForm& form = kTwoOpForms[emod & 31];
    uint32_t w = (emod & 31) | ((size & 3) << 9) | ((op & 31) << 11);
    for (const Operand& o : {form.a, form.b}) {
        uint32_t v = 0;
        if (o.place == Place::kQ4) v = uint32_t(f.q4) & 15;
        else if (o.place == Place::kReg || o.place == Place::kAbsIdx) v = (o.field == Field::kRA ? f.ra : f.rb) & 15;
        if (o.field == Field::kRA) w |= v << 5;
        else if (o.field == Field::kRB) w |= v << 16;
        if (o.place == Place::kFpD16) w |= (uint32_t(f.d16) & 0xFFFF) << 16;
    }
    return w;
}
// Unary: `regOrD16` is the register number (kUnAbsIdx: 0..15, kUnReg: 0..65535) or d16 (kUnFpD16).
constexpr uint32_t EncodeUnary(unsigned op, unsigned size, UnaryForm form, int32_t regOrD16 = 0) {
    uint32_t hi = form == kUnAbsIdx ? (uint32_t(regOrD16) & 15) : form == kUnAbs ? 0 : (uint32_t(regOrD16) & 0xFFFF);
    return uint32_t(form) | ((size & 3) << 8) | ((op & 31) << 10) | (hi << 16);
}
// TB: followed by one extension word w (see TbForm).
constexpr uint32_t EncodeTB(unsigned cond, unsigned size, TbForm form, uint32_t target) {
    return ((form & 3u) << 3) | ((size & 3) << 5) | ((cond & 7) << 7) | TargetBits(target);
}
constexpr uint32_t EncodeBranch(unsigned cond, uint32_t target) { return 52 | ((cond & 7) << 7) | TargetBits(target); }
constexpr uint32_t EncodeJmp(uint32_t target) { return 44 | TargetBits(target); }
constexpr uint32_t EncodeJmpt(unsigned reg, uint32_t offset) { return 12 | ((reg & 15) << 6) | TargetBits(offset); }
constexpr uint32_t EncodeJsr(uint32_t argBytes) { return 84 | (argBytes << 16); }  // + target word
constexpr uint32_t EncodeJsrr(unsigned reg, uint32_t argBytes) { return 852 | ((reg & 15) << 12) | (argBytes << 16); }
constexpr uint32_t EncodeEnter(unsigned nregs, uint32_t locals) { return 340 | ((nregs & 15) << 10) | (locals << 14); }
constexpr uint32_t EncodeRet(unsigned nregs) { return 596 | ((nregs & 15) << 10); }
constexpr uint32_t EncodePushWS(uint32_t v16) { return 244 | ((v16 & 0xFFFF) << 10); }
constexpr uint32_t EncodePushDS(int32_t v) { return 756 | (uint32_t(v) << 10); }
constexpr uint32_t EncodePushQS(int32_t v) { return 1012 | (uint32_t(v) << 10); }
constexpr uint32_t kWordDlog = 20, kWordWaitPaint = 148, kWordSys = 276, kWordHalt = 532, kWordYield = 788,
                   kWordResume = 916, kWordNop = 31;
constexpr uint32_t kWordPushW = 116;   // + one word (low 16 bits pushed)
constexpr uint32_t kWordPushD = 628;   // + one word
constexpr uint32_t kWordPushQ = 884;   // + two words, low first
// The canonical word of an operand-less kind (Dlog, WaitPaint, Sys, Halt, Yield, Resume, Nop,
// PushW, PushD, PushQ); 0xFFFFFFFF for kinds that carry fields.
constexpr uint32_t EncodeSimple(Kind k) {
    switch (k) {
        case Kind::Dlog: return kWordDlog;
        case Kind::WaitPaint: return kWordWaitPaint;
        case Kind::Sys: return kWordSys;
        case Kind::Halt: return kWordHalt;
        case Kind::Yield: return kWordYield;
        case Kind::Resume: return kWordResume;
        case Kind::Nop: return kWordNop;
        case Kind::PushW: return kWordPushW;
        case Kind::PushD: return kWordPushD;
        case Kind::PushQ: return kWordPushQ;
        default: return 0xFFFFFFFFu;
    }
}

// Self-checks of the tables against the encoding rules.
static_assert(KindOfLow10(1023) == Kind::Nop && KindOfLow10(300) == Kind::Nop && KindOfLow10(404) == Kind::Nop &&
              KindOfLow10(556) == Kind::Nop && KindOfLow10(660) == Kind::Nop && KindOfLow10(812) == Kind::Nop);
static_assert(KindOfLow10(4) == Kind::Illegal && KindOfLow10(44) == Kind::Jmp && KindOfLow10(972) == Kind::Jmpt);
static_assert(KindOfLow10(876) == Kind::Unary && KindOfLow10(980) == Kind::Unary && KindOfLow10(500) == Kind::PushWS);
static_assert(KindOfLow10(52 + 128 * 7) == Kind::Branch && KindOfLow10(1012) == Kind::PushQS);
static_assert(Decode(EncodeTwoOp(kOpADD, kQword, 30, {.ra = 3, .q4 = -1})).words == 1);
static_assert(FieldQ4(EncodeTwoOp(kOpADD, kQword, 30, {.ra = 3, .q4 = -1}), Field::kRB) == -1);
static_assert(FieldQ4(EncodeTwoOp(kOpADD, kQword, 29, {.q4 = -8}), Field::kRA) == -8);
static_assert(FieldD16(EncodeTwoOp(kOpMOV, kDword, 17, {.ra = 1, .d16 = -4})) == -4);
static_assert(FindTwoOpEmod(Place::kReg, Place::kReg) == 28 && FindTwoOpEmod(Place::kFpD16, Place::kQ4) == 23);
static_assert(Decode(EncodeUnary(kUnTST, kDword, kUnAbsIdx, 3)).words == 2);
static_assert(Decode(0x0000001Cu | (24u << 11)).kind == Kind::Illegal);  // two-op opcode 24
namespace detail {
constexpr bool OnlyEmod4Illegal() {  // by the low 10 bits, only EMOD 4 is illegal
    for (unsigned i = 0; i < 1024; ++i)
        if ((KindOfLow10(i) == Kind::Illegal) != ((i & 31) == 4)) return false;
    return true;
}
}  // namespace detail
static_assert(detail::OnlyEmod4Illegal());
static_assert(KindOfLow10(116) == Kind::PushW && KindOfLow10(372) == Kind::PushW && KindOfLow10(628) == Kind::PushD &&
              KindOfLow10(884) == Kind::PushQ && KindOfLow10(756) == Kind::PushDS && KindOfLow10(244) == Kind::PushWS);
static_assert(PushDSValue(EncodePushDS(-5)) == -5 && Target(EncodeJmp(0x1234)) == 0x1234);

}  // namespace velm::isa
