// The canonical form of an instruction word: the same instruction with every bit the machine
// ignores cleared, rebuilt from its decoded fields with vm/isa.h's encoders. gxdis prints the
// difference as a "!bits" clause and gxasm checks such a clause against it.
#pragma once
#include <cstdint>

#include "vm/isa.h"

namespace velm::gxasm {

// Canonical(w) decodes to the same instruction as w; for an illegal word it returns w itself.
inline uint32_t Canonical(uint32_t w) {
    const isa::Decoded d = isa::Decode(w);
    switch (d.kind) {
        case isa::Kind::Illegal:
            return w;
        case isa::Kind::TwoOp: {
            const isa::TwoOpForm& f = isa::kTwoOpForms[d.emod];
            isa::TwoOpFields fl{
                .ra = isa::FieldRA(w), .rb = isa::FieldRB(w), .q4 = 0, .d16 = isa::FieldD16(w)};
            for (const isa::Operand& o : {f.a, f.b})
                if (o.place == isa::Place::kQ4) fl.q4 = isa::FieldQ4(w, o.field);
            return isa::EncodeTwoOp(d.op, d.size, d.emod, fl);
        }
        case isa::Kind::Unary: {
            const int32_t field = d.form == isa::kUnFpD16    ? isa::FieldD16(w)
                                  : d.form == isa::kUnAbsIdx ? int32_t(isa::FieldRB(w))
                                                             : int32_t(w >> 16);
            return isa::EncodeUnary(d.op, d.size, isa::UnaryForm(d.form), field);
        }
        case isa::Kind::TestBranch:
            return isa::EncodeTB(d.cond, d.size, isa::TbForm(d.form), isa::Target(w));
        case isa::Kind::Branch:
            return isa::EncodeBranch(d.cond, isa::Target(w));
        case isa::Kind::Jmp:
            return isa::EncodeJmp(isa::Target(w));
        case isa::Kind::Jmpt:
            return isa::EncodeJmpt(isa::JmptReg(w), isa::Target(w));
        case isa::Kind::Jsr:
            return isa::EncodeJsr(isa::JsrArgBytes(w));
        case isa::Kind::Jsrr:
            return isa::EncodeJsrr(isa::JsrrReg(w), isa::JsrArgBytes(w));
        case isa::Kind::Enter:
            return isa::EncodeEnter(isa::EnterRegs(w), isa::EnterLocals(w));
        case isa::Kind::Ret:
            return isa::EncodeRet(isa::EnterRegs(w));
        case isa::Kind::PushWS:
            return isa::EncodePushWS(isa::PushWSValue(w));
        case isa::Kind::PushDS:
            return isa::EncodePushDS(isa::PushDSValue(w));
        case isa::Kind::PushQS:
            return isa::EncodePushQS(isa::PushDSValue(w));
        default:
            return isa::EncodeSimple(d.kind);
    }
}

}  // namespace velm::gxasm
