// Translation of SDL's keyboard, text, mouse and wheel events into the host's input records and
// handlers (host/keyboard.h, host/mouse.h). Keys are named by their position (the scancode);
// typed text comes from SDL's text input, which follows the player's layout and composes dead
// keys. Control plays Command and Alt plays Option.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "host/keyboard.h"
#include "host/zoom.h"

namespace velm {

struct Host;

// Hands one SDL input event to the matching handler; false when the event is not input.
// A key press takes the SDL_TEXTINPUT that SDL queued right behind it as the text that press
// typed, so the caller must take events from SDL's queue one at a time (SDL_PollEvent,
// SDL_WaitEventTimeout). A window gaining the keyboard focus is the application becoming
// active again: it is handled here too and still answered false, for the window's own
// handlers.
// Pointer positions are turned from window-system units into points through `zoom`.
bool HandleSdlInputEvent(Host& host, const SDL_Event& event, const ZoomMap& zoom);

// The key position of a scancode, and SDL's modifier state as kMod... bits.
KeyPosition SdlKeyPosition(SDL_Scancode scancode);
uint32_t SdlModifiers(Uint16 mod);

}  // namespace velm
