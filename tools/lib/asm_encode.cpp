// gxasm's instruction encoding: maps each instruction's operand syntax onto the forms of
// vm/isa.h. Pass 1 picks the form and length; pass 2 fills the fields and emits the words.
#include <cstdio>

#include "asm_program.h"
#include "isa_canonical.h"

namespace velm::gxasm::detail {

// ---- Instructions -----------------------------------------------------------------------
// "! bits": bits XORed into the instruction word, allowed only where the machine ignores
// them (the word must still decode to the same instruction). gxdis writes them for words
// that carry such bits, so that every word it reads assembles back unchanged.
void Assembler::EmitWords(Stmt& s, std::vector<uint32_t> w) {
    // Pass 1 laid out the addresses from s.length, so a different word count here would shift what
    // follows against its labels. A JSR, for instance, reserved 8 bytes and must arrive with
    // exactly two words.
    if (w.size() * 4 != s.length) {
        Error(s, "internal error: the instruction changed length between passes");
        return;
    }
    // The extra bits touch only the first word; addresses and immediates in the following words
    // stay as encoded. The check demands that the changed word reduces to exactly the word just
    // built, so a bit that alters a field or the opcode is refused.
    if (s.extra) {
        uint32_t bits;
        if (!Word32(s.extra, "! bits", bits)) return;
        if (Canonical(w[0] ^ bits) != w[0]) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "! 0x%X changes bits this instruction uses (only bits the machine ignores "
                          "may be set)",
                          bits);
            Bad(buf);
            return;
        }
        w[0] ^= bits;
    }
    Put(s, 0, w.data(), w.size() * 4);
}

// Immediates and strings yield kNone, as neither can be a destination. TwoOperand reports both
// itself, except for PUSHB's literal count, for which it replaces the result with kAbs.
Place Assembler::PlaceOfA(const Opnd& o) {
    switch (o.k) {
        case OK::Reg:
            return Place::kReg;
        case OK::Abs:
            return Place::kAbs;
        case OK::Idx:
            return Place::kAbsIdx;
        case OK::Fp:
            return Place::kFpD16;
        default:
            return Place::kNone;
    }
}

// The instruction word has one d16 field. When the destination is already [FP + d16], a
// frame-relative source gets an extension word instead: with [FP + 8], [FP + 12] the 8 goes into
// d16 and the 12 into a word of its own. q4 matters only for an immediate.
Place Assembler::PlaceOfB(const Opnd& o, Place a, bool q4) {
    switch (o.k) {
        case OK::Reg:
            return Place::kReg;
        case OK::Abs:
            return Place::kAbs;
        case OK::Idx:
            return Place::kAbsIdx;
        case OK::Fp:
            return a == Place::kFpD16 ? Place::kFpExt : Place::kFpD16;
        case OK::Imm:
            return q4 ? Place::kQ4 : Place::kImm;
        default:
            return Place::kNone;
    }
}

// On failure r is left unwritten, so a caller must test the result before it uses the register
// number.
bool Assembler::Reg4(const Opnd& o, unsigned& r) {
    if (o.reg > 15)
        return Bad("register R" + std::to_string(o.reg) +
                   " cannot be used here (this field holds R0..R15)"),
               false;
    r = unsigned(o.reg);
    return true;
}

// A two-operand instruction. `op` is the opcode; the form comes from the operands (or "/N").
void Assembler::TwoOperand(Stmt& s, bool emit, unsigned op) {
    // A negative size means that no suffix was written, and code 2, the 32-bit size, is the
    // default. Code 3 is the 64-bit size, whose immediates take two words.
    const unsigned size = s.size < 0 ? 2 : unsigned(s.size);
    if (s.ops.size() != 2) {
        Error(s, s.name + " takes two operands (destination, source)");
        return;
    }
    const Opnd& A = s.ops[0];
    const Opnd& B = s.ops[1];
    if (A.k == OK::Str || B.k == OK::Str) {
        Error(s, "a string is not an operand of " + s.name);
        return;
    }
    // Worked out in both passes, since the emitting pass needs it again to tell a literal count
    // from an address in the same slot.
    const bool pushbCount = op == isa::kOpPUSHB && A.k == OK::Imm;
    // Pass 1 stores the form in s.choice and the length in s.length. Pass 2 reads the stored form
    // and never chooses again, so a value that becomes known later cannot change the size of the
    // instruction.
    if (!emit) {
        Place a = PlaceOfA(A);
        if (pushbCount) {
            // PUSHB's form [a1], [a2 + Rn] takes the byte count from the word a1 itself.
            if (B.k != OK::Idx) {
                Error(s, "PUSHB with a literal byte count takes its source as [a + Rn]");
                return;
            }
            // Treating the count as an absolute place lets the form lookup below find the [a1],
            // [a2 + Rn] form; the emitting half then writes the count where an address would go.
            a = Place::kAbs;
        } else if (op == isa::kOpPUSHB && A.k == OK::Abs && B.k == OK::Idx) {
            Error(s,
                  "PUSHB [a], [a + Rn] takes the count from the word a itself: write the count as a "
                  "number");
            return;
        } else if (A.k == OK::Imm) {
            Error(s, "the destination of " + s.name + " cannot be an immediate");
            return;
        }
        Place b;
        // A written /N must be bounded before it indexes the form table, and its places must then
        // match the operands exactly; it selects among fitting forms and does not convert
        // operands.
        if (s.force >= 0) {
            if (s.force > 31 || !isa::kTwoOpForms[s.force].valid) {
                Error(s, "/" + std::to_string(s.force) + " is not a two-operand form");
                return;
            }
            const isa::TwoOpForm& f = isa::kTwoOpForms[s.force];
            // For a forced form, the form and not the value decides whether an immediate counts as
            // q4. A value such as 100 therefore passes here and is reported by the range check in
            // pass 2.
            b = PlaceOfB(B, a, f.b.place == Place::kQ4);
            if (f.a.place != a || f.b.place != b) {
                Error(s, "form /" + std::to_string(s.force) + " takes " + Describe(f.a.place) + ", " +
                             Describe(f.b.place) + ", not " + Describe(a) + ", " + Describe(b));
                return;
            }
        } else {
            // Without /N an immediate takes the 4-bit field only if its value is found to fit at
            // this point; otherwise it gets a full immediate, which costs at least one more word.
            b = PlaceOfB(B, a, B.k == OK::Imm && ImmFitsQ4Now(B.e, size));
        }
        int emod = isa::FindTwoOpEmod(a, b);
        if (emod < 0) {
            Error(s, "no form of " + s.name + " takes " + Describe(a) + ", " + Describe(b));
            return;
        }
        s.choice = emod;
        s.length = isa::TwoOpWords(unsigned(emod), size) * 4;
        return;
    }
    const isa::TwoOpForm& f = isa::kTwoOpForms[s.choice];
    isa::TwoOpFields fields;
    // Extension words gather here in operand order, destination first, and follow the instruction
    // word in the output.
    std::vector<uint32_t> ext;
    bool ok = true;
    // A bad register clears ok but does not stop the work, so the other operand is still examined
    // and its errors are reported in the same run.
    auto regInto = [&](const Opnd& o, isa::Field fld) {
        unsigned r = 0;
        if (!Reg4(o, r)) {
            ok = false;
            return;
        }
        (fld == isa::Field::kRA ? fields.ra : fields.rb) = r;
    };
    // Handles one operand by the place its form assigns: small values go into fields of the
    // instruction word, full words onto ext. The zeros pushed after a failure never reach the
    // output, because ok is then false.
    auto operand = [&](const Opnd& o, const isa::Operand& place, bool isA) {
        uint32_t w = 0;
        switch (place.place) {
            case Place::kReg:
                regInto(o, place.field);
                break;
            case Place::kAbsIdx:
                regInto(o, place.field);
                // An operand written [Rn] has no offset expression, so ZeroIfNull supplies the
                // value for the address word that this form still carries.
                if (Word32(ZeroIfNull(o.e), "address", w))
                    ext.push_back(w);
                else
                    ok = false, ext.push_back(0);
                break;
            case Place::kAbs:
                // The count and an address fill the same extension word; the separate call exists
                // so that an error names the byte count and not an address.
                if (isA && pushbCount) {
                    if (Word32(o.e, "PUSHB byte count", w))
                        ext.push_back(w);
                    else
                        ok = false, ext.push_back(0);
                } else if (Word32(o.e, "address", w))
                    ext.push_back(w);
                else
                    ok = false, ext.push_back(0);
                break;
            case Place::kFpD16: {
                int64_t d;
                // The field is signed 16 bits. [FP - 8] fits, but [FP + 40000] is an error and not
                // a reason to switch to an extension word, since the form was settled without
                // looking at the offset.
                if (IntIn(Eval(ZeroIfNull(o.e)), -32768, 32767, "frame offset (d16)", d))
                    fields.d16 = int32_t(d);
                else
                    ok = false;
                break;
            }
            case Place::kFpExt:
                if (Word32(ZeroIfNull(o.e), "frame offset", w))
                    ext.push_back(w);
                else
                    ok = false, ext.push_back(0);
                break;
            case Place::kQ4: {
                uint64_t bits;
                int32_t q;
                // The value is first turned into a bit pattern of the operand's size, and the q4
                // fit is judged on that pattern, not on the expression's 64-bit value.
                if (!ImmBits(Eval(o.e), size, bits)) {
                    ok = false;
                    break;
                }
                // This check is needed even though pass 1 tests the fit, because a form forced
                // with /N skips that test.
                if (!BitsFitQ4(bits, size, q)) {
                    Bad("value does not fit the 4-bit immediate (q4: -8..7)");
                    ok = false;
                    break;
                }
                fields.q4 = q;
                break;
            }
            case Place::kImm: {
                // Sizes up to 32 bits take one whole word. A 64-bit immediate takes two, low half
                // first: 0x1122334455667788 is emitted as 0x55667788, then 0x11223344.
                uint64_t bits = 0;
                if (!ImmBits(Eval(o.e), size, bits)) ok = false;
                ext.push_back(uint32_t(bits));
                if (size == 3) ext.push_back(uint32_t(bits >> 32));
                break;
            }
            default:
                break;
        }
    };
    // The order of these two calls fixes the order of the extension words, so the destination must
    // be handled first.
    operand(A, f.a, true);
    operand(B, f.b, false);
    if (!ok) return;
    std::vector<uint32_t> w{isa::EncodeTwoOp(op, size, unsigned(s.choice), fields)};
    w.insert(w.end(), ext.begin(), ext.end());
    EmitWords(s, w);
}

// Except for a pushed immediate, the form and length depend only on the kind of operand, not on
// its value, so pass 1 needs no evaluation here.
void Assembler::Unary(Stmt& s, bool emit, unsigned op) {
    const unsigned size = s.size < 0 ? 2 : unsigned(s.size);
    if (s.ops.size() != 1) {
        Error(s, s.name + " takes one operand");
        return;
    }
    if (s.force >= 0) {
        Error(s, "only two-operand instructions take a /form");
        return;
    }
    const Opnd& o = s.ops[0];
    // PUSH is the one unary instruction that accepts an immediate. For the others an immediate
    // reaches the default case below and is reported.
    if (o.k == OK::Imm && op == isa::kUnPUSH) {
        PushImmediate(s, emit, size);
        return;
    }
    isa::UnaryForm form;
    switch (o.k) {
        case OK::Reg:
            form = isa::kUnReg;
            break;
        case OK::Abs:
            form = isa::kUnAbs;
            break;
        case OK::Idx:
            form = isa::kUnAbsIdx;
            break;
        case OK::Fp:
            form = isa::kUnFpD16;
            break;
        default:
            Error(s, s.name + " takes a register or a memory operand");
            return;
    }
    if (!emit) {
        s.length = isa::UnaryWords(form) * 4;
        return;
    }
    int32_t field = 0;
    std::vector<uint32_t> w;
    uint32_t a = 0;
    // field ends up in the instruction word, as a register number or a frame offset; a holds the
    // address for the forms that have a second word.
    switch (form) {
        case isa::kUnReg:
            // The plain register form has a 16-bit field, so R300 is valid here, while the indexed
            // form below is limited to R0..R15 by Reg4.
            if (o.reg > 0xFFFF) {
                Bad("register R" + std::to_string(o.reg) + " does not fit (R0..R65535)");
                return;
            }
            field = int32_t(o.reg);
            break;
        case isa::kUnAbsIdx: {
            unsigned r;
            if (!Reg4(o, r)) return;
            field = int32_t(r);
            if (!Word32(ZeroIfNull(o.e), "address", a)) return;
            break;
        }
        case isa::kUnAbs:
            if (!Word32(o.e, "address", a)) return;
            break;
        case isa::kUnFpD16: {
            int64_t d;
            if (!IntIn(Eval(ZeroIfNull(o.e)), -32768, 32767, "frame offset (d16)", d)) return;
            field = int32_t(d);
            break;
        }
    }
    w.push_back(isa::EncodeUnary(op, size, form, field));
    // Only the two absolute forms have a second word; a register or frame offset is already inside
    // the first. This has to agree with the length that UnaryWords gave in pass 1.
    if (form == isa::kUnAbs || form == isa::kUnAbsIdx) w.push_back(a);
    EmitWords(s, w);
}

// push.w/.d/.q with an immediate: the short form (value in the word) when it fits.
enum PushKind { kPushW, kPushWS, kPushD, kPushDS, kPushQ, kPushQS };
// Pass 1 picks the push kind from the size and value and keeps it in s.choice; pass 2 hands that
// kind to EmitPush, which the explicitly named pushes use too.
void Assembler::PushImmediate(Stmt& s, bool emit, unsigned size) {
    if (!emit) {
        if (size == 0) {
            Error(s, "no push of a byte immediate: use push.w");
            return;
        }
        int kind;
        // A 16-bit value always fits in the instruction word, so the short form is taken without
        // evaluating anything.
        if (size == 1)
            kind = kPushWS;
        else {
            // bits is read only after SilentBits succeeds. If the value cannot be settled yet, the
            // long form is chosen, as it has room for whatever pass 2 finds. With .d, 100 takes 4
            // bytes and 3000000, above 2097151, takes 8; with .q the long form takes 12.
            uint64_t bits;
            const bool fits =
                SilentBits(Eval(s.ops[0].e), size, bits) &&
                (size == 2 ? isa::FitsS22(int32_t(uint32_t(bits))) : isa::FitsS22(int64_t(bits)));
            kind = size == 2 ? (fits ? kPushDS : kPushD) : (fits ? kPushQS : kPushQ);
        }
        s.choice = kind;
        s.length = PushLength(kind);
        return;
    }
    EmitPush(s, s.choice, s.ops[0].e);
}

// Lengths are in bytes: one word for the short forms, two for PUSHW and PUSHD, and three for PUSHQ
// with its 64-bit value. EmitPush must build the same number of words for each kind.
uint32_t Assembler::PushLength(int kind) {
    return kind == kPushW || kind == kPushD ? 8 : kind == kPushQ ? 12 : 4;
}

// The kind is final here: a value that does not fit is an error and never falls back to a longer
// form, because the length is already part of the layout.
void Assembler::EmitPush(Stmt& s, int kind, const ExprP& e) {
    Val v = Eval(e);
    if (!v.known) return;
    std::vector<uint32_t> w;
    uint64_t bits = 0;
    int64_t i;
    switch (kind) {
        case kPushW:
        case kPushWS:
            // The range joins the signed and the unsigned 16-bit ranges, so -1 and 65535 are both
            // accepted, and in the PUSHW form both are stored as 0xFFFF.
            if (!IntIn(v, -32768, 65535, "16-bit push value", i)) return;
            if (kind == kPushW)
                w = {isa::kWordPushW, uint32_t(i) & 0xFFFF};
            else
                w = {isa::EncodePushWS(uint32_t(i))};
            break;
        case kPushD:
            if (!ImmBits(v, 2, bits)) return;
            w = {isa::kWordPushD, uint32_t(bits)};
            break;
        case kPushDS:
            if (!ImmBits(v, 2, bits)) return;
            // PushImmediate picks this kind only for a fitting value, but a source line that names
            // PUSHDS sets it without a test, so the range is checked here. The pattern is read as
            // signed: 0xFFFFFFFF counts as -1 and fits.
            if (!isa::FitsS22(int32_t(uint32_t(bits)))) {
                Bad("value does not fit PUSHDS (-2097152..2097151)");
                return;
            }
            w = {isa::EncodePushDS(int32_t(uint32_t(bits)))};
            break;
        case kPushQ:
            if (!ImmBits(v, 3, bits)) return;
            // The low half comes first, the same order as for 64-bit immediates in two-operand
            // instructions.
            w = {isa::kWordPushQ, uint32_t(bits), uint32_t(bits >> 32)};
            break;
        case kPushQS:
            if (!ImmBits(v, 3, bits)) return;
            if (!isa::FitsS22(int64_t(bits))) {
                Bad("value does not fit PUSHQS (-2097152..2097151)");
                return;
            }
            w = {isa::EncodePushQS(int32_t(int64_t(bits)))};
            break;
    }
    EmitWords(s, w);
}

// Checks an address meant for a 22-bit field that counts words: 22 bits times 4 bytes gives the
// limit 0x1000000. So 0x1000 is accepted and 0x1002 is refused as misaligned. t is written only on
// success.
bool Assembler::Target(const ExprP& e, const char* what, uint32_t& t) {
    Val v = Eval(e);
    if (!v.known) return false;
    int64_t i;
    // The 32-bit range is tested first, because the later checks narrow the value to uint32_t and
    // would otherwise see a large or negative value wrapped.
    if (!IntIn(v, 0, 0xFFFFFFFFLL, what, i)) return false;
    char buf[160];
    if (i & 3) {
        std::snprintf(buf, sizeof buf, "%s 0x%llX is not a multiple of 4", what, (long long)i);
        return Bad(buf), false;
    }
    if (!isa::FitsTarget(uint32_t(i))) {
        std::snprintf(buf, sizeof buf, "%s 0x%llX does not fit the 22-bit target field (below 0x1000000)",
                      what, (long long)i);
        return Bad(buf), false;
    }
    t = uint32_t(i);
    return true;
}

// A missing operand succeeds with 0, which makes trailing counts optional: RET means RET 0, and
// JSR f means JSR f, 0. How many operands are allowed is for the caller to check beforehand.
bool Assembler::SmallInt(const Stmt& s, size_t k, int64_t lo, int64_t hi, const char* what, int64_t& out) {
    if (k >= s.ops.size()) {
        out = 0;
        return true;
    }
    if (s.ops[k].k != OK::Imm) return Bad(std::string(what) + " must be a number"), false;
    return IntIn(Eval(s.ops[k].e), lo, hi, what, out);
}

// A null out selects pass 1, which validates the shape of the statement and sets its length;
// otherwise the words are emitted. The name is tried against one group after another, and each
// match returns, so only an unmatched name reaches the error at the end.
void Assembler::Instruction(Stmt& s, Stmt* out) {
    const bool emit = out != nullptr;
    const std::string& m = s.name;
    if (!emit) {
        uint32_t a = Addr(s.section, s.offset);
        if (s.section != Section::Text) {
            Error(s, "instructions belong in the .text section");
            return;
        }
        // Branch targets are stored without their low two bits, so code off a word boundary could
        // not be reached. Data of odd length placed in .text is the usual way to get here.
        if (a % 4) {
            char buf[96];
            std::snprintf(buf, sizeof buf,
                          "instruction at 0x%X is not on a 4-byte boundary (add .align 4)", a);
            Error(s, buf);
            return;
        }
    }
    int op = isa::FindTwoOp(m);
    if (op >= 0) {
        TwoOperand(s, emit, unsigned(op));
        return;
    }
    op = isa::FindUnaryOp(m);
    if (op >= 0) {
        Unary(s, emit, unsigned(op));
        return;
    }
    // These three helpers report the fault themselves and return false, so callers chain them with
    // || and stop at the first one: a statement with a wrong suffix and a wrong operand count gets
    // one message.
    auto noSize = [&]() {
        if (s.size >= 0) {
            Error(s, m + " takes no size suffix");
            return false;
        }
        if (s.force >= 0) {
            Error(s, "only two-operand instructions take a /form");
            return false;
        }
        return true;
    };
    auto count = [&](size_t lo, size_t hi) {
        if (s.ops.size() < lo || s.ops.size() > hi) {
            Error(s,
                  m + " takes " +
                      (lo == hi ? std::to_string(lo) : std::to_string(lo) + " or " + std::to_string(hi)) +
                      " operand" + (hi == 1 ? "" : "s"));
            return false;
        }
        return true;
    };
    // Starts at from, so that instructions whose first operand is a register or memory can check
    // just the rest. The message counts operands from 1.
    auto allImm = [&](size_t from) {
        for (size_t k = from; k < s.ops.size(); ++k)
            if (s.ops[k].k != OK::Imm) {
                Error(s, m + ": operand " + std::to_string(k + 1) + " must be a number or label");
                return false;
            }
        return true;
    };
    // Test-and-branch TBcc.size operand, target
    if (m.size() > 2 && m.compare(0, 2, "TB") == 0 && isa::FindCond(m.substr(2)) >= 0) {
        // Matching needs a known condition after TB, so other names that begin with these letters
        // go on to the later tests.
        const unsigned cond = unsigned(isa::FindCond(m.substr(2)));
        const unsigned size = s.size < 0 ? 2 : unsigned(s.size);
        if (s.force >= 0) {
            Error(s, "only two-operand instructions take a /form");
            return;
        }
        if (!count(2, 2)) return;
        const Opnd& o = s.ops[0];
        isa::TbForm form;
        switch (o.k) {
            case OK::Reg:
                form = isa::kTbReg;
                break;
            case OK::Abs:
                form = isa::kTbAbs;
                break;
            case OK::Idx:
                // In this form the second word holds the register number, which leaves no place
                // for an offset; hence an expression inside the brackets is refused.
                if (o.e) {
                    Error(s, m + " takes [Rn] without an offset");
                    return;
                }
                form = isa::kTbRegInd;
                break;
            case OK::Fp:
                form = isa::kTbFp;
                break;
            default:
                Error(s, m + " tests a register or a memory operand");
                return;
        }
        if (!allImm(1)) return;
        if (!emit) {
            // Two words in every form: the first packs condition, size, form and branch target,
            // and the second describes the tested operand.
            s.length = 8;
            return;
        }
        uint32_t w = 0, t = 0;
        // The register number has the whole second word to itself, so it may go far beyond R15,
        // unlike the registers packed into 4-bit fields.
        if (o.k == OK::Reg || o.k == OK::Idx) {
            if (o.reg > 0xFFFFFFFFull) {
                Bad("register number does not fit 32 bits");
                return;
            }
            w = uint32_t(o.reg);
        } else if (!Word32(ZeroIfNull(o.e), o.k == OK::Fp ? "frame offset" : "address", w)) {
            return;
        }
        if (!Target(s.ops[1].e, "branch target", t)) return;
        EmitWords(s, {isa::EncodeTB(cond, size, form, t), w});
        return;
    }
    if (m.size() > 1 && m[0] == 'B' && isa::FindCond(m.substr(1)) >= 0) {
        if (!noSize() || !count(1, 1) || !allImm(0)) return;
        if (!emit) {
            s.length = 4;
            return;
        }
        // The condition and the target share one word, so the target must pass the alignment and
        // 22-bit checks in Target.
        uint32_t t;
        if (Target(s.ops[0].e, "branch target", t))
            EmitWords(s, {isa::EncodeBranch(unsigned(isa::FindCond(m.substr(1))), t)});
        return;
    }
    if (m == "JMP") {
        if (!noSize() || !count(1, 1) || !allImm(0)) return;
        if (!emit) {
            s.length = 4;
            return;
        }
        uint32_t t;
        if (Target(s.ops[0].e, "jump target", t)) EmitWords(s, {isa::EncodeJmp(t)});
        return;
    }
    if (m == "JMPT") {
        if (!noSize() || !count(1, 1)) return;
        if (s.ops[0].k != OK::Idx) {
            Error(s, "JMPT takes [table + Rn]");
            return;
        }
        if (!emit) {
            s.length = 4;
            return;
        }
        unsigned r;
        uint32_t t;
        // The table's offset goes through Target, so the table must be 4-byte aligned and below
        // 0x1000000. Reg4 runs first, and a failure in either emits nothing.
        if (Reg4(s.ops[0], r) && Target(ZeroIfNull(s.ops[0].e), "JMPT table offset", t))
            EmitWords(s, {isa::EncodeJmpt(r, t)});
        return;
    }
    if (m == "JSR") {
        if (!noSize() || !count(1, 2) || !allImm(0)) return;
        if (!emit) {
            s.length = 8;
            return;
        }
        uint32_t t;
        int64_t n;
        // The call target has a full word of its own, so it is read with Word32 and is not bound
        // by the 22-bit limit that applies to branches and jumps.
        if (Word32(s.ops[0].e, "call target", t) && SmallInt(s, 1, 0, 65535, "argument byte count", n))
            EmitWords(s, {isa::EncodeJsr(uint32_t(n)), t});
        return;
    }
    if (m == "JSRR") {
        // The number check starts at the second operand, because the first must be a register and
        // is tested separately below.
        if (!noSize() || !count(1, 2) || !allImm(1)) return;
        if (s.ops[0].k != OK::Reg) {
            Error(s, "JSRR takes a register, then the argument byte count");
            return;
        }
        if (!emit) {
            s.length = 4;
            return;
        }
        unsigned r;
        int64_t n;
        if (Reg4(s.ops[0], r) && SmallInt(s, 1, 0, 65535, "argument byte count", n))
            EmitWords(s, {isa::EncodeJsrr(r, uint32_t(n))});
        return;
    }
    if (m == "ENTER") {
        if (!noSize() || !count(2, 2) || !allImm(0)) return;
        if (!emit) {
            s.length = 4;
            return;
        }
        int64_t n, l;
        // The limits are those of the fields: 15 is the largest 4-bit count, and (1 << 18) - 1 =
        // 262143 the largest 18-bit byte count.
        if (SmallInt(s, 0, 0, 15, "saved register count", n) &&
            SmallInt(s, 1, 0, (1 << 18) - 1, "local byte count", l))
            EmitWords(s, {isa::EncodeEnter(unsigned(n), uint32_t(l))});
        return;
    }
    if (m == "RET") {
        if (!noSize() || !count(0, 1) || !allImm(0)) return;
        if (!emit) {
            s.length = 4;
            return;
        }
        int64_t n;
        if (SmallInt(s, 0, 0, 15, "saved register count", n)) EmitWords(s, {isa::EncodeRet(unsigned(n))});
        return;
    }
    // These names fix the encoding whatever the value: PUSHD 5 takes 8 bytes, whereas push.d 5
    // picks the 4-byte form. Names are compared whole, so PUSHW does not match PUSHWS.
    static const std::pair<const char*, int> kPushNames[] = {{"PUSHW", kPushW}, {"PUSHWS", kPushWS},
                                                             {"PUSHD", kPushD}, {"PUSHDS", kPushDS},
                                                             {"PUSHQ", kPushQ}, {"PUSHQS", kPushQS}};
    for (auto& [name, kind] : kPushNames) {
        if (m != name) continue;
        if (!noSize() || !count(1, 1) || !allImm(0)) return;
        if (!emit) {
            s.choice = kind;
            s.length = PushLength(kind);
            return;
        }
        EmitPush(s, kind, s.ops[0].e);
        return;
    }
    // This must come before the table of plain words below, where a sys/raw without operands would
    // otherwise assemble as a bare SYS.
    if (s.rawSys && s.ops.empty()) {
        Error(s, "sys/raw takes a command word as a number, then the arguments");
        return;
    }
    // With operands SYS is handled by SysCall, and DLOG likewise by DlogText; without any, both
    // fall through to the table below and become a single word.
    if (m == "SYS" && !s.ops.empty()) {
        SysCall(s, emit);
        return;
    }
    if (m == "DLOG" && !s.ops.empty()) {
        DlogText(s, emit);
        return;
    }
    static const std::pair<const char*, uint32_t> kSimple[] = {
        {"DLOG", isa::kWordDlog},    {"SYS", isa::kWordSys},     {"HALT", isa::kWordHalt},
        {"NOP", isa::kWordNop},      {"YIELD", isa::kWordYield}, {"WAITPAINT", isa::kWordWaitPaint},
        {"RESUME", isa::kWordResume}};
    for (auto& [name, word] : kSimple) {
        if (m != name) continue;
        if (!noSize() || !count(0, 0)) return;
        if (!emit) {
            s.length = 4;
            return;
        }
        EmitWords(s, {word});
        return;
    }
    Error(s, "unknown instruction '" + s.spelled + "'");
}

}  // namespace velm::gxasm::detail
