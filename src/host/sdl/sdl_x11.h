// What the SDL platform does with the X display itself, beside SDL: its handler of X errors and
// the window manager's own full-screen changes.
// (Xlib's header stays in sdl_x11.cpp: its macros, None among them, would clash with the
// host's names.)
#pragma once

struct SDL_Window;

namespace velm {

// Puts the host's X error handler in front of the one installed before (Xlib's, which ends the
// process): a BadWindow is logged and ignored, as is every error once XWindowTeardown has been
// called; other errors go on to the earlier handler. Installed before SDL starts, it is the one
// SDL's handler passes errors on to and the one SDL puts back when it ends.
void InstallXErrorHandler();
// The window is about to go away: X errors from here on are logged and ignored.
void XWindowTeardown();

// The window manager may put the window into full screen or take it out by itself (its own key
// binding) and SDL does not notice: the window's _NET_WM_STATE tells. 1 when it holds full
// screen, 0 when not, -1 when the window is not an X window.
int WindowManagerFullScreen(SDL_Window* window);

// True when the window manager of the window's X display tells the size of the decorations it
// puts around a window (_NET_FRAME_EXTENTS), which it does a moment after taking the window on.
bool WindowManagerTellsDecorations(SDL_Window* window);
// True once the window manager has told the size of the window's decorations.
bool DecorationsTold(SDL_Window* window);

}  // namespace velm
