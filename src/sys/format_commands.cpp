// SysFormatGroup: provisional until its commands are built; every command does nothing.
#include "sys/dispatch.h"

#include "host/host.h"

namespace velm {

void SysFormatGroup(Host& host, uint32_t cmd, VmAddr args) {
    static_cast<void>(host);
    static_cast<void>(cmd);
    static_cast<void>(args);
}

}  // namespace velm
