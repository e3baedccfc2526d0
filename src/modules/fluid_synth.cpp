// The synthesiser library's adapter, the music module velm-music.so. It is used as a plain
// synthesiser: no audio driver, no file player (the mixer sequences the events itself, so that
// the music's beat clock and the sound stay together), and the library's own logging switched
// off.
#include "audio/music_module.h"

#include <fluidsynth.h>

namespace velm {
namespace {

void SilenceLibraryLog() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
}

class FluidMusicSynth final : public MusicSynth {
public:
    FluidMusicSynth(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}
    ~FluidMusicSynth() override {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }

    void Send(uint8_t status, uint8_t d1, uint8_t d2) override {
        int channel = status & 0x0F;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth_, channel, d1); break;
        case 0x90: fluid_synth_noteon(synth_, channel, d1, d2); break;  // velocity 0 is a note off
        case 0xA0: fluid_synth_key_pressure(synth_, channel, d1, d2); break;
        case 0xB0: fluid_synth_cc(synth_, channel, d1, d2); break;
        case 0xC0: fluid_synth_program_change(synth_, channel, d1); break;
        case 0xD0: fluid_synth_channel_pressure(synth_, channel, d1); break;
        case 0xE0: fluid_synth_pitch_bend(synth_, channel, d1 | d2 << 7); break;
        default: break;
        }
    }

    void Render(float* stereo, uint32_t frames) override {
        fluid_synth_write_float(synth_, int(frames), stereo, 0, 2, stereo, 1, 2);
    }

    void Reset() override { fluid_synth_system_reset(synth_); }

private:
    fluid_settings_t* settings_;
    fluid_synth_t* synth_;
};

std::string DefaultSoundfont() {
    SilenceLibraryLog();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return "";
    std::string path;
    char* text = nullptr;
    if (fluid_settings_dupstr(settings, "synth.default-soundfont", &text) == FLUID_OK && text) {
        path = text;
        fluid_free(text);
    }
    delete_fluid_settings(settings);
    return path;
}

MusicSynth* Create(const std::string& soundfont, int rate, std::string& error) {
    SilenceLibraryLog();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) {
        error = "the synthesiser cannot start";
        return nullptr;
    }
    fluid_settings_setnum(settings, "synth.sample-rate", double(rate));
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    // Louder than the library's cautious default, so music sits beside full-scale effects.
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    // The mixer serialises every call, so the library's own lock is not needed.
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth) {
        delete_fluid_settings(settings);
        error = "the synthesiser cannot start";
        return nullptr;
    }
    if (soundfont.empty() || fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        error = soundfont.empty() ? "no soundfont is installed" : "cannot load the soundfont " + soundfont;
        return nullptr;
    }
    return new FluidMusicSynth(settings, synth);
}

}  // namespace
}  // namespace velm

extern "C" __attribute__((visibility("default"))) const velm::MusicModule* velm_music_module() {
    static const velm::MusicModule module{velm::DefaultSoundfont, velm::Create};
    return &module;
}
