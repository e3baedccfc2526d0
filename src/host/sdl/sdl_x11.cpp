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

// The atom of _NET_WM_STATE on `display`, asked of the server once.
Atom NetWmStateAtom(Display* display) {
    static Display* known = nullptr;
    static Atom atom = 0;
    if (display != known) {
        atom = XInternAtom(display, "_NET_WM_STATE", False);
        known = display;
    }
    return atom;
}

bool IsNetWmStateChange(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = msg.msg.x11.event;
    return e.type == PropertyNotify && e.xproperty.atom == NetWmStateAtom(e.xproperty.display);
}

// Runs as SDL takes each event in: the window system's events other than state changes are
// dropped there.
int KeepNetWmStateChanges(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT) return 1;
    return e->syswm.msg && IsNetWmStateChange(*e->syswm.msg) ? 1 : 0;
}

}  // namespace

void WatchWindowManagerState() {
    SDL_SetEventFilter(KeepNetWmStateChanges, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

int WindowManagerFullScreen(const SDL_SysWMmsg& msg, SDL_Window* window) {
    if (!window || !IsNetWmStateChange(msg)) return -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    Display* display = info.info.x11.display;
    ::Window w = info.info.x11.window;
    if (msg.msg.x11.event.xproperty.window != w) return -1;
    // The property as it is now: a later change that is still queued is read here already and
    // read again, the same, when its own event comes.
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool on = false;
    if (XGetWindowProperty(display, w, NetWmStateAtom(display), 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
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

void InstallXErrorHandler() {
    gTeardown = false;
    XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) gPreviousHandler = previous;
}

void XWindowTeardown() { gTeardown = true; }

}  // namespace velm
