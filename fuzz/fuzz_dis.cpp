// The disassembler on an arbitrary MAIN.GX: it either refuses the header or prints a listing,
// and a listing it prints must assemble again. An input that starts with the symbol-file line is
// read as MAIN.GX.sym instead, and its lookups run on what it holds.
#include <cstdio>
#include <cstdlib>

#include "assembler.h"
#include "disassembler.h"
#include "vm/machine.h"
#include "vm/symbols.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string image(reinterpret_cast<const char*>(data), size);
    std::string listing, error;
    if (image.rfind("velm symbols 1\n", 0) == 0) {
        SymbolTable t;
        if (!ParseSymbols(image, t, error)) return 0;
        uint32_t at = 0;
        for (const auto& [addr, where] : t.lines) {
            (void)t.Describe(addr);
            (void)t.LineText(addr);
            if (where.file < t.files.size()) (void)t.FindLine(t.files[where.file], where.line, at);
        }
        (void)FormatSymbols(t);
        return 0;
    }
    if (!gxasm::DisassembleImage(image, listing, error)) return 0;
    // Sizes the loader refuses (beyond 32 bits together) are listed but cannot be assembled.
    uint64_t total = 0;
    for (size_t off : {224, 232, 240, 248}) total += LoadU32(data + off);
    if (total > 0xFFFFFFFFu) return 0;
    gxasm::AsmOptions options;
    options.readFile = [](const std::string&, std::string&) { return false; };
    gxasm::AsmResult r = gxasm::Assemble(listing, "listing.s", options);
    if (!r.ok) {
        std::fprintf(stderr, "listing does not assemble:\n%s\n%s\n", r.ErrorText().c_str(), listing.c_str());
        std::abort();
    }
    return 0;
}
