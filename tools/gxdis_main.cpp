// gxdis MAIN.GX: prints the header and a listing of the program image in gxasm's syntax; the
// output assembles back to the same bytes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "disassembler.h"

int main(int argc, char** argv) {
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
    std::string listing, error;
    if (!velm::gxasm::DisassembleImage(ss.str(), listing, error)) {
        std::fprintf(stderr, "gxdis: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::fputs(listing.c_str(), stdout);
    return 0;
}
