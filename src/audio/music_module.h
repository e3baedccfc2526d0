// What the music module (velm-music.so) offers the host: the synthesiser's two entry points.
#pragma once
#include <string>

#include "audio/music_synth.h"

namespace velm {

inline constexpr const char* kMusicModuleFile = "velm-music.so";
inline constexpr const char* kMusicModuleEntry = "velm_music_module";

struct MusicModule {
    std::string (*defaultSoundfont)();
    // A new synthesiser the caller owns, or null with a reason.
    MusicSynth* (*create)(const std::string& soundfont, int rate, std::string& error);
};

}  // namespace velm

// The module's one exported symbol.
extern "C" const velm::MusicModule* velm_music_module();
