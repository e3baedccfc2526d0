/*
 * Turns gxasm source into images for tests; AssembleToFile goes through AssembleOrDie, so a file
 * is written only after its source has assembled.
 */
#include "support/asm_helper.h"

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"

namespace velm::test {

gxasm::AsmResult AssembleSource(const std::string& source, const std::string& fileName) {
    return gxasm::Assemble(source, fileName);
}

std::string AssembleOrDie(const std::string& source) {
    gxasm::AsmResult r = gxasm::Assemble(source, "test.s");
    if (!r.ok) {
        // Printed before the abort, which ends the whole test process.
        std::fprintf(stderr, "AssembleOrDie: the test program does not assemble:\n%s", r.ErrorText().c_str());
        std::abort();
    }
    return r.image;
}

std::string AssembleToFile(const std::string& source, const std::string& path) {
    std::string image = AssembleOrDie(source);
    WriteFile(path, image);
    return image;
}

}  // namespace velm::test
