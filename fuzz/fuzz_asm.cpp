// The assembler: arbitrary source text must assemble or come back with errors. Includes read
// from a small table in memory (one of them including itself), never from disk.
#include <cstdlib>

#include "assembler.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    gxasm::AsmOptions options;
    options.readFile = [](const std::string& path, std::string& bytes) {
        if (path.find("self") != std::string::npos) {
            bytes = ".include \"self.s\"\n";
            return true;
        }
        if (path.find("lib") != std::string::npos) {
            bytes = "lib_x: .word 1\n";
            return true;
        }
        return false;
    };
    gxasm::AsmResult r = gxasm::Assemble(source, "fuzz.s", options);
    if (!r.ok && r.errors.empty()) std::abort();
    if (r.ok && r.image.size() < 512) std::abort();
    options.fragment = true;
    gxasm::Assemble(source, "fuzz.s", options);
    return 0;
}
