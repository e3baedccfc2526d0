// Sound effects and music as the system commands reach them: PlaySound and GetWavLength,
// PlayMusic, StopMusic and PollMusic, over the audio engine. Every name is resolved in the
// resources folder by BuildPath (so "../MUSIC" names reach the folder MUSIC there, and a name
// that would leave the folder is refused).
#include "audio/audio.h"

#include <cmath>
#include <cstdio>

#include "audio/audio_engine.h"
#include "audio/wav_header.h"
#include "host/host.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"

namespace velm {

void AudioEngineDeleter::operator()(AudioEngine* engine) const { delete engine; }

AudioEngine::~AudioEngine() {
    // The output stops pulling before the mixer and the synthesiser go away.
    if (outputOpen) platform.CloseAudioOutput();
}

AudioEngine& Audio(Host& host) {
    if (!host.audio.engine) {
        host.audio.engine.reset(new AudioEngine(host.platform));
        AudioEngine& e = *host.audio.engine;
        e.soundfont = host.options.soundfont;  // else the system's default, found with the synthesiser
        // With audio turned off by the player nothing reaches a device; sounds and music are
        // still decoded and timed, so the game sees the same results and messages.
        int rate = host.options.audio ? host.platform.OpenAudioOutput(e.mixer) : 0;
        if (rate > 0) {
            e.outputOpen = true;
            e.rate = rate;
        }
    }
    return *host.audio.engine;
}

void StartAudio(Host& host) { Audio(host); }

namespace {

// Path of `name` in the resources folder, or "" when it cannot be built there.
std::string ResourcePath(Host& host, const char* name) {
    if (!BuildPath(host.files, name, Root::Resources)) return "";
    return host.files.pathBuffer;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "no such file";
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit) break;  // the reader refuses it as too large
    }
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) error = "it cannot be read";
    return !failed;
}

// Starts the synthesiser at the first piece that can be heard; a soundfont that cannot be
// loaded is logged once and the music then plays silently (its timing is unchanged).
MusicSynth* Synth(Host& host, AudioEngine& e) {
    if (!e.outputOpen) return nullptr;
    if (!e.synthTried) {
        e.synthTried = true;
        std::string error;
        if (e.soundfont.empty()) e.soundfont = MusicSynth::DefaultSoundfont();
        e.synth = MusicSynth::Create(e.soundfont, e.rate, error);
        if (!e.synth) SystemLog(host, "music plays silently: " + error);
    }
    return e.synth.get();
}

}  // namespace

std::vector<ScheduledEvent> ScheduleMusic(const MidiSequence& music, int rate) {
    std::vector<ScheduledEvent> events;
    events.reserve(music.events.size());
    for (const MidiEvent& m : music.events) {
        double frame = std::floor(music.SecondsAtTick(m.tick) * rate);
        uint64_t at = frame < 9.0e18 ? uint64_t(frame) : uint64_t(9.0e18);  // far past any real piece
        events.push_back({at, m.status, m.data1, m.data2});
    }
    return events;
}

void PlaySound(Host& host, const char* name) {
    AudioEngine& e = Audio(host);
    // The previous sound stops whether or not the new one can be played.
    e.mixer.StartEffect(nullptr);
    std::string path = ResourcePath(host, name);
    EffectLookup found;
    if (path.empty()) {
        found.fresh = true;
        found.error = "the name cannot be used as a file name";
    } else {
        found = e.effects.Find(path, e.rate);
    }
    if (found.fresh && !found.samples) SystemLog(host, "cannot play the sound " + std::string(name) + ": " + found.error);
    if (found.fresh && found.truncated)
        SystemLog(host, "the sound " + std::string(name) + " is too long; only its beginning plays");
    if (found.samples) e.mixer.StartEffect(found.samples);
}

uint32_t GetWavLength(Host& host, const char* name) {
    std::string path = ResourcePath(host, name);
    if (path.empty()) return 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    uint8_t header[kWavHeaderBytes];
    size_t n = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    return WavLengthFromHeader(header, n);
}

void PlayMusic(Host& host, const char* name) {
    StopMusic(host);
    AudioEngine& e = Audio(host);
    std::string path = ResourcePath(host, name);
    std::vector<uint8_t> bytes;
    std::string error;
    // A file that cannot be read leaves the piece empty: it plays for one beat and then ends
    // as any piece does.
    if (!ReadWholeFile(path, kMaxMidiFileBytes, bytes, error) || !ReadMidiFile(bytes.data(), bytes.size(), e.music, error)) {
        e.music = EmptyMidiSequence();
        if (e.reportedMusic.insert(path.empty() ? std::string(name) : path).second)
            SystemLog(host, "cannot play the music " + std::string(name) + ": " + error);
    }
    e.musicLength = e.music.LengthBeats() + 1.0;
    if (e.outputOpen) e.mixer.StartMusic(Synth(host, e), ScheduleMusic(e.music, e.rate));
    e.musicStartNanos = host.platform.MonotonicNanos();
    host.audio.musicPlaying = true;
}

void StopMusic(Host& host) {
    if (host.audio.musicPlaying && host.audio.engine) host.audio.engine->mixer.StopMusic();
    host.audio.musicPlaying = false;
}

double MusicBeats(Host& host) {
    if (!host.audio.musicPlaying || !host.audio.engine) return 0.0;
    AudioEngine& e = *host.audio.engine;
    uint64_t now = host.platform.MonotonicNanos();
    double seconds = double(now - std::min(now, e.musicStartNanos)) / 1e9;
    return e.music.BeatsAtSeconds(seconds);
}

void PollMusic(Host& host) {
    if (!host.audio.musicPlaying || !host.audio.engine) return;
    if (MusicBeats(host) >= host.audio.engine->musicLength) {
        StopMusic(host);
        PostMessage(host, uint32_t(MsgCode::MSG_MUSICEND), 0, 0, 0);
    }
}

}  // namespace velm
