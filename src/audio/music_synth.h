// The General MIDI synthesiser that renders music: channel messages in, stereo float samples
// out, pulled by the mixer. It never opens an audio device of its own and logs nothing; the
// library is reached only from fluid_synth.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace velm {

class MusicSynth {
public:
    // The system's default General MIDI soundfont, as the synthesiser library is configured to
    // find it ("" when it names none).
    static std::string DefaultSoundfont();
    // A synthesiser at `rate` frames per second with the soundfont at `soundfont` loaded; null
    // with a reason when the soundfont cannot be loaded.
    static std::unique_ptr<MusicSynth> Create(const std::string& soundfont, int rate, std::string& error);

    virtual ~MusicSynth() = default;
    // One channel message (status 0x80..0xEF with its data bytes).
    virtual void Send(uint8_t status, uint8_t data1, uint8_t data2) = 0;
    // Writes `frames` interleaved stereo frames.
    virtual void Render(float* stereo, uint32_t frames) = 0;
    // Every sound off at once and every channel back to its initial state.
    virtual void Reset() = 0;
};

}  // namespace velm
