// gxasm's statements: reads lines (labels, constants, directives, instructions, includes),
// lays them out in pass 1, emits them in pass 2 and builds the image with its header.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "asm_program.h"

namespace velm::gxasm::detail {

// Fields of the header the assembler fills itself; `.header` data may not overwrite them.
bool HeaderByteOwned(uint32_t off) {
    // A half-open range test: byte b + n is already free. The ranges have to follow the fields
    // that BuildImage writes, since it would silently replace any other .header data stored there.
    auto in = [&](uint32_t b, uint32_t n) { return off >= b && off < b + n; };
    return in(cb::kMagic, 4) || in(cb::kFormatDigit, 2) || in(cb::kVersionMajor, 2) ||
           in(cb::kImageSize, 4) || in(cb::kDataSize, 4) || in(cb::kStackSize, 4) || in(cb::kHeapSize, 4);
}

// Drives the whole job: ParseText fills stmts_ and syms_, Layout gives the statements their
// places, and Emit writes the bytes into text_. Nothing here resets the members, so an Assembler
// is good for one Run. The main file must be files_[0], the index passed to ParseText.
AsmResult Assembler::Run(const std::string& source, const std::string& fileName) {
    AsmResult r;
    files_.push_back(fileName);
    ParseText(source, 0, 0);
    // Every phase runs even after errors, so that one run reports as much as it can.
    if (Layout()) Emit();
    // Report in source order: by file (in the order they were read), then by line.
    std::stable_sort(errors_.begin(), errors_.end(), [&](const AsmError& x, const AsmError& y) {
        // A file included twice is found at its first entry, so the errors of both readings are
        // sorted together. Errors on the same line keep the order in which they were found.
        size_t fx = FileIndex(x.file), fy = FileIndex(y.file);
        return fx != fy ? fx < fy : x.line < y.line;
    });
    r.errors = errors_;
    r.ok = errors_.empty();
    // A fragment is the bare text and pool bytes, without header or symbols. With any error the
    // image stays empty.
    if (r.ok) r.image = opt_.fragment ? text_ : BuildImage();
    if (r.ok && !opt_.fragment) r.symbols = BuildSymbols();
    return r;
}

size_t Assembler::FileIndex(const std::string& name) const {
    for (size_t k = 0; k < files_.size(); ++k)
        if (files_[k] == name) return k;
    return files_.size();
}

void Assembler::Error(int file, int line, const std::string& text) {
    // file indexes files_ unchecked, so a file must be entered there before anything in it can be
    // reported.
    errors_.push_back({files_[size_t(file)], line, text});
}

void Assembler::Error(const Stmt& s, const std::string& text) {
    Error(s.file, s.line, text);
    // The mark makes Emit skip the statement, whose length or encoding may not be settled, and
    // keeps pass 2 from reporting it again. The overload taking a file and line leaves no such
    // mark.
    const_cast<Stmt&>(s).failed = true;
}

// ---- Parsing ---------------------------------------------------------------------------
void Assembler::ParseText(const std::string& source, int file, int depth) {
    std::istringstream in(source);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<Tok> toks;
        std::string err;
        // A malformed line costs one error and yields no statement; reading goes on with the next
        // line.
        if (!Lex(line, toks, err)) {
            Error(file, lineNo, err);
            continue;
        }
        ParseLine(toks, file, lineNo, depth);
    }
}

// Turns the tokens at p.k into one operand and leaves p.k behind it; on false, the callers report
// p.err. Strings, brackets and registers are tried before the general expression, because a
// register name is an identifier too and would otherwise be read as a symbol.
bool Assembler::ParseOperand(Parser& p, Opnd& o) {
    if (p.Peek().t == T::Str) {
        o.k = OK::Str;
        o.str = p.Peek().s;
        ++p.k;
        return true;
    }
    if (p.IsP('[')) {
        ++p.k;
        uint64_t n;
        const Tok& t = p.Peek();
        if (t.t == T::Ident && IsFpName(t.s)) {
            ++p.k;
            o.k = OK::Fp;
            if (p.IsP('+') || p.IsP('-')) {
                bool neg = p.IsP('-');
                ++p.k;
                o.e = p.Expression();
                if (!o.e) return false;
                if (neg) {
                    auto e = std::make_shared<Expr>();
                    e->op = 'u';
                    e->a = o.e;
                    o.e = e;
                }
            }
        } else if (t.t == T::Ident && RegisterName(t.s, n)) {
            ++p.k;
            o.k = OK::Idx;
            o.reg = n;
            if (p.IsP('+') || p.IsP('-')) {
                bool neg = p.IsP('-');
                ++p.k;
                o.e = p.Expression();
                if (!o.e) return false;
                if (neg) {
                    auto e = std::make_shared<Expr>();
                    e->op = 'u';
                    e->a = o.e;
                    o.e = e;
                }
            }
        } else {
            // Covers [e], [e + Rn] and [e + FP]. It starts as Abs and changes kind only if
            // Expression left a '+' unread with a register behind it; e then becomes the offset,
            // so [table + R2] is Idx with reg 2.
            o.e = p.Expression();
            if (!o.e) return false;
            o.k = OK::Abs;
            if (p.IsP('+')) {
                ++p.k;
                const Tok& r = p.Peek();
                if (r.t == T::Ident && RegisterName(r.s, n)) {
                    ++p.k;
                    o.k = OK::Idx;
                    o.reg = n;
                } else if (r.t == T::Ident && IsFpName(r.s)) {
                    ++p.k;
                    o.k = OK::Fp;
                } else {
                    return p.Fail("register expected after '+'");
                }
            }
        }
        if (!p.IsP(']')) return p.Fail("']' expected");
        ++p.k;
        return true;
    }
    uint64_t n;
    const Tok& t = p.Peek();
    if (t.t == T::Ident && RegisterName(t.s, n)) {
        ++p.k;
        o.k = OK::Reg;
        o.reg = n;
        return true;
    }
    if (t.t == T::Ident && IsFpName(t.s))
        return p.Fail("FP is only an operand as [FP + d]; the FP field itself is [CB_FP]");
    // The '#' is optional and leaves no trace: "#5" and "5" give the same Imm operand.
    if (p.IsP('#')) ++p.k;
    o.k = OK::Imm;
    o.e = p.Expression();
    return o.e != nullptr;
}

// Operands separated by commas; an instruction may end with "! bits" (see EmitWords).
bool Assembler::ParseOperands(Parser& p, std::vector<Opnd>& ops, ExprP* extra) {
    if (p.AtEnd()) return true;
    for (;;) {
        // Only instructions pass extra, so for directives '!' is no separator. The bits end the
        // list: a further operand after them is an error.
        if (extra && p.IsP('!')) {
            ++p.k;
            *extra = p.Expression();
            if (!*extra) return false;
            return p.AtEnd() || p.Fail("end of line expected after the ! bits");
        }
        Opnd o;
        if (!ParseOperand(p, o)) return false;
        ops.push_back(std::move(o));
        if (p.AtEnd()) return true;
        // Returns to the top of the loop without consuming a comma, where the '!' is handled.
        if (extra && p.IsP('!')) continue;
        if (!p.IsP(',')) return p.Fail("',' or the end of the line expected");
        ++p.k;
    }
}

// Enters a name in syms_ unless it is reserved or taken. On false the callers add no statement; a
// second label statement of the same name would make Layout move the first one's address.
bool Assembler::DefineName(const std::string& name, Symbol s, int file, int line) {
    uint64_t n;
    // ParseOperand would always read such a name as a register, so a symbol called R1 could not be
    // reached as an operand.
    if (RegisterName(name, n) || IsFpName(name)) {
        Error(file, line, "'" + name + "' is a register name and cannot be defined");
        return false;
    }
    int64_t builtin;
    if (Builtin(name, builtin)) {
        Error(file, line, "'" + name + "' is a built-in name and cannot be redefined");
        return false;
    }
    auto it = syms_.find(name);
    if (it != syms_.end()) {
        Error(file, line,
              "duplicate definition of '" + name + "' (first defined at " +
                  files_[size_t(it->second.file)] + ":" + std::to_string(it->second.line) + ")");
        return false;
    }
    s.file = file;
    s.line = line;
    syms_[name] = s;
    return true;
}

// Reads one line as any number of labels followed by at most one constant, directive or
// instruction. The tests for ':' and '=' come before the one for a leading dot, so ".loop:" and
// ".size = 4" define names and are not taken for directives.
void Assembler::ParseLine(const std::vector<Tok>& toks, int file, int line, int depth) {
    Parser p(toks, scope_);
    // Labels: NAME ':' (several may share a line). A plain label opens the scope of the
    // local labels (".name") that follow it.
    while (p.Peek().t == T::Ident && p.IsP(':', 1)) {
        Stmt s;
        s.file = file, s.line = line, s.kind = SK::Label, s.name = p.Scoped(p.Peek().s);
        // scope_ serves the lines that follow and p.scope the rest of this one, so in "main:
        // .loop:" the local label already belongs to main. The scope changes even if the
        // definition is then refused.
        if (p.Peek().s[0] != '.') scope_ = p.scope = p.Peek().s;
        Symbol sym;
        sym.kind = Symbol::Label;
        if (DefineName(s.name, sym, file, line)) stmts_.push_back(s);
        p.k += 2;
    }
    if (p.AtEnd()) return;
    const Tok& first = p.Peek();
    if (first.t != T::Ident) {
        Error(file, line, "a label, directive or instruction expected");
        return;
    }
    Stmt s;
    s.file = file, s.line = line;
    // Constants: NAME = expr
    if (p.IsP('=', 1)) {
        s.kind = SK::Const;
        s.name = p.Scoped(first.s);
        p.k += 2;
        s.value = p.Expression();
        if (!s.value || !p.AtEnd()) {
            Error(file, line, p.err.empty() ? "end of line expected" : p.err);
            return;
        }
        Symbol sym;
        sym.kind = Symbol::Const;
        // The expression is stored unevaluated. The statement is kept as well, so that Layout can
        // note the address at the definition and Emit can check constants that nothing uses.
        sym.e = s.value;
        if (DefineName(s.name, sym, file, line)) stmts_.push_back(s);
        return;
    }
    if (first.s[0] == '.') {
        s.kind = SK::Directive;
        s.name = Upper(first.s.substr(1));
        for (char& c : s.name) c = char(std::tolower(static_cast<unsigned char>(c)));
        ++p.k;
        if (s.name == "equ") {
            if (p.Peek().t != T::Ident || !p.IsP(',', 1)) {
                Error(file, line, ".equ takes a name, then a value");
                return;
            }
            s.kind = SK::Const;
            s.name = p.Scoped(p.Peek().s);
            p.k += 2;
            s.value = p.Expression();
            if (!s.value || !p.AtEnd()) {
                Error(file, line, p.err.empty() ? "end of line expected" : p.err);
                return;
            }
            Symbol sym;
            sym.kind = Symbol::Const;
            sym.e = s.value;
            if (DefineName(s.name, sym, file, line)) stmts_.push_back(s);
            return;
        }
        if (!ParseOperands(p, s.ops)) {
            Error(file, line, p.err);
            return;
        }
        if (s.name == "include") {
            // Includes are read during parsing, so the other file's statements land in stmts_
            // exactly here, and the label scope carries over in both directions.
            if (s.ops.size() != 1 || s.ops[0].k != OK::Str) {
                Error(file, line, ".include takes a file name in quotes");
                return;
            }
            Include(s.ops[0].str, file, line, depth);
            return;
        }
        // The name is not checked yet; Directive reports an unknown one in pass 1.
        stmts_.push_back(std::move(s));
        return;
    }
    // Instruction: MNEMONIC[.size][/form] operands
    s.kind = SK::Instr;
    std::string m = Upper(first.s);
    s.spelled = first.s;
    ++p.k;
    // The lexer keeps "mov.w" as one identifier because a dot may be part of a name. The first dot
    // splits it: MOV with size 1. The codes 0 to 3 stand for 1, 2, 4 and 8 bytes.
    size_t dot = m.find('.');
    if (dot != std::string::npos) {
        std::string suf = m.substr(dot + 1);
        m = m.substr(0, dot);
        if (suf == "B")
            s.size = 0;
        else if (suf == "W")
            s.size = 1;
        else if (suf == "D" || suf == "FLOAT")
            s.size = 2;
        else if (suf == "Q" || suf == "DOUBLE")
            s.size = 3;
        else {
            Error(file, line,
                  "unknown size suffix '." + first.s.substr(dot + 1) + "' (use .b, .w, .d or .q)");
            return;
        }
    }
    s.name = m;
    // Must precede the general '/' case, which accepts nothing but a number and would refuse
    // "sys/raw".
    if (p.IsP('/') && m == "SYS" && p.Peek(1).t == T::Ident && Upper(p.Peek(1).s) == "RAW") {
        p.k += 2;
        s.rawSys = true;
    } else if (p.IsP('/')) {
        ++p.k;
        if (p.Peek().t != T::Int) {
            Error(file, line, "a form number expected after '/'");
            return;
        }
        s.force = int(p.Peek().i);
        ++p.k;
    }
    if (!ParseOperands(p, s.ops, &s.extra)) {
        Error(file, line, p.err);
        return;
    }
    stmts_.push_back(std::move(s));
}

void Assembler::Include(const std::string& name, int file, int line, int depth) {
    // The main file has depth 0, so files nest down to depth 16 and an include found there is
    // refused. This is what ends a file that includes itself.
    if (depth >= 16) {
        Error(file, line, "includes nested too deeply (does a file include itself?)");
        return;
    }
    std::string path = name;
    if (!name.empty() && name[0] != '/') {
        // Relative names start from the directory of the including file: "b.inc" inside
        // "src/a.asm" is read as "src/b.inc". path is a copy, which matters because the push_back
        // further down may move the strings in files_.
        const std::string& cur = files_[size_t(file)];
        size_t slash = cur.rfind('/');
        if (slash != std::string::npos) path = cur.substr(0, slash + 1) + name;
    }
    std::string bytes;
    std::string why;
    // A readFile callback replaces the disk entirely. It gives no reason for a failure, so why
    // stays empty and the message ends after the path.
    bool ok = opt_.readFile ? opt_.readFile(path, bytes) : ReadWholeFile(path, bytes, why);
    if (!ok) {
        Error(file, line, "cannot read include file '" + path + "'" + (why.empty() ? "" : ": " + why));
        return;
    }
    files_.push_back(path);
    ParseText(bytes, int(files_.size() - 1), depth + 1);
}

// Pass 1: walks the statements in source order, gives each its section, offset and length, then
// fixes the sizes of text, pool and .bss. It returns false only if a section outgrows 32 bits;
// other errors are recorded and Emit still runs.
bool Assembler::Layout() {
    pass_ = 1;
    if (opt_.fragment) textBase_ = opt_.fragmentAddress;
    section_ = Section::Text;
    textOff_ = bssOff_ = headerOff_ = 0;
    for (Stmt& s : stmts_) {
        cur_ = &s;
        // Set before the directive runs, because Directive reads s.section and s.offset to work
        // out padding. A section switch itself is thus filed under the section it leaves.
        s.section = section_;
        s.offset = Loc();
        here_ = Addr(section_, s.offset);
        switch (s.kind) {
            case SK::Label: {
                Symbol& sym = syms_[s.name];
                sym.section = section_;
                sym.offset = Loc();
                sym.seen = true;
                break;
            }
            case SK::Const: {
                Symbol& sym = syms_[s.name];
                sym.hereAtDef = here_;
                sym.seen = true;
                break;
            }
            case SK::Directive:
                Directive(s, nullptr);
                break;
            case SK::Instr:
                Instruction(s, nullptr);
                break;
        }
        if (s.kind == SK::Directive && (s.name == "text" || s.name == "bss" || s.name == "header"))
            continue;
        // The sum is made in 64 bits; in 32 it could wrap to a small number and pass the test.
        if (section_ == Section::Text && uint64_t(textBase_) + textOff_ + s.length > 0xFFFFFFFFull) {
            Error(s, "the program does not fit 32-bit addresses");
            return false;
        }
        if (section_ == Section::Header && s.length && uint64_t(headerOff_) + s.length > cb::kSize)
            Error(s, "header data runs past byte 511");
        if (section_ == Section::Bss && uint64_t(bssOff_) + s.length > 0xFFFFFFFFull) {
            Error(s, "zero-filled data does not fit 32 bits");
            return false;
        }
        Loc() += s.length;
    }
    // The padding below rounds the end of the text up to a multiple of 4: an end at 525 gives (4 -
    // 1) % 4 = 3 more bytes, so 528. The outer % 4 makes it 0 when the end is already aligned.
    textSize_ = textOff_;
    // The pool of ParamBlocks and strings follows the code, word-aligned.
    if (poolSize_ > 0) textSize_ += (4 - (textBase_ + textSize_) % 4) % 4;
    poolBase_ = textBase_ + textSize_;
    // Pad the image so that the zero-filled data starts on the boundary its .align asks for
    // (at least a word). Without a pool or .bss the image ends where the source does.
    if (bssOff_ > 0) {
        uint32_t end = poolBase_ + poolSize_;
        // The padding is counted as part of the pool, which moves BssBase() along with it. With
        // bssAlign_ 16 and an end at 1000 it is (16 - 8) % 16 = 8 bytes, and .bss starts at 1008.
        poolSize_ += (bssAlign_ - end % bssAlign_) % bssAlign_;
    }
    bssSize_ = bssOff_;
    layoutDone_ = true;
    cur_ = nullptr;
    return true;
}

// Pass 2: goes over the same statements with the places Layout gave them. Instruction and
// Directive must write within the length fixed in pass 1, since the following statement's offset
// depends on it.
void Assembler::Emit() {
    pass_ = 2;
    // Lines count from 1, so 0 means that no size directive was given; errors about the total size
    // then point at the last statement.
    if (sizeLine_ == 0 && !stmts_.empty()) sizeFile_ = stmts_.back().file, sizeLine_ = stmts_.back().line;
    // A program image is code and data; pictures, sounds and music live in files of their own.
    // An image past 256 MiB is a mistake (a .space meant for .bss, a wrong count), refused here
    // before it is made in memory.
    constexpr uint64_t kMaxImageBytes = uint64_t(256) << 20;
    if (uint64_t(textSize_) + poolSize_ > kMaxImageBytes) {
        Error(sizeFile_, sizeLine_,
              "the image would be " + std::to_string(uint64_t(textSize_) + poolSize_) +
                  " bytes; at most 268435456 (256 MiB) are allowed (reserve large areas in .bss)");
        return;
    }
    try {
        // Both buffers start as zeros at full size, so Put can write at any offset and padding
        // needs no code of its own.
        text_.assign(textSize_ + poolSize_, '\0');
        pool_.assign(poolSize_, '\0');
    } catch (const std::bad_alloc&) {
        Error(sizeFile_, sizeLine_,
              "out of memory for an image of " + std::to_string(uint64_t(textSize_) + poolSize_) +
                  " bytes");
        return;
    }
    for (Stmt& s : stmts_) {
        cur_ = &s;
        here_ = Addr(s.section, s.offset);
        if (s.failed) continue;
        if (s.kind == SK::Directive)
            Directive(s, &s);
        else if (s.kind == SK::Instr)
            Instruction(s, &s);
        else if (s.kind == SK::Const)
            SymbolValue(s.name);  // reports what is wrong with it
    }
    // The pool is filled in its own buffer and copied behind the text once all statements are
    // done. With an empty pool nothing is copied, and indexing a string at its size is still
    // valid.
    std::memcpy(&text_[textSize_], pool_.data(), poolSize_);
    cur_ = nullptr;
    if (dataSizeSet_ >= 0 && uint64_t(dataSizeSet_) < bssSize_)
        Error(datasizeFile_, datasizeLine_,
              ".datasize " + std::to_string(dataSizeSet_) + " is smaller than the " +
                  std::to_string(bssSize_) + " bytes the .bss section reserves");
    // The first operand is 64 bits wide, which carries the whole sum into 64 bits, so it cannot
    // wrap before the test.
    uint64_t total = uint64_t(textBase_) + text_.size() + DataSize() + stackSize_ + heapSize_;
    if (!opt_.fragment && total > 0xFFFFFFFFull)
        Error(sizeFile_, sizeLine_, "image, data, stack and heap together do not fit 32 bits");
}

// Starts from header_, zeros plus whatever .header stored, and then writes the assembler's own
// fields over it. text_ already contains the pool and its padding; .bss adds nothing to the image
// and shows up only in the data size.
std::string Assembler::BuildImage() {
    std::string img = header_;
    auto put32 = [&](uint32_t off, uint32_t v) { std::memcpy(&img[off], &v, 4); };
    std::memcpy(&img[cb::kMagic], "VELM", 4);
    img[cb::kFormatDigit] = '6';
    img[cb::kFormatDigit + 1] = 0;
    img[cb::kVersionMajor] = char(versionMajor_);
    img[cb::kVersionMinor] = char(versionMinor_);
    put32(cb::kImageSize, uint32_t(cb::kSize + text_.size()));
    put32(cb::kDataSize, DataSize());
    put32(cb::kStackSize, stackSize_);
    put32(cb::kHeapSize, heapSize_);
    return img + text_;
}

// Writes bytes at the statement's place (pass 2).
void Assembler::Put(const Stmt& s, uint32_t at, const void* bytes, size_t n) {
    // Text is copied straight to its offset, header data is checked byte by byte, and a .bss
    // statement writes nothing at all.
    if (s.section == Section::Text)
        std::memcpy(&text_[s.offset + at], bytes, n);
    else if (s.section == Section::Header) {
        for (size_t k = 0; k < n; ++k) {
            uint32_t off = s.offset + at + uint32_t(k);
            if (off >= cb::kSize) {
                Error(s, "header data runs past byte 511");
                return;
            }
            // Fill bytes count too: a .space or .align in the header section that reaches an owned
            // field is refused even when it would write zeros.
            if (HeaderByteOwned(off)) {
                Error(s, "header byte " + std::to_string(off) +
                             " holds a field gxasm writes itself (use .version, .datasize, .stacksize, "
                             ".heapsize)");
                return;
            }
            header_[off] = static_cast<const char*>(bytes)[k];
        }
    }
}

// ---- Directives -------------------------------------------------------------------------
// Pass 1 (out == nullptr): sets s.length. Pass 2: writes the bytes.
void Assembler::Directive(Stmt& s, Stmt* out) {
    const std::string& d = s.name;
    // Has to succeed before a directive touches s.ops[0].e: it guarantees the number of operands
    // and that each is a plain value. Strings pass only for the text directives and .byte.
    auto needOps = [&](size_t lo, size_t hi) {
        if (s.ops.size() < lo || s.ops.size() > hi) {
            Error(s,
                  "." + d + " takes " +
                      (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                      " value" + (hi == 1 ? "" : "s"));
            return false;
        }
        for (const Opnd& o : s.ops)
            if (o.k != OK::Imm &&
                !(o.k == OK::Str && (d == "byte" || d == "ascii" || d == "asciz" || d == "string"))) {
                Error(s, "." + d + " takes plain values, not registers or memory operands");
                return false;
            }
        return true;
    };
    if (d == "text" || d == "bss") {
        if (!out) {
            if (!s.ops.empty()) {
                Error(s, "." + d + " takes no values");
                return;
            }
            // Switching happens in pass 1 alone; pass 2 relies on the section stored in each
            // statement. Text and .bss keep separate counters, so coming back to .text continues
            // where it stopped, while .header sets its offset anew.
            section_ = d == "text" ? Section::Text : Section::Bss;
        }
        return;
    }
    if (d == "header") {
        if (!out) {
            if (opt_.fragment) {
                Error(s, ".header is not allowed here");
                return;
            }
            int64_t off;
            // The offset decides where later statements go, so its value must be known in pass 1
            // already.
            if (!needOps(1, 1) || !KnownInt(s, s.ops[0].e, off, "the header offset")) return;
            if (off < 0 || off >= int64_t(cb::kSize)) {
                Error(s, "header offset " + std::to_string(off) + " outside 0..511");
                return;
            }
            section_ = Section::Header;
            headerOff_ = uint32_t(off);
        }
        return;
    }
    if (d == "version" || d == "datasize" || d == "stacksize" || d == "heapsize") {
        if (out) return;
        if (opt_.fragment) {
            Error(s, "." + d + " is not allowed here");
            return;
        }
        if (d == "version") {
            int64_t ma, mi;
            if (!needOps(2, 2) || !KnownInt(s, s.ops[0].e, ma, "the version") ||
                !KnownInt(s, s.ops[1].e, mi, "the version"))
                return;
            if (ma < 0 || ma > 255 || mi < 0 || mi > 255) {
                Error(s, "version numbers are bytes (0..255)");
                return;
            }
            // A flag is needed because a version equal to the default would not show that it had
            // been set. The data size does without one, as -1 marks it as unset.
            if (versionSet_) {
                Error(s, ".version given twice");
                return;
            }
            versionSet_ = true;
            versionMajor_ = int(ma), versionMinor_ = int(mi);
            return;
        }
        int64_t v;
        if (!needOps(1, 1) || !KnownInt(s, s.ops[0].e, v, ("." + d).c_str())) return;
        if (v < 0 || v > 0xFFFFFFFFLL) {
            Error(s, "." + d + " " + std::to_string(v) + " does not fit 32 bits");
            return;
        }
        if (d == "datasize") {
            if (dataSizeSet_ >= 0) {
                Error(s, ".datasize given twice");
                return;
            }
            dataSizeSet_ = v;
            // Two places are kept: one for the complaint that .datasize is smaller than .bss, the
            // other, moved by each later size directive, for errors about the total.
            datasizeFile_ = sizeFile_ = s.file, datasizeLine_ = sizeLine_ = s.line;
        } else if (d == "stacksize") {
            if (stackSet_) {
                Error(s, ".stacksize given twice");
                return;
            }
            stackSet_ = true, stackSize_ = uint32_t(v);
            sizeFile_ = s.file, sizeLine_ = s.line;
        } else {
            if (heapSet_) {
                Error(s, ".heapsize given twice");
                return;
            }
            heapSet_ = true, heapSize_ = uint32_t(v);
            sizeFile_ = s.file, sizeLine_ = s.line;
        }
        return;
    }
    if (d == "align" || d == "space") {
        if (!out) {
            int64_t n, fill = 0;
            if (!needOps(1, 2) || !KnownInt(s, s.ops[0].e, n, ("the ." + d + " count").c_str())) return;
            if (s.ops.size() == 2 && !KnownInt(s, s.ops[1].e, fill, "the fill byte")) return;
            // Signed and unsigned spellings are both accepted: -1 and 255 end up as the same byte
            // 0xFF once masked with 255 below.
            if (fill < -128 || fill > 255) {
                Error(s, "fill byte " + std::to_string(fill) + " does not fit a byte");
                return;
            }
            if (fill != 0 && s.section == Section::Bss) {
                Error(s, "the .bss section holds zeros only");
                return;
            }
            if (d == "align") {
                // n & (n - 1) clears the lowest set bit, so it is zero just for powers of two
                // here: 16 & 15 is 0, but 12 & 11 is 8 and is refused.
                if (n < 1 || n > 65536 || (n & (n - 1))) {
                    Error(s, ".align takes a power of two up to 65536");
                    return;
                }
                // The .bss section starts on a boundary of its largest alignment (below).
                uint32_t a = s.section == Section::Bss ? s.offset : Addr(s.section, s.offset);
                if (s.section == Section::Bss) bssAlign_ = std::max(bssAlign_, uint32_t(n));
                // The distance to the next multiple of n: a = 525 and n = 16 give (16 - 13) % 16 =
                // 3. In .bss only the offset is aligned, as the base is not known yet; Layout
                // later puts the base on a multiple of bssAlign_, which makes the address come out
                // right.
                s.length = uint32_t((n - a % n) % n);
            } else {
                if (n < 0 || n > 0xFFFFFFFFLL) {
                    Error(s, ".space " + std::to_string(n) + " does not fit 32 bits");
                    return;
                }
                s.length = uint32_t(n);
            }
            // choice carries the fill byte over to pass 2, which then has no need to evaluate the
            // operands again.
            s.choice = int(fill & 255);
        } else if (s.section != Section::Bss && s.length) {
            std::string fill(s.length, char(s.choice));
            Put(s, 0, fill.data(), fill.size());
        }
        return;
    }
    bool isData = d == "byte" || d == "word" || d == "dword" || d == "qword" || d == "float" ||
                  d == "double" || d == "ascii" || d == "asciz" || d == "string";
    if (!isData) {
        Error(s, "unknown directive '." + d + "'");
        return;
    }
    if (s.section == Section::Bss) {
        if (!out) Error(s, "the .bss section holds zeros only: reserve it with .space");
        return;
    }
    if (d == "ascii" || d == "asciz" || d == "string") {
        if (!out) {
            if (s.ops.size() != 1 || s.ops[0].k != OK::Str) {
                Error(s, "." + d + " takes one string in quotes");
                return;
            }
            // .asciz and .string count one more byte for the terminating zero: "hi" takes 3 bytes,
            // with .ascii 2. Pass 2 must append the same byte.
            s.length = uint32_t(s.ops[0].str.size() + (d == "ascii" ? 0 : 1));
        } else {
            std::string b = s.ops[0].str;
            if (d != "ascii") b.push_back('\0');
            Put(s, 0, b.data(), b.size());
        }
        return;
    }
    unsigned width = d == "byte" ? 1 : d == "word" ? 2 : (d == "dword" || d == "float") ? 4 : 8;
    if (!out) {
        if (!needOps(1, 1u << 30)) return;
        uint32_t n = 0;
        // A string inside .byte takes one byte per character and no terminator, so .byte "AB", 0
        // has a length of 3.
        for (const Opnd& o : s.ops) n += o.k == OK::Str ? uint32_t(o.str.size()) : width;
        s.length = n;
        return;
    }
    uint32_t at = 0;
    for (const Opnd& o : s.ops) {
        if (o.k == OK::Str) {
            Put(s, at, o.str.data(), o.str.size());
            at += uint32_t(o.str.size());
            continue;
        }
        Val v = Eval(o.e);
        uint8_t b[8] = {};
        if (v.known) {
            if (d == "float") {
                float f = float(v.AsDouble());
                std::memcpy(b, &f, 4);
            } else if (d == "double") {
                double f = v.AsDouble();
                std::memcpy(b, &f, 8);
            } else {
                int64_t i;
                // The range joins signed and unsigned values of the width: .byte takes -128..255,
                // .word -32768..65535. Eight bytes are a separate case because shifting by 64 is
                // undefined; there every 64-bit pattern is accepted.
                const int64_t lo = width == 8 ? INT64_MIN : -(int64_t(1) << (8 * width - 1));
                const int64_t hi = width == 8 ? INT64_MAX : (int64_t(1) << (8 * width)) - 1;
                if (v.isFloat)
                    Bad("." + d + " takes integers (use .float or .double)");
                else if (IntIn(v, lo, hi, "." + d + " value", i))
                    std::memcpy(b, &i, width);
            }
        }
        // Written even if the value is unknown or was refused, as zeros, so that at stays in step
        // with the length counted in pass 1.
        Put(s, at, b, width);
        at += width;
    }
}

}  // namespace velm::gxasm::detail
