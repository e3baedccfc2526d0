// The launch sequence and the run loop that drives a game until it ends.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

// Runs the game of host.options from start-up to its end and returns the process exit status.
// The platform is already made; the host's folders are not yet set up.
int RunGame(Host& host);

// The run loop: waits in the platform's PumpEvents until the next timer is due, then fires the
// main timer and the program timer on this thread, earliest first. Ends when the process is to
// end (its status is returned) or, when host.options.runMs is set, with kExitTimeout once that
// much time has passed since startNanos on the platform's clock. The windowed and the headless
// host share it; only the platform differs.
int RunEventLoop(Host& host, uint64_t startNanos);

}  // namespace velm
