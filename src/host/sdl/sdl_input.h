// Translation of SDL's keyboard, text, mouse and wheel events into the host's input handlers.
#pragma once
#include <SDL.h>

namespace velm {

struct Host;

// Hands one SDL input event to the matching handler; false when the event is not input.
bool HandleSdlInputEvent(Host& host, const SDL_Event& event);

}  // namespace velm
