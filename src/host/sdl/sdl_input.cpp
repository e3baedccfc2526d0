// SDL input translation. Provisional: no input reaches the program until it is built.
#include "host/sdl/sdl_input.h"

namespace velm {

bool HandleSdlInputEvent(Host&, const SDL_Event&) { return false; }

}  // namespace velm
