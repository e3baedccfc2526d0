// gxasm's sys and dlog pseudo-instructions and their pool: the ParamBlocks and strings they
// need are laid out after the code, word-aligned.
#include <cstdio>
#include <cstring>

#include "asm_program.h"
#include "sys/command_table.h"

namespace velm::gxasm::detail {

// ---- sys and dlog pseudo-instructions ---------------------------------------------------
// sys COMMAND, w1, w2, ...: the ParamBlock lives in the pool after the code. Constant words
// are stored there at assembly time; register and memory arguments are copied into it with
// MOV.d just before the call. Then MOV.d R15, block and SYS.
uint32_t Assembler::StoreLength(const Opnd& o) {
    switch (o.k) {
        case OK::Reg:
            return 8;  // [a], RA
        case OK::Fp:
            return 8;  // [a], [FP + d16]
        case OK::Abs:
            return 12;  // [a1], [a2]
        case OK::Idx:
            return 12;  // [a1], [a2 + RA]
        default:
            return 0;
    }
}

uint32_t Assembler::PoolAdd(uint32_t bytes) {
    uint32_t at = poolSize_;
    poolSize_ += bytes;
    return at;
}

uint32_t Assembler::PoolString(const std::string& str) {
    uint32_t at = PoolAdd(uint32_t(str.size() + 1));
    poolSize_ = (poolSize_ + 3) & ~3u;
    return at;
}

void Assembler::SysCall(Stmt& s, bool emit) {
    if (s.size >= 0 || s.force >= 0 || s.extra) {
        Error(s, "sys takes no size suffix, form or ! bits");
        return;
    }
    if (s.ops[0].k != OK::Imm) {
        Error(s, "sys takes the command word first (SYS_RECT, ...)");
        return;
    }
    const size_t nargs = s.ops.size() - 1;
    if (!emit) {
        uint32_t len = 0;
        s.poolOffset = PoolAdd(uint32_t(4 * (1 + nargs)));
        s.poolStrings.assign(nargs, 0);
        for (size_t k = 1; k < s.ops.size(); ++k) {
            const Opnd& o = s.ops[k];
            if (o.k == OK::Str) s.poolStrings[k - 1] = PoolString(o.str);
            len += StoreLength(o);
        }
        s.length = len + 8 + 4;
        return;
    }
    const uint32_t block = poolBase_ + s.poolOffset;
    uint32_t cmd;
    if (!Word32(s.ops[0].e, "command word", cmd)) return;
    const SysCommandInfo* info = FindSysCommand(cmd);
    // A word the table does not list is almost always a typing slip; a program that means to
    // call it anyway (to see the machine's report) writes sys/raw and the plain number.
    if (!info && !s.rawSys) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "unknown command word 0x%X (name a command of the table, or write sys/raw 0x%X to "
                      "call it anyway)",
                      cmd, cmd);
        Bad(buf);
        return;
    }
    if (s.rawSys && s.ops[0].e->op != 'n') {
        Bad("sys/raw takes the command word as a plain number");
        return;
    }
    if (info) {
        if (nargs < info->minArgs || nargs > info->maxArgs) {
            std::string want = info->minArgs == info->maxArgs ? std::to_string(info->minArgs)
                                                              : std::to_string(info->minArgs) + " or " +
                                                                    std::to_string(info->maxArgs);
            Bad(std::string(info->name) + " takes " + want + " argument" +
                (info->maxArgs == 1 ? "" : "s") + ", " + std::to_string(nargs) + " given");
            return;
        }
    }
    std::memcpy(&pool_[s.poolOffset], &cmd, 4);
    std::vector<uint32_t> w;
    for (size_t k = 1; k < s.ops.size(); ++k) {
        const Opnd& o = s.ops[k];
        const uint32_t slot = block + uint32_t(4 * k);
        uint32_t value = 0;
        switch (o.k) {
            case OK::Str:
                value = poolBase_ + s.poolStrings[k - 1];
                std::memcpy(&pool_[s.poolStrings[k - 1]], o.str.c_str(), o.str.size() + 1);
                break;
            case OK::Imm: {
                uint64_t bits;
                if (!ImmBits(Eval(o.e), 2, bits)) return;
                value = uint32_t(bits);
                break;
            }
            case OK::Reg: {
                unsigned r;
                if (!Reg4(o, r)) return;
                w.push_back(isa::EncodeTwoOp(isa::kOpMOV, 2, 25, {.ra = r}));
                w.push_back(slot);
                break;
            }
            case OK::Fp: {
                int64_t d;
                if (!IntIn(Eval(ZeroIfNull(o.e)), -32768, 32767, "frame offset (d16)", d)) return;
                w.push_back(isa::EncodeTwoOp(isa::kOpMOV, 2, 3, {.d16 = int32_t(d)}));
                w.push_back(slot);
                break;
            }
            case OK::Abs: {
                uint32_t a;
                if (!Word32(o.e, "address", a)) return;
                w.insert(w.end(), {isa::EncodeTwoOp(isa::kOpMOV, 2, 21, {}), slot, a});
                break;
            }
            case OK::Idx: {
                unsigned r;
                uint32_t a;
                if (!Reg4(o, r) || !Word32(ZeroIfNull(o.e), "address", a)) return;
                w.insert(w.end(), {isa::EncodeTwoOp(isa::kOpMOV, 2, 5, {.ra = r}), slot, a});
                break;
            }
        }
        std::memcpy(&pool_[s.poolOffset + 4 * k], &value, 4);
    }
    w.push_back(isa::EncodeTwoOp(isa::kOpMOV, 2, 22, {.ra = 15}));
    w.push_back(block);
    w.push_back(isa::kWordSys);
    EmitWords(s, w);
}

// dlog "text" or dlog address: MOV.d R15, string; DLOG.
void Assembler::DlogText(Stmt& s, bool emit) {
    if (s.size >= 0 || s.force >= 0 || s.extra || s.ops.size() != 1 ||
        (s.ops[0].k != OK::Str && s.ops[0].k != OK::Imm)) {
        Error(s, "dlog takes nothing, a string in quotes, or the address of a string");
        return;
    }
    if (!emit) {
        if (s.ops[0].k == OK::Str) s.poolOffset = PoolString(s.ops[0].str);
        s.length = 12;
        return;
    }
    uint32_t addr;
    if (s.ops[0].k == OK::Str) {
        addr = poolBase_ + s.poolOffset;
        std::memcpy(&pool_[s.poolOffset], s.ops[0].str.c_str(), s.ops[0].str.size() + 1);
    } else if (!Word32(s.ops[0].e, "string address", addr)) {
        return;
    }
    EmitWords(s, {isa::EncodeTwoOp(isa::kOpMOV, 2, 22, {.ra = 15}), addr, isa::kWordDlog});
}

}  // namespace velm::gxasm::detail
