// The mixer: the one AudioSource the platform's output pulls. It plays at most one sound
// effect (a new one replaces the old at once) and the music synthesiser, whose channel events
// it hands over at their own output frames. Commands arrive on the machine's thread and the
// pulls may come from the platform's audio thread, so both take the mixer's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/platform.h"

namespace velm {

class MusicSynth;

// Interleaved stereo frames at the output rate, shared with the effect cache.
using SoundSamples = std::shared_ptr<const std::vector<float>>;

struct ScheduledEvent {
    uint64_t frame;  // output frames after the music's start
    uint8_t status, data1, data2;
};

class Mixer final : public AudioSource {
public:
    void Prepare(int rate) override;
    void Pull(float* stereo, uint32_t frames) override;

    // Starts `samples` from its first frame; null (or empty) only silences the current sound.
    void StartEffect(SoundSamples samples);
    // Starts music on `synth` (owned by the caller, kept until StopMusic or a new start) with
    // its events, from the next frame pulled. A null synth plays the music silently.
    void StartMusic(MusicSynth* synth, std::vector<ScheduledEvent> events);
    // Cuts the music off: every note and its release stop at once.
    void StopMusic();

    int rate() const { return rate_; }
    uint64_t framesPulled();

private:
    static constexpr uint32_t kBlockFrames = 1024;
    std::mutex mutex_;
    int rate_ = 0;
    uint64_t framesPulled_ = 0;
    SoundSamples effect_;
    size_t effectPos_ = 0;       // in samples (2 per frame)
    MusicSynth* synth_ = nullptr;
    std::vector<ScheduledEvent> events_;
    size_t nextEvent_ = 0;
    uint64_t musicFrame_ = 0;    // frames of music rendered so far
    bool musicOn_ = false;
    std::vector<float> scratch_ = std::vector<float>(kBlockFrames * 2);
};

}  // namespace velm
