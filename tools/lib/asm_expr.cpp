// gxasm's expressions: the recursive-descent grammar over a line's tokens and the evaluator.
// Integer arithmetic wraps at 64 bits; a floating-point operand makes the result floating.
#include "asm_expr.h"

#include <cstdint>

namespace velm::gxasm::detail {

// The operator is kept as its token character, so '<' and '>' stand for the two shifts all the way
// into EvalExpr.
ExprP Parser::Bin(char op, ExprP a, ExprP b) {
    auto e = std::make_shared<Expr>();
    e->op = op;
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
}

ExprP Parser::Primary() {
    // The reference points into the token list and not at the cursor, so t stays valid after ++k.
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
        // Registers are refused before names are looked at, so a register name can never be read
        // as a label or constant.
        if (IsRegisterToken(t)) {
            Fail("a register (" + t.s + ") cannot be part of an expression");
            return nullptr;
        }
        ++k;
        auto e = std::make_shared<Expr>();
        e->op = 's';
        // A local name is completed while parsing: .loop after the label main becomes main.loop,
        // and the evaluator sees only full names.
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
        // Parentheses restart at the lowest precedence. Here, as at every level, a null result
        // means that the error is already recorded and is just passed up.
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

// Signs nest by recursion and bind tighter than any binary operator, so -2 * 3 is (-2) * 3. A
// unary plus leaves no node in the tree.
ExprP Parser::Unary() {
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

// The loop makes equal operators group from the left: 20 / 2 / 5 is (20 / 2) / 5 = 2.
ExprP Parser::Mul() {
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

// In [table + 4 + R3] this returns table + 4 and leaves the cursor on the second plus for the
// operand parser. Only a plus is treated so; "- R3" runs on into Primary and is reported.
ExprP Parser::Add() {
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

// Shifts bind more loosely than addition, so 1 << 2 + 1 is 1 << 3 = 8.
ExprP Parser::Shift() {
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

ExprP Parser::And() {
    ExprP a = Shift();
    while (a && IsP('&')) {
        ++k;
        ExprP b = Shift();
        if (!b) return nullptr;
        a = Bin('&', a, b);
    }
    return a;
}

ExprP Parser::Xor() {
    ExprP a = And();
    while (a && IsP('^')) {
        ++k;
        ExprP b = And();
        if (!b) return nullptr;
        a = Bin('^', a, b);
    }
    return a;
}

// The lowest level and the entry point of the grammar: 1 | 6 & 3 is 1 | (6 & 3) = 3.
ExprP Parser::Or() {
    ExprP a = Xor();
    while (a && IsP('|')) {
        ++k;
        ExprP b = Xor();
        if (!b) return nullptr;
        a = Bin('|', a, b);
    }
    return a;
}

// Leaves and unary operators return from the first switch; binary ones continue below. e must not
// be null. An unknown operand makes the whole result unknown.
Val EvalExpr(const ExprP& e, ExprEnv& env) {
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
            return env.SymbolValue(e->name);
        case '$':
            return env.Here();
        case 'u': {
            Val a = EvalExpr(e->a, env);
            if (!a.known) return a;
            if (a.isFloat)
                a.f = -a.f;
            else
                a.i = int64_t(0 - uint64_t(a.i));
            return a;
        }
        case '~': {
            Val a = EvalExpr(e->a, env);
            if (!a.known) return a;
            if (a.isFloat) return env.Bad("'~' needs an integer");
            a.i = ~a.i;
            return a;
        }
    }
    // Both sides are evaluated before either is tested, so faults on the right are reported even
    // when the left is unknown.
    Val a = EvalExpr(e->a, env), b = EvalExpr(e->b, env);
    if (!a.known) return a;
    if (!b.known) return b;
    // One floating operand is enough: 3 / 2.0 is 1.5, while 3 / 2 is 1.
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
                return env.Bad(std::string("'") +
                           (e->op == '<'   ? "<<"
                            : e->op == '>' ? ">>"
                                           : std::string(1, e->op)) +
                           "' needs integers");
        }
    }
    // Sums and products use unsigned values because signed overflow is undefined in C++, while
    // unsigned arithmetic wraps.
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
            if (b.i == 0) return env.Bad("division by zero");
            // This quotient does not fit in 64 bits and the machine division could trap, so the
            // wrapped result is given directly: INT64_MIN, with remainder 0.
            if (a.i == INT64_MIN && b.i == -1) {
                v.i = e->op == '/' ? a.i : 0;
                return v;
            }
            // Division truncates toward zero, and the remainder takes the sign of the left side:
            // -7 / 2 is -3 and -7 % 2 is -1.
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
            // Shifting a 64-bit value by 64 or more is undefined in C++, so the count is checked
            // first.
            if (b.i < 0 || b.i > 63) return env.Bad("shift count " + std::to_string(b.i) + " outside 0..63");
            // The right shift works on the unsigned value and fills with zeros: -1 >> 60 is 15,
            // not -1.
            v.i = e->op == '<' ? int64_t(x << y) : int64_t(x >> y);
            return v;
    }
    return env.Bad("bad expression");
}

}  // namespace velm::gxasm::detail
