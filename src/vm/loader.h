// LoadProgramImage: reads MAIN.GX through the file layer into a fresh MachineMemory, lays out
// data, stack and heap, and allocates the first heap block.
#pragma once

namespace velm {

struct Host;

// False after the alert (if any) when the program cannot be loaded; the caller ends the process
// with exit status 1.
bool LoadProgramImage(Host& host);

}  // namespace velm
