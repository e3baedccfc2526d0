// The game maker's tools of one velm run: the tracer (--trace, --trace-sys) and the console
// debugger (--debug). main parses their options here, prepares them before the Host exists
// (files opened, symbols read from MAIN.GX.sym beside the program) and attaches them to it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "vm/symbols.h"

namespace velm {

struct Host;
struct HostOptions;
class Tracer;
class Debugger;

struct DevOptions {
    std::string traceFile, traceSysFile;  // "-" is standard output
    std::string traceFrom;                // an address or a label
    uint64_t traceCount = UINT64_MAX;
    bool debug = false;
    bool any() const { return !traceFile.empty() || !traceSysFile.empty() || debug; }
};

// When argv[i] is one of the tools' options, consumes it (and its value) and returns true; a
// missing or bad value sets `error`.
bool ParseDevOption(int argc, char** argv, int& i, DevOptions& options, std::string& error);

class DevSession {
  public:
    explicit DevSession(DevOptions options);
    ~DevSession();
    // Opens the output files and reads the symbols of the game at options.gamePath; false with
    // `error` (a usage error) when a file cannot be opened or --trace-from names no label.
    bool Prepare(const HostOptions& options, std::string& error);
    void Attach(Host& host);
    const SymbolTable* symbols() const { return haveSymbols_ ? &symbols_ : nullptr; }

  private:
    DevOptions o_;
    SymbolTable symbols_;
    bool haveSymbols_ = false;
    FILE* steps_ = nullptr;
    FILE* calls_ = nullptr;
    std::unique_ptr<Tracer> tracer_;
    std::unique_ptr<Debugger> debugger_;
};

// The symbol file of the program a game folder runs: beside the MAIN.GX the loader will read
// (the save folder's first, then the game's own).
std::string SymbolFileOfGame(const std::string& gamePath, const std::string& saveDir);

}  // namespace velm
