// The view. Provisional: the DirtyRect is only emptied until presentation is built.
#include "host/view.h"

#include "host/host.h"

namespace velm {

void FlushDirtyRect(Host& host) { host.gfx.dirty = DirtyRect{}; }

}  // namespace velm
