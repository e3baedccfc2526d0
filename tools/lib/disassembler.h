// The disassembler behind gxdis: prints a program image as gxasm source (header directives and
// a listing with each instruction's address and words). It decodes with vm/isa.h and checks
// every line it prints by assembling it again, so its output always reassembles to the same
// bytes; a word it cannot print that way is shown as data.
#pragma once
#include <cstdint>
#include <string>

#include "vm/symbols.h"

namespace velm::gxasm {

struct DisLine {
    uint32_t words = 1;  // words the line covers (1..4)
    std::string text;    // gxasm source for those words, without the address comment
    std::string note;    // for data lines: what the words decode to, or "illegal"
    bool illegal = false;
    // Where the text names a code address (a branch, jump or call target): its place in `text`,
    // so that a listing can put a label there.
    size_t targetPos = std::string::npos, targetLen = 0;
    uint32_t target = 0;
};

// Disassembles the instruction at `address` from the `count` words available there.
DisLine DisassembleAt(const uint32_t* words, uint32_t count, uint32_t address);

// The whole listing of a MAIN.GX image; false with `error` set when it has no valid header.
// Targets that are the start of a listed instruction get labels named L and the address; with
// `symbols` (from MAIN.GX.sym) the program's own labels are used where they fall on a listed
// instruction, and each instruction's comment ends with its source file and line.
bool DisassembleImage(const std::string& image, std::string& listing, std::string& error,
                      const SymbolTable* symbols = nullptr);

}  // namespace velm::gxasm
