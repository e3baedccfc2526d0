// SysDispatch. Provisional: only the unknown-group report until the dispatcher is built.
#include "sys/dispatch.h"

#include <cstdio>

#include "host/host.h"

namespace velm {

void SysDispatch(Host& host) {
    Machine& m = host.vm;
    uint32_t block = uint32_t(Reg(m, 15));
    uint32_t word = 0;
    if (!ReadGuestU32(m, block, word)) return;
    if ((word >> 8) > 9) {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown SYS command at 0x%8.8X. Ack!", CbU32(m, cb::kPC));
        ShowAlert(host, text);
    }
}

}  // namespace velm
