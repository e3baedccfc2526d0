// The host's X error handler. X errors reach one handler for the whole process, and Xlib's own
// ends the process. A request about a window that is already gone is harmless: SDL wakes its
// event wait by sending an event to the window, which may be destroyed meanwhile, and the
// BadWindow that comes back would otherwise end a game that was closing normally.
#include "host/sdl/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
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

int WindowManagerFullScreen(SDL_Window* window) {
    if (!window) return -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    Display* display = info.info.x11.display;
    ::Window w = info.info.x11.window;
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool on = false;
    if (XGetWindowProperty(display, w, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Format 32 comes as an array of longs, an Atom each.
        if (type == XA_ATOM && format == 32) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count && !on; ++i) on = atoms[i] == fullScreen;
        }
        XFree(data);
    }
    return on ? 1 : 0;
}

bool WindowManagerRuns(SDL_Window* window) {
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool runs = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &count, &after, &data) == Success &&
                data && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return runs;
}

void InstallXErrorHandler() {
    gTeardown = false;
    XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) gPreviousHandler = previous;
}

void XWindowTeardown() { gTeardown = true; }

}  // namespace velm
