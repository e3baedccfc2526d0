// What the window module (velm-window.so, the SDL platform in src/host/sdl/) offers the host.
// The host loads it only for a windowed run (and for --version), so a headless run never loads
// SDL and the window system's libraries.
#pragma once
#include <functional>
#include <string>

namespace velm {

struct Host;
struct HostOptions;
class Platform;

inline constexpr const char* kWindowModuleFile = "velm-window.so";
inline constexpr const char* kWindowModuleEntry = "velm_window_module";

struct WindowModule {
    // The windowed host from start to end (RunWindowedHost in host/sdl/sdl_platform.h).
    int (*run)(const HostOptions& options, const std::function<void(Host&)>& setUp,
               const std::function<Platform&(Platform&)>& platformFor, const std::function<int(Host&, int)>& ended);
    // "SDL 2.26.5", the library in use.
    std::string (*versionText)();
};

}  // namespace velm

// The module's one exported symbol.
extern "C" const velm::WindowModule* velm_window_module();
