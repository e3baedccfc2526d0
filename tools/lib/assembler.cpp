// gxasm: reads assembly text (with includes), lays it out in two passes and writes the program
// image. Pass 1 fixes every statement's length and encoding choice; pass 2 evaluates every value
// with all labels known and emits the bytes, checking that each value fits its field. The
// instruction encoding is vm/isa.h's; this file only maps operand syntax onto it.
#include "assembler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include "isa_canonical.h"
#include "msg/message_codes.h"
#include "sys/command_table.h"
#include "vm/control_block.h"
#include "vm/isa.h"

namespace velm::gxasm {

std::string AsmError::Format() const {
    return file + ":" + std::to_string(line) + ": error: " + text;
}

std::string AsmResult::ErrorText() const {
    std::string out;
    for (const AsmError& e : errors) out += e.Format() + "\n";
    return out;
}

namespace {

using isa::Place;

// ---------------------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------------------
enum class T { End, Ident, Int, Float, Str, Punct };
struct Tok {
    T t = T::End;
    std::string s;  // identifier text or string contents
    int64_t i = 0;
    double f = 0;
    char p = 0;  // punctuation; '<' and '>' stand for << and >>
};

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Reads one escape sequence after a backslash at s[k]; advances k past it.
bool LexEscape(const std::string& s, size_t& k, char& out, std::string& err) {
    if (k >= s.size()) {
        err = "unfinished escape sequence";
        return false;
    }
    char c = s[k++];
    switch (c) {
        case 'n':
            out = '\n';
            return true;
        case 't':
            out = '\t';
            return true;
        case 'r':
            out = '\r';
            return true;
        case '0':
            out = '\0';
            return true;
        case '\\':
            out = '\\';
            return true;
        case '"':
            out = '"';
            return true;
        case '\'':
            out = '\'';
            return true;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k]))) {
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(s[k]))
                                  ? s[k] - '0'
                                  : (std::tolower(s[k]) - 'a' + 10));
                ++k, ++n;
            }
            if (n == 0) {
                err = "\\x needs hexadecimal digits";
                return false;
            }
            out = char(v);
            return true;
        }
        default:
            err = std::string("unknown escape sequence \\") + c;
            return false;
    }
}

bool Lex(const std::string& s, std::vector<Tok>& out, std::string& err) {
    size_t k = 0;
    while (k < s.size()) {
        char c = s[k];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++k;
            continue;
        }
        if (c == ';' || (c == '/' && k + 1 < s.size() && s[k + 1] == '/')) break;
        Tok t;
        if (IsIdentStart(c)) {
            size_t b = k;
            while (k < s.size() && IsIdentChar(s[k])) ++k;
            t.t = T::Ident;
            t.s = s.substr(b, k - b);
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t b = k;
            if (c == '0' && k + 1 < s.size() &&
                (s[k + 1] == 'x' || s[k + 1] == 'X' || s[k + 1] == 'b' || s[k + 1] == 'B')) {
                int base = (s[k + 1] == 'x' || s[k + 1] == 'X') ? 16 : 2;
                k += 2;
                size_t d = k;
                while (k < s.size() && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
                std::string digits = s.substr(d, k - d);
                if (digits.empty()) {
                    err = "number without digits: " + s.substr(b, k - b);
                    return false;
                }
                errno = 0;
                char* end = nullptr;
                unsigned long long v = std::strtoull(digits.c_str(), &end, base);
                if (*end != '\0') {
                    err = "bad digit in number " + s.substr(b, k - b);
                    return false;
                }
                if (errno == ERANGE) {
                    err = "number does not fit 64 bits: " + s.substr(b, k - b);
                    return false;
                }
                t.t = T::Int;
                t.i = int64_t(uint64_t(v));
            } else {
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                bool isFloat = false;
                if (k < s.size() && s[k] == '.' && k + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[k + 1]))) {
                    isFloat = true;
                    ++k;
                    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                }
                if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
                    size_t e = k + 1;
                    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
                    if (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) {
                        isFloat = true;
                        k = e;
                        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                    }
                }
                if (k < s.size() && IsIdentChar(s[k])) {
                    err = "bad character after number " + s.substr(b, k - b + 1);
                    return false;
                }
                std::string text = s.substr(b, k - b);
                if (isFloat) {
                    t.t = T::Float;
                    t.f = std::strtod(text.c_str(), nullptr);
                } else {
                    errno = 0;
                    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
                    if (errno == ERANGE) {
                        err = "number does not fit 64 bits: " + text;
                        return false;
                    }
                    t.t = T::Int;
                    t.i = int64_t(uint64_t(v));
                }
            }
        } else if (c == '"') {
            ++k;
            t.t = T::Str;
            bool closed = false;
            while (k < s.size()) {
                char ch = s[k++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                if (ch == '\\') {
                    if (!LexEscape(s, k, ch, err)) return false;
                }
                t.s += ch;
            }
            if (!closed) {
                err = "string without its closing quote";
                return false;
            }
        } else if (c == '\'') {
            ++k;
            if (k >= s.size()) {
                err = "character constant without its closing quote";
                return false;
            }
            char ch = s[k++];
            if (ch == '\\' && !LexEscape(s, k, ch, err)) return false;
            if (k >= s.size() || s[k] != '\'') {
                err = "character constant without its closing quote";
                return false;
            }
            ++k;
            t.t = T::Int;
            t.i = static_cast<unsigned char>(ch);
        } else if (c == '<' || c == '>') {
            if (k + 1 >= s.size() || s[k + 1] != c) {
                err = std::string("unexpected character '") + c + "'";
                return false;
            }
            k += 2;
            t.t = T::Punct;
            t.p = c;
        } else if (std::strchr(",[]()+-*/%&|^~#:=!$", c)) {
            ++k;
            t.t = T::Punct;
            t.p = c;
        } else {
            err = std::string("unexpected character '") + c + "'";
            return false;
        }
        out.push_back(std::move(t));
    }
    out.push_back(Tok{});
    return true;
}

// "R0".."R4294967295" (any case): a register name; FP is the frame pointer keyword.
bool RegisterName(const std::string& s, uint64_t& n) {
    if (s.size() < 2 || (s[0] != 'R' && s[0] != 'r') || s.size() > 11) return false;
    uint64_t v = 0;
    for (size_t k = 1; k < s.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
        v = v * 10 + uint64_t(s[k] - '0');
    }
    if (s.size() > 2 && s[1] == '0') return false;  // R01 is a name, not a register
    n = v;
    return true;
}
bool IsFpName(const std::string& s) {
    return Upper(s) == "FP";
}
bool IsRegisterToken(const Tok& t) {
    uint64_t n;
    return t.t == T::Ident && (RegisterName(t.s, n) || IsFpName(t.s));
}

// ---------------------------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------------------------
struct Expr;
using ExprP = std::shared_ptr<const Expr>;
struct Expr {
    char op = 'n';  // n int, f float, s symbol, $ here, u negate, ~ complement, or a binary operator
    int64_t i = 0;
    double f = 0;
    std::string name;
    ExprP a, b;
};

struct Val {
    bool known = true;
    bool isFloat = false;
    int64_t i = 0;
    double f = 0;
    double AsDouble() const { return isFloat ? f : double(i); }
};

struct Parser {
    const std::vector<Tok>& toks;
    size_t k = 0;
    std::string err;
    std::string scope;  // the last plain label: ".name" means scope + ".name"

    explicit Parser(const std::vector<Tok>& t, std::string sc = "") : toks(t), scope(std::move(sc)) {}
    std::string Scoped(const std::string& name) const { return name[0] == '.' ? scope + name : name; }
    const Tok& Peek(size_t ahead = 0) const { return toks[std::min(k + ahead, toks.size() - 1)]; }
    bool IsP(char p, size_t ahead = 0) const { return Peek(ahead).t == T::Punct && Peek(ahead).p == p; }
    bool AtEnd() const { return Peek().t == T::End; }
    bool Fail(const std::string& m) {
        if (err.empty()) err = m;
        return false;
    }

    ExprP Bin(char op, ExprP a, ExprP b) {
        auto e = std::make_shared<Expr>();
        e->op = op;
        e->a = std::move(a);
        e->b = std::move(b);
        return e;
    }
    ExprP Primary() {
        const Tok& t = Peek();
        if (t.t == T::Int) {
            ++k;
            auto e = std::make_shared<Expr>();
            e->op = 'n';
            e->i = t.i;
            return e;
        }
        if (t.t == T::Float) {
            ++k;
            auto e = std::make_shared<Expr>();
            e->op = 'f';
            e->f = t.f;
            return e;
        }
        if (t.t == T::Ident) {
            if (IsRegisterToken(t)) {
                Fail("a register (" + t.s + ") cannot be part of an expression");
                return nullptr;
            }
            ++k;
            auto e = std::make_shared<Expr>();
            e->op = 's';
            e->name = Scoped(t.s);
            return e;
        }
        if (t.t == T::Punct && t.p == '$') {
            ++k;
            auto e = std::make_shared<Expr>();
            e->op = '$';
            return e;
        }
        if (t.t == T::Punct && t.p == '(') {
            ++k;
            ExprP e = Or();
            if (!e) return nullptr;
            if (!IsP(')')) {
                Fail("')' expected");
                return nullptr;
            }
            ++k;
            return e;
        }
        if (t.t == T::End)
            Fail("value expected at the end of the line");
        else if (t.t == T::Str)
            Fail("a string is not a number here");
        else
            Fail(std::string("value expected before '") + t.p + "'");
        return nullptr;
    }
    ExprP Unary() {
        if (IsP('-') || IsP('~') || IsP('+')) {
            char p = Peek().p;
            ++k;
            ExprP a = Unary();
            if (!a || p == '+') return a;
            auto e = std::make_shared<Expr>();
            e->op = p == '-' ? 'u' : '~';
            e->a = a;
            return e;
        }
        return Primary();
    }
    ExprP Mul() {
        ExprP a = Unary();
        while (a && (IsP('*') || IsP('/') || IsP('%'))) {
            char p = Peek().p;
            ++k;
            ExprP b = Unary();
            if (!b) return nullptr;
            a = Bin(p, a, b);
        }
        return a;
    }
    ExprP Add() {
        ExprP a = Mul();
        // An expression inside brackets stops before "+ Rn" and "+ FP": the register is the
        // operand's index, not part of the value.
        while (a && (IsP('+') || IsP('-')) && !(IsP('+') && IsRegisterToken(Peek(1)))) {
            char p = Peek().p;
            ++k;
            ExprP b = Mul();
            if (!b) return nullptr;
            a = Bin(p, a, b);
        }
        return a;
    }
    ExprP Shift() {
        ExprP a = Add();
        while (a && (IsP('<') || IsP('>'))) {
            char p = Peek().p;
            ++k;
            ExprP b = Add();
            if (!b) return nullptr;
            a = Bin(p, a, b);
        }
        return a;
    }
    ExprP And() {
        ExprP a = Shift();
        while (a && IsP('&')) {
            ++k;
            ExprP b = Shift();
            if (!b) return nullptr;
            a = Bin('&', a, b);
        }
        return a;
    }
    ExprP Xor() {
        ExprP a = And();
        while (a && IsP('^')) {
            ++k;
            ExprP b = And();
            if (!b) return nullptr;
            a = Bin('^', a, b);
        }
        return a;
    }
    ExprP Or() {
        ExprP a = Xor();
        while (a && IsP('|')) {
            ++k;
            ExprP b = Xor();
            if (!b) return nullptr;
            a = Bin('|', a, b);
        }
        return a;
    }
    ExprP Expression() { return Or(); }
};

// ---------------------------------------------------------------------------------------------
// Operands and statements
// ---------------------------------------------------------------------------------------------
enum class OK { Reg, Abs, Idx, Fp, Imm, Str };
struct Opnd {
    OK k = OK::Imm;
    uint64_t reg = 0;  // Reg, Idx
    ExprP e;           // Abs, Idx (may be null: [Rn]), Fp (may be null: [FP]), Imm
    std::string str;   // Str
};

enum class Section { Text, Bss, Header };

enum class SK { Label, Const, Directive, Instr };
struct Stmt {
    int file = 0, line = 0;
    SK kind = SK::Instr;
    std::string name;  // label or constant name, directive (lower case), mnemonic (upper case)
    int size = -1;     // size suffix, -1 when none
    int force = -1;    // "/N": a forced EMOD form
    std::vector<Opnd> ops;
    ExprP value;          // Const
    std::string spelled;  // Instr: the mnemonic as written
    ExprP extra;          // Instr: "! bits" set in the word where the machine ignores them
    // Layout (pass 1)
    Section section = Section::Text;
    uint32_t offset = 0;  // within its section
    uint32_t length = 0;  // bytes
    int choice = -1;      // the encoding picked in pass 1 (EMOD, or a push kind)
    bool failed = false;
    uint32_t poolOffset = 0;            // sys/dlog: the ParamBlock or string in the pool
    std::vector<uint32_t> poolStrings;  // sys: pool offsets of string arguments
    uint32_t hereAtDef = 0;             // Const: the address where it was defined
};

struct Symbol {
    enum Kind { Label, Const } kind = Label;
    Section section = Section::Text;
    uint32_t offset = 0;
    ExprP e;
    int file = 0, line = 0;
    bool seen = false;  // pass 1 has passed its definition
    bool evaluating = false;
    uint32_t hereAtDef = 0;
};

// Fields of the header the assembler fills itself; `.header` data may not overwrite them.
bool HeaderByteOwned(uint32_t off) {
    auto in = [&](uint32_t b, uint32_t n) { return off >= b && off < b + n; };
    return in(cb::kMagic, 4) || in(cb::kFormatDigit, 2) || in(cb::kVersionMajor, 2) ||
           in(cb::kImageSize, 4) || in(cb::kDataSize, 4) || in(cb::kStackSize, 4) || in(cb::kHeapSize, 4);
}

bool FitsU32(int64_t v) {
    return v >= -2147483648LL && v <= 4294967295LL;
}

class Assembler {
  public:
    explicit Assembler(const AsmOptions& o) : opt_(o) {}

    AsmResult Run(const std::string& source, const std::string& fileName) {
        AsmResult r;
        files_.push_back(fileName);
        ParseText(source, 0, 0);
        // Every phase runs even after errors, so that one run reports as much as it can.
        if (Layout()) Emit();
        // Report in source order: by file (in the order they were read), then by line.
        std::stable_sort(errors_.begin(), errors_.end(), [&](const AsmError& x, const AsmError& y) {
            size_t fx = FileIndex(x.file), fy = FileIndex(y.file);
            return fx != fy ? fx < fy : x.line < y.line;
        });
        r.errors = errors_;
        r.ok = errors_.empty();
        if (r.ok) r.image = opt_.fragment ? text_ : BuildImage();
        return r;
    }

  private:
    const AsmOptions& opt_;
    std::vector<std::string> files_;
    std::vector<Stmt> stmts_;
    std::map<std::string, Symbol> syms_;
    std::vector<AsmError> errors_;
    int pass_ = 0;
    std::string scope_;  // the last plain label seen while parsing

    // Header settings
    int versionMajor_ = kDefaultVersionMajor, versionMinor_ = kDefaultVersionMinor;
    int64_t dataSizeSet_ = -1;
    uint32_t stackSize_ = kDefaultStackSize, heapSize_ = kDefaultHeapSize;
    bool stackSet_ = false, heapSet_ = false, versionSet_ = false;
    std::string header_ = std::string(cb::kSize, '\0');
    // Where the sizes were set, for errors about them (the last line of the source otherwise).
    int datasizeFile_ = 0, datasizeLine_ = 0, sizeFile_ = 0, sizeLine_ = 0;

    // Layout
    uint32_t textBase_ = cb::kSize;
    uint32_t textSize_ = 0;  // before the pool
    uint32_t poolBase_ = 0;  // address of the pool
    uint32_t poolSize_ = 0;
    uint32_t bssSize_ = 0;
    uint32_t bssAlign_ = 4;
    bool layoutDone_ = false;
    std::string text_;  // code, data and pool bytes
    std::string pool_;

    // Current statement while evaluating
    const Stmt* cur_ = nullptr;
    uint32_t here_ = 0;
    bool hereKnown_ = true;

    size_t FileIndex(const std::string& name) const {
        for (size_t k = 0; k < files_.size(); ++k)
            if (files_[k] == name) return k;
        return files_.size();
    }

    // Built-in names: the command words, the message codes and the ControlBlock addresses,
    // read from their tables on each lookup.
    static bool Builtin(const std::string& name, int64_t& v) {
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

    void Error(int file, int line, const std::string& text) {
        errors_.push_back({files_[size_t(file)], line, text});
    }
    void Error(const Stmt& s, const std::string& text) {
        Error(s.file, s.line, text);
        const_cast<Stmt&>(s).failed = true;
    }

    // ---- Parsing ---------------------------------------------------------------------------
    void ParseText(const std::string& source, int file, int depth) {
        std::istringstream in(source);
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            std::vector<Tok> toks;
            std::string err;
            if (!Lex(line, toks, err)) {
                Error(file, lineNo, err);
                continue;
            }
            ParseLine(toks, file, lineNo, depth);
        }
    }

    bool ParseOperand(Parser& p, Opnd& o) {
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
        if (p.IsP('#')) ++p.k;
        o.k = OK::Imm;
        o.e = p.Expression();
        return o.e != nullptr;
    }

    // Operands separated by commas; an instruction may end with "! bits" (see EmitWords).
    bool ParseOperands(Parser& p, std::vector<Opnd>& ops, ExprP* extra = nullptr) {
        if (p.AtEnd()) return true;
        for (;;) {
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
            if (extra && p.IsP('!')) continue;
            if (!p.IsP(',')) return p.Fail("',' or the end of the line expected");
            ++p.k;
        }
    }

    bool DefineName(const std::string& name, Symbol s, int file, int line) {
        uint64_t n;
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

    void ParseLine(const std::vector<Tok>& toks, int file, int line, int depth) {
        Parser p(toks, scope_);
        // Labels: NAME ':' (several may share a line). A plain label opens the scope of the
        // local labels (".name") that follow it.
        while (p.Peek().t == T::Ident && p.IsP(':', 1)) {
            Stmt s;
            s.file = file, s.line = line, s.kind = SK::Label, s.name = p.Scoped(p.Peek().s);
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
                if (s.ops.size() != 1 || s.ops[0].k != OK::Str) {
                    Error(file, line, ".include takes a file name in quotes");
                    return;
                }
                Include(s.ops[0].str, file, line, depth);
                return;
            }
            stmts_.push_back(std::move(s));
            return;
        }
        // Instruction: MNEMONIC[.size][/form] operands
        s.kind = SK::Instr;
        std::string m = Upper(first.s);
        s.spelled = first.s;
        ++p.k;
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
        if (p.IsP('/')) {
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

    void Include(const std::string& name, int file, int line, int depth) {
        if (depth >= 16) {
            Error(file, line, "includes nested too deeply (does a file include itself?)");
            return;
        }
        std::string path = name;
        if (!name.empty() && name[0] != '/') {
            const std::string& cur = files_[size_t(file)];
            size_t slash = cur.rfind('/');
            if (slash != std::string::npos) path = cur.substr(0, slash + 1) + name;
        }
        std::string bytes;
        bool ok = opt_.readFile ? opt_.readFile(path, bytes) : ReadDisk(path, bytes);
        if (!ok) {
            Error(file, line, "cannot read include file '" + path + "'");
            return;
        }
        files_.push_back(path);
        ParseText(bytes, int(files_.size() - 1), depth + 1);
    }

    static bool ReadDisk(const std::string& path, std::string& bytes) {
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        std::ostringstream ss;
        ss << f.rdbuf();
        bytes = ss.str();
        return !f.bad();
    }

    // ---- Evaluation ------------------------------------------------------------------------
    // In pass 1 a value that depends on a label not yet laid out is unknown (no error); pass 2
    // knows every label and reports what is wrong.
    Val Unknown() {
        Val v;
        v.known = false;
        return v;
    }
    Val Bad(const std::string& text) {
        if (pass_ == 2 && cur_) Error(*cur_, text);
        return Unknown();
    }

    Val SymbolValue(const std::string& name) {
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

    Val Eval(const ExprP& e) {
        Val v;
        switch (e->op) {
            case 'n':
                v.i = e->i;
                return v;
            case 'f':
                v.isFloat = true;
                v.f = e->f;
                return v;
            case 's':
                return SymbolValue(e->name);
            case '$':
                if (!hereKnown_) return Unknown();
                v.i = here_;
                return v;
            case 'u': {
                Val a = Eval(e->a);
                if (!a.known) return a;
                if (a.isFloat)
                    a.f = -a.f;
                else
                    a.i = int64_t(0 - uint64_t(a.i));
                return a;
            }
            case '~': {
                Val a = Eval(e->a);
                if (!a.known) return a;
                if (a.isFloat) return Bad("'~' needs an integer");
                a.i = ~a.i;
                return a;
            }
        }
        Val a = Eval(e->a), b = Eval(e->b);
        if (!a.known || !b.known) return Unknown();
        if (a.isFloat || b.isFloat) {
            double x = a.AsDouble(), y = b.AsDouble();
            v.isFloat = true;
            switch (e->op) {
                case '+':
                    v.f = x + y;
                    return v;
                case '-':
                    v.f = x - y;
                    return v;
                case '*':
                    v.f = x * y;
                    return v;
                case '/':
                    v.f = x / y;
                    return v;
                default:
                    return Bad(std::string("'") +
                               (e->op == '<'   ? "<<"
                                : e->op == '>' ? ">>"
                                               : std::string(1, e->op)) +
                               "' needs integers");
            }
        }
        uint64_t x = uint64_t(a.i), y = uint64_t(b.i);
        switch (e->op) {
            case '+':
                v.i = int64_t(x + y);
                return v;
            case '-':
                v.i = int64_t(x - y);
                return v;
            case '*':
                v.i = int64_t(x * y);
                return v;
            case '/':
            case '%':
                if (b.i == 0) return Bad("division by zero");
                if (a.i == INT64_MIN && b.i == -1) {
                    v.i = e->op == '/' ? a.i : 0;
                    return v;
                }
                v.i = e->op == '/' ? a.i / b.i : a.i % b.i;
                return v;
            case '&':
                v.i = int64_t(x & y);
                return v;
            case '|':
                v.i = int64_t(x | y);
                return v;
            case '^':
                v.i = int64_t(x ^ y);
                return v;
            case '<':
            case '>':
                if (b.i < 0 || b.i > 63) return Bad("shift count " + std::to_string(b.i) + " outside 0..63");
                v.i = e->op == '<' ? int64_t(x << y) : int64_t(x >> y);
                return v;
        }
        return Bad("bad expression");
    }

    // A value that must be a known integer now (sizes, counts, alignment): an error otherwise.
    bool KnownInt(const Stmt& s, const ExprP& e, int64_t& out, const char* what) {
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
    bool IntIn(const Val& v, int64_t lo, int64_t hi, const std::string& what, int64_t& out) {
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
    bool Word32(const ExprP& e, const std::string& what, uint32_t& out) {
        Val v = Eval(e);
        int64_t i;
        if (!IntIn(v, -2147483648LL, 4294967295LL, what, i)) return false;
        out = uint32_t(i);
        return true;
    }
    // An immediate's bit pattern at `size`: integers are bit patterns, floating-point values
    // become FLOAT bits at size 2 and DOUBLE bits at size 3.
    bool ImmBits(const Val& v, unsigned size, uint64_t& bits) {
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
    static bool BitsFitQ4(uint64_t bits, unsigned size, int32_t& q) {
        if (size == 3) {
            if (bits > 0xFFFFFFFFull) return false;
        }
        q = int32_t(uint32_t(bits));
        return isa::FitsQ4(q);
    }
    // The bit pattern of a known value at `size`, without reports: false when it has none
    // (a floating-point value at size .b/.w, an integer over 32 bits below size .q).
    static bool SilentBits(const Val& v, unsigned size, uint64_t& bits) {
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
    bool ImmFitsQ4Now(const ExprP& e, unsigned size) {
        uint64_t bits;
        int32_t q;
        return SilentBits(Eval(e), size, bits) && BitsFitQ4(bits, size, q);
    }

    // ---- Layout and emission ---------------------------------------------------------------
    uint32_t BssBase() const { return textBase_ + textSize_ + poolSize_; }

    Section section_ = Section::Text;
    uint32_t textOff_ = 0, bssOff_ = 0, headerOff_ = 0;

    uint32_t& Loc() {
        return section_ == Section::Text ? textOff_ : section_ == Section::Bss ? bssOff_ : headerOff_;
    }
    uint32_t Addr(Section sec, uint32_t off) const {
        return sec == Section::Text ? textBase_ + off : sec == Section::Header ? off : BssBase() + off;
    }

    bool Layout() {
        pass_ = 1;
        if (opt_.fragment) textBase_ = opt_.fragmentAddress;
        section_ = Section::Text;
        textOff_ = bssOff_ = headerOff_ = 0;
        for (Stmt& s : stmts_) {
            cur_ = &s;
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
        textSize_ = textOff_;
        // The pool of ParamBlocks and strings follows the code, word-aligned.
        if (poolSize_ > 0) textSize_ += (4 - (textBase_ + textSize_) % 4) % 4;
        poolBase_ = textBase_ + textSize_;
        // Pad the image so that the zero-filled data starts on the boundary its .align asks for
        // (at least a word). Without a pool or .bss the image ends where the source does.
        if (bssOff_ > 0) {
            uint32_t end = poolBase_ + poolSize_;
            poolSize_ += (bssAlign_ - end % bssAlign_) % bssAlign_;
        }
        bssSize_ = bssOff_;
        layoutDone_ = true;
        cur_ = nullptr;
        return true;
    }

    void Emit() {
        pass_ = 2;
        if (sizeLine_ == 0 && !stmts_.empty()) sizeFile_ = stmts_.back().file, sizeLine_ = stmts_.back().line;
        try {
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
        std::memcpy(&text_[textSize_], pool_.data(), poolSize_);
        cur_ = nullptr;
        if (dataSizeSet_ >= 0 && uint64_t(dataSizeSet_) < bssSize_)
            Error(datasizeFile_, datasizeLine_,
                  ".datasize " + std::to_string(dataSizeSet_) + " is smaller than the " +
                      std::to_string(bssSize_) + " bytes the .bss section reserves");
        uint64_t total = uint64_t(textBase_) + text_.size() + DataSize() + stackSize_ + heapSize_;
        if (!opt_.fragment && total > 0xFFFFFFFFull)
            Error(sizeFile_, sizeLine_, "image, data, stack and heap together do not fit 32 bits");
    }

    uint32_t DataSize() const { return dataSizeSet_ >= 0 ? uint32_t(dataSizeSet_) : bssSize_; }

    std::string BuildImage() {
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
    void Put(const Stmt& s, uint32_t at, const void* bytes, size_t n) {
        if (s.section == Section::Text)
            std::memcpy(&text_[s.offset + at], bytes, n);
        else if (s.section == Section::Header) {
            for (size_t k = 0; k < n; ++k) {
                uint32_t off = s.offset + at + uint32_t(k);
                if (off >= cb::kSize) {
                    Error(s, "header data runs past byte 511");
                    return;
                }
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
    void Directive(Stmt& s, Stmt* out) {
        const std::string& d = s.name;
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
                if (fill < -128 || fill > 255) {
                    Error(s, "fill byte " + std::to_string(fill) + " does not fit a byte");
                    return;
                }
                if (fill != 0 && s.section == Section::Bss) {
                    Error(s, "the .bss section holds zeros only");
                    return;
                }
                if (d == "align") {
                    if (n < 1 || n > 65536 || (n & (n - 1))) {
                        Error(s, ".align takes a power of two up to 65536");
                        return;
                    }
                    // The .bss section starts on a boundary of its largest alignment (below).
                    uint32_t a = s.section == Section::Bss ? s.offset : Addr(s.section, s.offset);
                    if (s.section == Section::Bss) bssAlign_ = std::max(bssAlign_, uint32_t(n));
                    s.length = uint32_t((n - a % n) % n);
                } else {
                    if (n < 0 || n > 0xFFFFFFFFLL) {
                        Error(s, ".space " + std::to_string(n) + " does not fit 32 bits");
                        return;
                    }
                    s.length = uint32_t(n);
                }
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
                    const int64_t lo = width == 8 ? INT64_MIN : -(int64_t(1) << (8 * width - 1));
                    const int64_t hi = width == 8 ? INT64_MAX : (int64_t(1) << (8 * width)) - 1;
                    if (v.isFloat)
                        Bad("." + d + " takes integers (use .float or .double)");
                    else if (IntIn(v, lo, hi, "." + d + " value", i))
                        std::memcpy(b, &i, width);
                }
            }
            Put(s, at, b, width);
            at += width;
        }
    }

    // ---- Instructions -----------------------------------------------------------------------
    // "! bits": bits XORed into the instruction word, allowed only where the machine ignores
    // them (the word must still decode to the same instruction). gxdis writes them for words
    // that carry such bits, so that every word it reads assembles back unchanged.
    void EmitWords(Stmt& s, std::vector<uint32_t> w) {
        if (w.size() * 4 != s.length) {
            Error(s, "internal error: the instruction changed length between passes");
            return;
        }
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

    static Place PlaceOfA(const Opnd& o) {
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
    static Place PlaceOfB(const Opnd& o, Place a, bool q4) {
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
    static std::string Describe(Place p) { return std::string(isa::PlaceName(p)); }

    bool Reg4(const Opnd& o, unsigned& r) {
        if (o.reg > 15)
            return Bad("register R" + std::to_string(o.reg) +
                       " cannot be used here (this field holds R0..R15)"),
                   false;
        r = unsigned(o.reg);
        return true;
    }
    const ExprP zero_ = std::make_shared<Expr>();  // the value of a missing offset ([Rn], [FP])
    ExprP ZeroIfNull(const ExprP& e) { return e ? e : zero_; }

    // A two-operand instruction. `op` is the opcode; the form comes from the operands (or "/N").
    void TwoOperand(Stmt& s, bool emit, unsigned op) {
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
        const bool pushbCount = op == isa::kOpPUSHB && A.k == OK::Imm;
        if (!emit) {
            Place a = PlaceOfA(A);
            if (pushbCount) {
                // PUSHB's form [a1], [a2 + Rn] takes the byte count from the word a1 itself.
                if (B.k != OK::Idx) {
                    Error(s, "PUSHB with a literal byte count takes its source as [a + Rn]");
                    return;
                }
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
            if (s.force >= 0) {
                if (s.force > 31 || !isa::kTwoOpForms[s.force].valid) {
                    Error(s, "/" + std::to_string(s.force) + " is not a two-operand form");
                    return;
                }
                const isa::TwoOpForm& f = isa::kTwoOpForms[s.force];
                b = PlaceOfB(B, a, f.b.place == Place::kQ4);
                if (f.a.place != a || f.b.place != b) {
                    Error(s, "form /" + std::to_string(s.force) + " takes " + Describe(f.a.place) + ", " +
                                 Describe(f.b.place) + ", not " + Describe(a) + ", " + Describe(b));
                    return;
                }
            } else {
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
        std::vector<uint32_t> ext;
        bool ok = true;
        auto regInto = [&](const Opnd& o, isa::Field fld) {
            unsigned r = 0;
            if (!Reg4(o, r)) {
                ok = false;
                return;
            }
            (fld == isa::Field::kRA ? fields.ra : fields.rb) = r;
        };
        auto operand = [&](const Opnd& o, const isa::Operand& place, bool isA) {
            uint32_t w = 0;
            switch (place.place) {
                case Place::kReg:
                    regInto(o, place.field);
                    break;
                case Place::kAbsIdx:
                    regInto(o, place.field);
                    if (Word32(ZeroIfNull(o.e), "address", w))
                        ext.push_back(w);
                    else
                        ok = false, ext.push_back(0);
                    break;
                case Place::kAbs:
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
                    if (!ImmBits(Eval(o.e), size, bits)) {
                        ok = false;
                        break;
                    }
                    if (!BitsFitQ4(bits, size, q)) {
                        Bad("value does not fit the 4-bit immediate (q4: -8..7)");
                        ok = false;
                        break;
                    }
                    fields.q4 = q;
                    break;
                }
                case Place::kImm: {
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
        operand(A, f.a, true);
        operand(B, f.b, false);
        if (!ok) return;
        std::vector<uint32_t> w{isa::EncodeTwoOp(op, size, unsigned(s.choice), fields)};
        w.insert(w.end(), ext.begin(), ext.end());
        EmitWords(s, w);
    }

    void Unary(Stmt& s, bool emit, unsigned op) {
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
        switch (form) {
            case isa::kUnReg:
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
        if (form == isa::kUnAbs || form == isa::kUnAbsIdx) w.push_back(a);
        EmitWords(s, w);
    }

    // push.w/.d/.q with an immediate: the short form (value in the word) when it fits.
    enum PushKind { kPushW, kPushWS, kPushD, kPushDS, kPushQ, kPushQS };
    void PushImmediate(Stmt& s, bool emit, unsigned size) {
        if (!emit) {
            if (size == 0) {
                Error(s, "no push of a byte immediate: use push.w");
                return;
            }
            int kind;
            if (size == 1)
                kind = kPushWS;
            else {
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
    static uint32_t PushLength(int kind) {
        return kind == kPushW || kind == kPushD ? 8 : kind == kPushQ ? 12 : 4;
    }
    void EmitPush(Stmt& s, int kind, const ExprP& e) {
        Val v = Eval(e);
        if (!v.known) return;
        std::vector<uint32_t> w;
        uint64_t bits = 0;
        int64_t i;
        switch (kind) {
            case kPushW:
            case kPushWS:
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
                if (!isa::FitsS22(int32_t(uint32_t(bits)))) {
                    Bad("value does not fit PUSHDS (-2097152..2097151)");
                    return;
                }
                w = {isa::EncodePushDS(int32_t(uint32_t(bits)))};
                break;
            case kPushQ:
                if (!ImmBits(v, 3, bits)) return;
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

    bool Target(const ExprP& e, const char* what, uint32_t& t) {
        Val v = Eval(e);
        if (!v.known) return false;
        int64_t i;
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
    bool SmallInt(const Stmt& s, size_t k, int64_t lo, int64_t hi, const char* what, int64_t& out) {
        if (k >= s.ops.size()) {
            out = 0;
            return true;
        }
        if (s.ops[k].k != OK::Imm) return Bad(std::string(what) + " must be a number"), false;
        return IntIn(Eval(s.ops[k].e), lo, hi, what, out);
    }

    void Instruction(Stmt& s, Stmt* out) {
        const bool emit = out != nullptr;
        const std::string& m = s.name;
        if (!emit) {
            uint32_t a = Addr(s.section, s.offset);
            if (s.section != Section::Text) {
                Error(s, "instructions belong in the .text section");
                return;
            }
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
                s.length = 8;
                return;
            }
            uint32_t w = 0, t = 0;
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
            if (Word32(s.ops[0].e, "call target", t) && SmallInt(s, 1, 0, 65535, "argument byte count", n))
                EmitWords(s, {isa::EncodeJsr(uint32_t(n)), t});
            return;
        }
        if (m == "JSRR") {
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

    // ---- sys and dlog pseudo-instructions ---------------------------------------------------
    // sys COMMAND, w1, w2, ...: the ParamBlock lives in the pool after the code. Constant words
    // are stored there at assembly time; register and memory arguments are copied into it with
    // MOV.d just before the call. Then MOV.d R15, block and SYS.
    static uint32_t StoreLength(const Opnd& o) {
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
    uint32_t PoolAdd(uint32_t bytes) {
        uint32_t at = poolSize_;
        poolSize_ += bytes;
        return at;
    }
    uint32_t PoolString(const std::string& str) {
        uint32_t at = PoolAdd(uint32_t(str.size() + 1));
        poolSize_ = (poolSize_ + 3) & ~3u;
        return at;
    }

    void SysCall(Stmt& s, bool emit) {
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
        if (const SysCommandInfo* info = FindSysCommand(cmd)) {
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
    void DlogText(Stmt& s, bool emit) {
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
};

}  // namespace

AsmResult Assemble(const std::string& source, const std::string& fileName, const AsmOptions& options) {
    Assembler a(options);
    return a.Run(source, fileName);
}

AsmResult AssembleFile(const std::string& path, const AsmOptions& options) {
    std::string bytes;
    bool ok;
    if (options.readFile)
        ok = options.readFile(path, bytes);
    else {
        std::ifstream f(path, std::ios::binary);
        ok = bool(f);
        if (ok) {
            std::ostringstream ss;
            ss << f.rdbuf();
            bytes = ss.str();
        }
    }
    if (!ok) {
        AsmResult r;
        r.errors.push_back({path, 0, "cannot read the source file"});
        return r;
    }
    return Assemble(bytes, path, options);
}

bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace velm::gxasm
