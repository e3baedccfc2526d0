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
#include <vector>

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

// The values of a window's 32-bit property of type `kind` (empty when it has none).
std::vector<unsigned long> PropertyValues(Display* display, ::Window w, const char* name, Atom kind) {
    std::vector<unsigned long> values;
    Atom property = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, property, 0, 4096, False, kind, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Format 32 comes as an array of longs.
        if (type == kind && format == 32) {
            const unsigned long* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

bool X11Of(SDL_Window* window, Display*& display, ::Window& w) {
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    w = info.info.x11.window;
    return true;
}

}  // namespace

int WindowManagerFullScreen(SDL_Window* window) {
    Display* display = nullptr;
    ::Window w = 0;
    if (!X11Of(window, display, w)) return -1;
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long a : PropertyValues(display, w, "_NET_WM_STATE", XA_ATOM))
        if (Atom(a) == fullScreen) return 1;
    return 0;
}

bool WindowManagerTellsDecorations(SDL_Window* window) {
    Display* display = nullptr;
    ::Window w = 0;
    if (!X11Of(window, display, w)) return false;
    if (PropertyValues(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty())
        return false;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    for (unsigned long a : PropertyValues(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM))
        if (Atom(a) == extents) return true;
    return false;
}

bool DecorationsTold(SDL_Window* window) {
    Display* display = nullptr;
    ::Window w = 0;
    return X11Of(window, display, w) && PropertyValues(display, w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
}

void InstallXErrorHandler() {
    gTeardown = false;
    XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) gPreviousHandler = previous;
}

void XWindowTeardown() { gTeardown = true; }

}  // namespace velm
