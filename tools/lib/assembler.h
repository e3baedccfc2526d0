// The assembler behind gxasm: turns assembly text into a MAIN.GX program image. The encoding
// comes from vm/isa.h, the command names from sys/command_table.h and the message names from
// msg/message_codes.h, so the tools and the interpreter read one description.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vm/symbols.h"

namespace velm::gxasm {

struct AsmError {
    std::string file;
    int line = 0;
    std::string text;
    std::string Format() const;  // "FILE:LINE: error: TEXT"
};

struct AsmResult {
    bool ok = false;
    std::string image;  // the MAIN.GX bytes (or the code bytes of a fragment)
    SymbolTable symbols;  // labels and each instruction's source line (empty for a fragment)
    std::vector<AsmError> errors;
    std::string ErrorText() const;  // every error, one line each
};

struct AsmOptions {
    // Reads an included file; false when it cannot be read. The default reads from disk.
    std::function<bool(const std::string& path, std::string& bytes)> readFile;
    // A fragment has no header: the result is the code bytes only, placed as if at this address,
    // and header directives are refused. Used by the disassembler to check what it prints.
    bool fragment = false;
    uint32_t fragmentAddress = 512;
};

// Assembles `source`, named `fileName` in messages; includes are relative to its folder.
AsmResult Assemble(const std::string& source, const std::string& fileName, const AsmOptions& options = {});
// Reads and assembles the file at `path`.
AsmResult AssembleFile(const std::string& path, const AsmOptions& options = {});

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so that no
// partial file is ever left there. False with `error` set on failure.
bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error);

// Defaults the header takes when the source does not set them.
constexpr uint8_t kDefaultVersionMajor = 6;
constexpr uint8_t kDefaultVersionMinor = 2;
constexpr uint32_t kDefaultStackSize = 65536;
constexpr uint32_t kDefaultHeapSize = 1048576;

}  // namespace velm::gxasm
