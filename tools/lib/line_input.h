// Command lines for the console debugger: with line editing and history (libedit) when standard
// input is a terminal, else plain lines, echoed after the prompt so that a scripted session
// reads as it would have been typed.
#pragma once
#include <cstdio>
#include <string>

namespace velm {

class LineInput {
  public:
    LineInput(FILE* in, FILE* out);
    // False at the end of the input.
    bool Read(const std::string& prompt, std::string& line);

  private:
    FILE* in_;
    FILE* out_;
    bool editing_;
};

}  // namespace velm
