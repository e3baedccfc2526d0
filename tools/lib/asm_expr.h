// gxasm's expressions: the tree the parser builds from tokens, and its evaluation against an
// environment that knows the names and the current address. A value that depends on a label
// not yet laid out is unknown, not an error.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asm_lex.h"

namespace velm::gxasm::detail {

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

// What an expression refers to outside itself.
class ExprEnv {
  public:
    virtual Val SymbolValue(const std::string& name) = 0;  // a label, constant or built-in name
    virtual Val Here() = 0;                                 // `$`, the current address
    virtual Val Bad(const std::string& text) = 0;           // reports a fault; the value is unknown
  protected:
    ~ExprEnv() = default;
};

Val EvalExpr(const ExprP& e, ExprEnv& env);

// A cursor over one line's tokens with the expression grammar (lowest precedence first:
// | ^ & << >> + - * / % unary).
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
    ExprP Expression() { return Or(); }

  private:
    ExprP Bin(char op, ExprP a, ExprP b);
    ExprP Primary();
    ExprP Unary();
    ExprP Mul();
    ExprP Add();
    ExprP Shift();
    ExprP And();
    ExprP Xor();
    ExprP Or();
};

}  // namespace velm::gxasm::detail
