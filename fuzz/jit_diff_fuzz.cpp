// Compiled loops against the interpreter: the input's bytes are the choices of the random loop
// program generator (tests/support/random_program.h), the first of them choosing few rich loop
// nests or many short ones, with or without system calls and nested calls, of any
// instructions or of register arithmetic alone; the program runs with the loop compiler
// off, then on at thresholds 1 and 3, and any difference in MachineMemory, the alerts or
// ExitState aborts, after printing the difference and the program's words.
#include <cstdio>
#include <cstdlib>

#include "support/random_program.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::Choices choices(data, size);
    // Half the programs are many short loop nests one after another: many heads, each hot for a
    // while, competing for the loop-head table.
    test::RandomProgramKnobs knobs;
    if (choices.Percent(50)) {
        knobs.maxNests = 60;
        knobs.maxBodyGroups = 3;
        knobs.innerLoopPercent = 30;
    }
    // Half make system calls that write memory, the code included, from their loops.
    if (choices.Percent(50)) knobs.sysPercent = 15;
    // A quarter are loops of register arithmetic and branches only, which the loop compiler
    // encodes directly rather than through the assembler.
    if (choices.Percent(25)) knobs.registerOnly = true;
    // Half call subroutines that call others, through registers too, and return past the word
    // after their call.
    if (choices.Percent(50)) knobs.nestedCallPercent = 25;
    const test::RandomProgram p = test::GenerateRandomProgram(choices, knobs);
    const test::RunOutcome interpreted = test::RunRandomProgram(p, 0);
    for (uint32_t threshold : {1u, 3u}) {
        const std::string diff = test::DescribeDifference(interpreted, test::RunRandomProgram(p, threshold));
        if (diff.empty()) continue;
        std::fprintf(stderr, "threshold %u: %s\n", threshold, diff.c_str());
        for (size_t i = 0; i < p.words.size(); ++i) std::fprintf(stderr, "%8.8zX  %8.8X\n", 512 + 4 * i, p.words[i]);
        std::abort();
    }
    return 0;
}
