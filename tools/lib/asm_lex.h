// gxasm's lexer: splits one source line into tokens (names, numbers, strings, punctuation) and
// recognises register names. A comment (';' or '//') ends the line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velm::gxasm::detail {

enum class T { End, Ident, Int, Float, Str, Punct };
struct Tok {
    T t = T::End;
    std::string s;  // identifier text or string contents
    int64_t i = 0;
    double f = 0;
    char p = 0;  // punctuation; '<' and '>' stand for << and >>
};

std::string Upper(std::string s);

// Tokens of one line, ending with a T::End token; false with `err` set on a malformed token.
bool Lex(const std::string& s, std::vector<Tok>& out, std::string& err);

// "R0".."R4294967295" (any case): a register name; FP is the frame pointer keyword.
bool RegisterName(const std::string& s, uint64_t& n);
bool IsFpName(const std::string& s);
bool IsRegisterToken(const Tok& t);

}  // namespace velm::gxasm::detail
