// The loop compiler's cache: visit counts per loop head, compiled loops and their entry.
#include "vm/jit.h"

#include "vm/machine.h"

namespace velm {

class Jit {};

void JitDeleter::operator()(Jit* jit) const { delete jit; }

bool JitVisit(Machine& m, uint32_t target, JitState& state) { return false; }

JitStats JitStatsOf(const Machine& m) { return {}; }

}  // namespace velm
