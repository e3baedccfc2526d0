// gxasm's names and values: the built-in names (command words, message codes, ControlBlock
// addresses), labels and constants, and the checks a value passes before it fills a field.
#include <cstdio>
#include <cstring>

#include "asm_program.h"
#include "msg/message_codes.h"
#include "sys/command_table.h"

namespace velm::gxasm::detail {

// Built-in names: the command words, the message codes and the ControlBlock addresses,
// read from their tables on each lookup.
bool Assembler::Builtin(const std::string& name, int64_t& v) {
    if (const SysCommandInfo* c = FindSysCommand(std::string_view(name))) {
        v = c->word();
        return true;
    }
    for (const MessageCodeInfo& m : kMessageCodes)
        if (m.name == name) {
            v = m.code;
            return true;
        }
    static constexpr std::pair<std::string_view, uint32_t> kControlBlockNames[] = {
        {"CB_R0", cb::Reg(0)},
        {"CB_PC", cb::kPC},
        {"CB_STACKTOP", cb::kStackTop},
        {"CB_STACKLIMIT", cb::kStackLimit},
        {"CB_SP", cb::kSP},
        {"CB_FP", cb::kFP},
        {"CB_YIELDCHAIN", cb::kYieldChain},
        {"CB_BLOCKCOUNT", cb::kBlockCount},
        {"CB_FLAGS", cb::kFlags},
        {"CB_RESULT", cb::kResult},
        {"CB_IMMSCRATCH", cb::kImmScratch}};
    for (auto& [n, value] : kControlBlockNames)
        if (n == name) {
            v = value;
            return true;
        }
    return false;
}

// ---- Evaluation ------------------------------------------------------------------------
// In pass 1 a value that depends on a label not yet laid out is unknown (no error); pass 2
// knows every label and reports what is wrong.
Val Assembler::Unknown() {
    Val v;
    v.known = false;
    return v;
}

Val Assembler::Bad(const std::string& text) {
    if (pass_ == 2 && cur_) Error(*cur_, text);
    return Unknown();
}

Val Assembler::SymbolValue(const std::string& name) {
    Val v;
    auto it = syms_.find(name);
    if (it == syms_.end()) {
        if (Builtin(name, v.i)) return v;
        return pass_ == 2 ? Bad("unknown name '" + name + "'") : Unknown();
    }
    Symbol& s = it->second;
    switch (s.kind) {
        case Symbol::Label:
            if (pass_ == 1 && !s.seen) return Unknown();
            if (s.section == Section::Text) {
                v.i = int64_t(textBase_) + s.offset;
                return v;
            }
            if (s.section == Section::Header) {
                v.i = s.offset;
                return v;
            }
            if (!layoutDone_) return Unknown();
            v.i = int64_t(BssBase()) + s.offset;
            return v;
        case Symbol::Const: {
            if (s.evaluating) return Bad("'" + name + "' is defined in terms of itself");
            // `$` in a constant is the address of its definition, which pass 1 knows only
            // once it has passed it.
            s.evaluating = true;
            const uint32_t saved = here_;
            const bool savedKnown = hereKnown_;
            here_ = s.hereAtDef;
            hereKnown_ = pass_ == 2 || s.seen;
            Val r = Eval(s.e);
            here_ = saved;
            hereKnown_ = savedKnown;
            s.evaluating = false;
            return r;
        }
    }
    return Unknown();
}

Val Assembler::Here() {
    if (!hereKnown_) return Unknown();
    Val v;
    v.i = here_;
    return v;
}

// A value that must be a known integer now (sizes, counts, alignment): an error otherwise.
bool Assembler::KnownInt(const Stmt& s, const ExprP& e, int64_t& out, const char* what) {
    Val v = Eval(e);
    if (!v.known) {
        if (pass_ == 1) Error(s, std::string(what) + " must be known here: it cannot use a later label");
        return false;
    }
    if (v.isFloat) {
        Error(s, std::string(what) + " must be an integer");
        return false;
    }
    out = v.i;
    return true;
}

// Pass-2 value checks: each returns false after reporting.
bool Assembler::IntIn(const Val& v, int64_t lo, int64_t hi, const std::string& what, int64_t& out) {
    if (!v.known) return false;
    if (v.isFloat) return Bad(what + " must be an integer"), false;
    if (v.i < lo || v.i > hi) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %lld does not fit (%lld..%lld)", what.c_str(), (long long)v.i,
                      (long long)lo, (long long)hi);
        return Bad(buf), false;
    }
    out = v.i;
    return true;
}

bool Assembler::Word32(const ExprP& e, const std::string& what, uint32_t& out) {
    Val v = Eval(e);
    int64_t i;
    if (!IntIn(v, -2147483648LL, 4294967295LL, what, i)) return false;
    out = uint32_t(i);
    return true;
}

// An immediate's bit pattern at `size`: integers are bit patterns, floating-point values
// become FLOAT bits at size 2 and DOUBLE bits at size 3.
bool Assembler::ImmBits(const Val& v, unsigned size, uint64_t& bits) {
    if (!v.known) return false;
    if (v.isFloat) {
        if (size == 2) {
            float f = float(v.f);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            bits = u;
            return true;
        }
        if (size == 3) {
            std::memcpy(&bits, &v.f, 8);
            return true;
        }
        return Bad("a floating-point immediate needs size .d (FLOAT) or .q (DOUBLE)"), false;
    }
    if (size == 3) {
        bits = uint64_t(v.i);
        return true;
    }
    if (!FitsU32(v.i)) return Bad("immediate " + std::to_string(v.i) + " does not fit 32 bits"), false;
    bits = uint32_t(v.i);
    return true;
}

bool Assembler::BitsFitQ4(uint64_t bits, unsigned size, int32_t& q) {
    if (size == 3) {
        if (bits > 0xFFFFFFFFull) return false;
    }
    q = int32_t(uint32_t(bits));
    return isa::FitsQ4(q);
}

// The bit pattern of a known value at `size`, without reports: false when it has none
// (a floating-point value at size .b/.w, an integer over 32 bits below size .q).
bool Assembler::SilentBits(const Val& v, unsigned size, uint64_t& bits) {
    if (!v.known) return false;
    if (v.isFloat) {
        if (size < 2) return false;
        if (size == 2) {
            const float f = float(v.f);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            bits = u;
        } else {
            std::memcpy(&bits, &v.f, 8);
        }
        return true;
    }
    if (size == 3) {
        bits = uint64_t(v.i);
        return true;
    }
    if (!FitsU32(v.i)) return false;
    bits = uint32_t(v.i);
    return true;
}

// Pass-1 choice: is this immediate known now and small enough for a q4?
bool Assembler::ImmFitsQ4Now(const ExprP& e, unsigned size) {
    uint64_t bits;
    int32_t q;
    return SilentBits(Eval(e), size, bits) && BitsFitQ4(bits, size, q);
}

}  // namespace velm::gxasm::detail
