// gxdis MAIN.GX: prints the header and a listing of the program image in gxasm's syntax; the
// output assembles back to the same bytes. MAIN.GX.sym, when it is there, gives the labels
// their own names and each instruction its source line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "disassembler.h"

#ifndef VELM_VERSION
#define VELM_VERSION "6.2.0"
#endif

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("gxdis %s\n", VELM_VERSION);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: gxdis MAIN.GX\n");
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "gxdis: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    velm::SymbolTable symbols;
    bool haveSymbols = false;
    const std::string symPath = velm::SymbolFileFor(argv[1]);
    std::string error;
    if (std::ifstream(symPath).good()) {
        haveSymbols = velm::LoadSymbolFile(symPath, symbols, error);
        if (!haveSymbols) std::fprintf(stderr, "gxdis: ignoring the symbols: %s\n", error.c_str());
    }
    std::string listing;
    if (!velm::gxasm::DisassembleImage(ss.str(), listing, error, haveSymbols ? &symbols : nullptr)) {
        std::fprintf(stderr, "gxdis: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::fputs(listing.c_str(), stdout);
    return 0;
}
