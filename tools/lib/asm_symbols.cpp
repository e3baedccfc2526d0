// gxasm's symbol output: every label with its address, and the source file and line of every
// instruction (a sys or dlog line is one instruction at the address of its first word), for
// the symbol file gxasm writes beside the image.
#include "asm_program.h"

namespace velm::gxasm::detail {

SymbolTable Assembler::BuildSymbols() const {
    SymbolTable t;
    t.files = files_;
    for (const Stmt& s : stmts_) {
        if (s.kind == SK::Label) {
            auto it = syms_.find(s.name);
            if (it != syms_.end()) t.AddLabel(s.name, Addr(it->second.section, it->second.offset));
        } else if (s.kind == SK::Instr && s.length > 0) {
            t.lines[Addr(s.section, s.offset)] = {uint32_t(s.file), uint32_t(s.line)};
        }
    }
    return t;
}

}  // namespace velm::gxasm::detail
