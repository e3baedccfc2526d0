// The parts of the host that are built as modules of their own and loaded only when a run needs
// them: the window (SDL and the window system's libraries) and the music synthesiser (with its
// sound and system libraries). A headless run, or one that plays no music, never loads them, so
// starting the process does not pay for loading and relocating those libraries.
#pragma once
#include <string>

namespace velm {

// The module file `name` (velm-window.so, velm-music.so), loaded once and kept for the life of
// the process, and its symbol `symbol`; null with the loader's reason in `error`. Modules are
// found beside the build's executables and, installed, in the host's own library folder.
void* ModuleSymbol(const char* name, const char* symbol, std::string& error);

}  // namespace velm
