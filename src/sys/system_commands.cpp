// SysSystemGroup: provisional until its commands are built; every command does nothing.
#include "sys/dispatch.h"
#include "sys/system_commands.h"

#include "host/host.h"

namespace velm {

void SysSystemGroup(Host& host, uint32_t cmd, VmAddr args) {
    static_cast<void>(host);
    static_cast<void>(cmd);
    static_cast<void>(args);
}

}  // namespace velm

namespace velm {

// Provisional until the system commands are built.
uint64_t MillisecondClock(Host& host) { return host.platform.MonotonicNanos() / 1000000u; }
void DateTimeString(Host&, VmAddr) {}

}  // namespace velm
