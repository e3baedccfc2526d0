// Interpreter. Provisional: the run ends at once until the instruction set is built.
#include "vm/interp.h"

#include "host/host.h"

namespace velm {

void RunMachine(Host& host) { static_cast<void>(host); }

}  // namespace velm
