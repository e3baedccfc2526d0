// gxasm's lexer: one source line into tokens. Numbers are 64-bit patterns (decimal, 0x, 0b),
// strings and character constants take C-style escapes, and '<<' and '>>' are single tokens.
#include "asm_lex.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velm::gxasm::detail {

// Cuts a source line into typed tokens and answers questions about register names. Lex walks the
// line with a single index k, picks the token kind from the first character, and appends finished
// tokens to the caller's vector with a closing End token. LexEscape shares that index, so strings
// and character constants continue right after an escape. No state survives a call, so lines can
// be lexed in any order. The register tests work on token text afterwards: to Lex itself, R5 and
// FP are ordinary identifiers.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// A character for an error line: itself in quotes when printable, else its code, so that an
// error never carries a raw control byte to the terminal.
std::string CharName(char c) {
    // Going through unsigned char puts bytes above 0x7F in the hexadecimal branch on platforms
    // where char is signed: byte 0xC3 gives "0xC3", five bytes with the terminator, which fits b.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", u);
    return b;
}

// A dot may start a name, so directives and local labels such as ".loop" arrive as one identifier.
// Digits may not, which leaves them to the number branch of Lex.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Reads one escape sequence after a backslash at s[k]; advances k past it.
bool LexEscape(const std::string& s, size_t& k, char& out, std::string& err) {
    // The backslash was the last character of the line. The test must come before s[k++], which
    // would read past the text.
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
        // Just the one zero is taken, there are no octal escapes: "\012" is a NUL byte followed by
        // the characters 1 and 2.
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
        // One or two digits are read and a third is left as ordinary text: "\x41B" gives v = 4 *
        // 16 + 1 = 65, the letter A, followed by a plain B. Two digits reach 255 at most, so v
        // fits a byte.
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
            err = "unknown escape sequence after '\\': " + CharName(c);
            return false;
    }
}

}  // namespace

// Each turn of the loop skips a blank or reads one token and leaves k just past it. Tokens are
// appended without clearing out; after a failure it holds the tokens before the bad one and no End
// token, so the caller has to drop it, as ParseText does.
bool Lex(const std::string& s, std::vector<Tok>& out, std::string& err) {
    size_t k = 0;
    while (k < s.size()) {
        char c = s[k];
        // Carriage return counts as a blank, so lines from files with CRLF endings, where getline
        // leaves the '\r' in place, lex like any others.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++k;
            continue;
        }
        // Tested only where a token starts, so ';' and '//' inside a string are text. A single '/'
        // falls through to the punctuation branch.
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
                // The run takes all letters and digits, not just those valid in the base, so that
                // "0x12G" is refused as one bad number instead of becoming 0x12 and a name G.
                size_t d = k;
                while (k < s.size() && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
                std::string digits = s.substr(d, k - d);
                if (digits.empty()) {
                    err = "number without digits: " + s.substr(b, k - b);
                    return false;
                }
                // strtoull sets errno on overflow but does not clear it on success, so an old
                // ERANGE would otherwise be taken for this number's.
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
                // The 64-bit pattern is kept, not the magnitude: 0xFFFFFFFFFFFFFFFF is stored as
                // -1.
                t.i = int64_t(uint64_t(v));
            } else {
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
                // A dot counts as a decimal point only with a digit after it, and an 'e' as an
                // exponent only with a digit after its optional sign. In "1." or "1e" the leftover
                // character therefore reaches the check below and is an error.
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
                // ch was compared with the quote before the escape is decoded, so \" adds a quote
                // to the text and does not end the string.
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
            // The cast keeps the value in 0..255: '\xFF' is 255, not -1.
            t.i = static_cast<unsigned char>(ch);
        } else if (c == '<' || c == '>') {
            if (k + 1 >= s.size() || s[k + 1] != c) {
                err = "unexpected character " + CharName(c);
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
            err = "unexpected character " + CharName(c);
            return false;
        }
        out.push_back(std::move(t));
    }
    out.push_back(Tok{});
    return true;
}

// "R0".."R4294967295" (any case): a register name; FP is the frame pointer keyword.
bool RegisterName(const std::string& s, uint64_t& n) {
    // At most ten digits may follow the R, so v cannot pass 9999999999 and the 64-bit sum cannot
    // overflow. n is written only on success.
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

}  // namespace velm::gxasm::detail
