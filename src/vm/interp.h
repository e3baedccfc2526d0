// The interpreter: RunMachine fetches, decodes and executes instructions from PC until the run
// ends (the handler returns to address 0, HALT, YIELD, or a fatal report).
#pragma once

namespace velm {

struct Host;

// Runs the machine from the ControlBlock's PC. PC, SP, FP and Flags are current in the
// ControlBlock whenever host code can look at them.
void RunMachine(Host& host);

}  // namespace velm
