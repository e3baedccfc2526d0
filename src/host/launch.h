// The launch sequence and the run loop that drives a game until it ends.
#pragma once

namespace velm {

struct Host;

// Runs the game of host.options from start-up to its end and returns the process exit status.
// The platform is already made; the host's folders are not yet set up.
int RunGame(Host& host);

}  // namespace velm
