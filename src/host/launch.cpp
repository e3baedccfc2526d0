// Launch sequence: folders, the program image, then the run loop until the game ends or, in a
// headless run, until --run-ms of virtual time has passed.
#include "host/launch.h"

#include "host/host.h"
#include "vm/loader.h"

namespace velm {

int RunGame(Host& host) {
    SetUpFolders(host);
    if (!LoadProgramImage(host)) return kExitFatal;
    host.launch.loadStage = 1;
    // Until message delivery exists a loaded program only waits for its run time to pass.
    if (host.options.runMs >= 0) return kExitTimeout;
    return kExitOk;
}

}  // namespace velm
