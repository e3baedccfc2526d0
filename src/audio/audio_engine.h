// The audio engine behind the sound and music commands: the output (opened once through the
// platform), the mixer it pulls, the effect cache, the music synthesiser (made at the first
// piece, when there is an output to hear it) and the music now playing with its beat clock.
//
// The beat clock is the music's own: the platform's monotonic time since the piece started,
// turned into beats through the file's tempo map, which runs on past the last event at the
// last tempo. So the end of a piece is found the same way with or without an output, in real
// or in virtual time, and whatever the synthesiser does after its last note.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/effect_cache.h"
#include "audio/midi_file.h"
#include "audio/mixer.h"
#include "audio/music_synth.h"

namespace velm {

struct Host;
class Platform;

constexpr int kNominalRate = 48000;  // the rate effects are prepared at when there is no output

struct AudioEngine {
    explicit AudioEngine(Platform& p) : platform(p) {}
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    Platform& platform;
    bool outputOpen = false;
    int rate = kNominalRate;
    Mixer mixer;
    EffectCache effects;

    std::string soundfont;            // the soundfont the synthesiser loads
    bool synthTried = false;          // made (or failed) once per host
    std::unique_ptr<MusicSynth> synth;

    MidiSequence music = EmptyMidiSequence();  // the piece playing, for its tempo map
    double musicLength = 1.0;         // MusicLength: the longest track in beats + 1.0
    uint64_t musicStartNanos = 0;     // the platform's clock when the piece started
    std::set<std::string> reportedMusic;  // music paths whose failure has been logged
};

// The music's channel events at their output frames (from the music's start) at `rate`.
std::vector<ScheduledEvent> ScheduleMusic(const MidiSequence& music, int rate);

// The host's engine, made (and the output opened) at the first call.
AudioEngine& Audio(Host& host);
// Opens the audio output at start-up.
void StartAudio(Host& host);
// The piece's position in beats on the music's beat clock (0 when no music plays).
double MusicBeats(Host& host);

}  // namespace velm
