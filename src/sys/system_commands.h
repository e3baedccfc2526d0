// The system, window and time commands (group 7), and the clock and date operations that the
// dispatcher's time group (group 2) calls.
#pragma once
#include <cstdint>

#include "vm/control_block.h"

namespace velm {

struct Host;

uint64_t MillisecondClock(Host& host);
// Writes the 20-byte "YYYY-MM-DD hh:mm:ss" text (with its NUL) at `buffer`, if it lies inside
// MachineMemory.
void DateTimeString(Host& host, VmAddr buffer);

}  // namespace velm
