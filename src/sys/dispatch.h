// SysDispatch: the SYS instruction's entry into the host. Reads the ParamBlock that R15 points
// at, splits the command word into group and command, and hands the command to its group.
#pragma once
#include <cstdint>

#include "vm/control_block.h"

namespace velm {

struct Host;

void SysDispatch(Host& host);

// Group handlers: each takes the command number and the VmAddr of w1 (the block address + 4)
// and stores its results itself. Each is defined in the file of the subsystem that owns it.
void SysFileGroup(Host& host, uint32_t cmd, VmAddr args);      // group 0, files/
void SysFormatGroup(Host& host, uint32_t cmd, VmAddr args);    // group 3, sys/
void SysGraphicsGroup(Host& host, uint32_t cmd, VmAddr args);  // group 5, gfx/
void SysSystemGroup(Host& host, uint32_t cmd, VmAddr args);    // group 7, sys/
void SysProfileGroup(Host& host, uint32_t cmd, VmAddr args);   // group 8, sys/

}  // namespace velm
