// The one adapter of libedit: readline() and its history for the debugger's prompt.
#include "line_input.h"

#include <unistd.h>

#include <cstdlib>

#include <editline/readline.h>

namespace velm {

// Serves one command per Read call along a path fixed at construction: readline() only when both
// streams are the process's own and both are terminals, otherwise a character loop on in_ that
// echoes to out_.
LineInput::LineInput(FILE* in, FILE* out)
    : in_(in), out_(out), editing_(in == stdin && out == stdout && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {}

bool LineInput::Read(const std::string& prompt, std::string& line) {
    if (editing_) {
        char* text = readline(prompt.c_str());
        if (!text) return false;
        line = text;
        std::free(text);
        if (!line.empty()) add_history(line.c_str());
        return true;
    }
    std::fputs(prompt.c_str(), out_);
    line.clear();
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') line += char(c);
    // A final line without a newline is still returned; the next call then finds nothing and gives
    // false.
    if (c == EOF && line.empty()) {
        std::fputs("\n", out_);
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fprintf(out_, "%s\n", line.c_str());
    return true;
}

}  // namespace velm
