// The host's X error handler. X errors reach one handler for the whole process, and Xlib's own
// ends the process. A request about a window that is already gone is harmless: SDL wakes its
// event wait by sending an event to the window, which may be destroyed meanwhile, and the
// BadWindow that comes back would otherwise end a game that was closing normally.
#include "host/sdl/sdl_x11.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace velm {
namespace {

XErrorHandler gPreviousHandler = nullptr;
std::atomic<bool> gTeardown{false};

int OnXError(Display* display, XErrorEvent* e) {
    if (e->error_code == BadWindow || gTeardown.load()) {
        // Only the event's own fields: a handler must not send requests to the display.
        std::fprintf(stderr, "log: X error ignored: code %d, request %d.%d, resource 0x%lx\n", int(e->error_code),
                     int(e->request_code), int(e->minor_code), static_cast<unsigned long>(e->resourceid));
        std::fflush(stderr);
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(display, e) : 0;
}

}  // namespace

void InstallXErrorHandler() {
    gTeardown = false;
    XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) gPreviousHandler = previous;
}

void XWindowTeardown() { gTeardown = true; }

}  // namespace velm
