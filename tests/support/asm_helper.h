// Assembling gxasm source inside tests: into an image in memory, or into a game folder's
// MAIN.GX for end-to-end runs of build/velm.
#pragma once
#include <string>

#include "assembler.h"

namespace velm::test {

// The MAIN.GX image of `source`; on any assembly error prints the errors and aborts the test.
std::string AssembleOrDie(const std::string& source);

// Assembles `source` and writes it as `path` (a MAIN.GX file; parent folders are created).
// Returns the image bytes; aborts the test on errors like AssembleOrDie.
std::string AssembleToFile(const std::string& source, const std::string& path);

// The full result, for tests that expect errors.
gxasm::AsmResult AssembleSource(const std::string& source, const std::string& fileName = "test.s");

}  // namespace velm::test
