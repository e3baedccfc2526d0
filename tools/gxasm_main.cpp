// gxasm SOURCE.s [-o MAIN.GX]: assembles a game program. Errors go to standard error as
// FILE:LINE: error: TEXT; on any error the exit status is 1 and no output file is written.
// Beside MAIN.GX it writes MAIN.GX.sym, the labels and source lines for gxdis and velm.
#include <cstdio>
#include <cstring>
#include <string>

#include "assembler.h"

#ifndef VELM_VERSION
#define VELM_VERSION "6.2.0"
#endif

namespace {
int Usage() {
    std::fprintf(stderr, "usage: gxasm SOURCE.s [-o MAIN.GX]\n       gxasm --version\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string source, output = "MAIN.GX";
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-o") == 0 && k + 1 < argc)
            output = argv[++k];
        else if (std::strcmp(argv[k], "--version") == 0) {
            std::printf("gxasm %s\n", VELM_VERSION);
            return 0;
        } else if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            Usage();
            return 0;
        } else if (argv[k][0] == '-' && argv[k][1] != '\0')
            return Usage();
        else if (source.empty())
            source = argv[k];
        else
            return Usage();
    }
    if (source.empty()) return Usage();
    velm::gxasm::AsmResult r = velm::gxasm::AssembleFile(source);
    if (!r.ok) {
        std::fputs(r.ErrorText().c_str(), stderr);
        return 1;
    }
    // The symbols go beside the image (MAIN.GX.sym). When they cannot be written, an older
    // symbol file is removed rather than left to describe the new image wrongly.
    std::string error;
    if (!velm::gxasm::WriteOutputFile(output, r.image, error)) {
        std::fprintf(stderr, "gxasm: %s\n", error.c_str());
        return 1;
    }
    const std::string symbols = velm::SymbolFileFor(output);
    if (!velm::gxasm::WriteOutputFile(symbols, velm::FormatSymbols(r.symbols), error)) {
        std::remove(symbols.c_str());
        std::fprintf(stderr, "gxasm: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
