// The synthesiser lives in the module velm-music.so (src/modules/fluid_synth.cpp), loaded at
// the first piece of music: the synthesiser library and the many it needs are loaded only by a
// run that plays music. Without the module, music plays silently with the reason logged.
#include "audio/music_synth.h"

#include "audio/music_module.h"
#include "host/modules.h"

namespace velm {
namespace {

const MusicModule* Module(std::string& error) {
    auto entry = reinterpret_cast<const MusicModule* (*)()>(ModuleSymbol(kMusicModuleFile, kMusicModuleEntry, error));
    return entry ? entry() : nullptr;
}

}  // namespace

std::string MusicSynth::DefaultSoundfont() {
    std::string error;
    const MusicModule* module = Module(error);
    return module ? module->defaultSoundfont() : std::string();
}

std::unique_ptr<MusicSynth> MusicSynth::Create(const std::string& soundfont, int rate, std::string& error) {
    const MusicModule* module = Module(error);
    if (!module) return nullptr;
    return std::unique_ptr<MusicSynth>(module->create(soundfont, rate, error));
}

}  // namespace velm
