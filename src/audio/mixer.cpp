// The mixer's pull: effect samples added to the synthesiser's output, block by block, with the
// music's events handed to the synthesiser at the first frame of the run they fall in.
#include "audio/mixer.h"

#include <algorithm>
#include <cstring>

#include "audio/music_synth.h"

namespace velm {

// Commands change state under the lock, so a new effect or tune takes hold between two pulls and
// never inside one. Pull clears the output, adds the effect, then adds music rendered in runs cut
// at event frames.
void Mixer::Prepare(int rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
}

uint64_t Mixer::framesPulled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesPulled_;
}

void Mixer::StartEffect(SoundSamples samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A set effect_ therefore has samples left, which keeps the unsigned subtraction in Pull from
    // wrapping.
    effect_ = samples && !samples->empty() ? std::move(samples) : nullptr;
    effectPos_ = 0;
}

void Mixer::StartMusic(MusicSynth* synth, std::vector<ScheduledEvent> events) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (synth_ && musicOn_) synth_->Reset();
    if (synth) synth->Reset();
    synth_ = synth;
    events_ = std::move(events);
    nextEvent_ = 0;
    musicFrame_ = 0;
    musicOn_ = true;
}

void Mixer::StopMusic() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (synth_ && musicOn_) synth_->Reset();
    // Dropped under the lock, so no later Pull touches this synthesiser.
    synth_ = nullptr;
    events_.clear();
    nextEvent_ = 0;
    musicOn_ = false;
}

void Mixer::Pull(float* out, uint32_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memset(out, 0, size_t(frames) * 2 * sizeof(float));
    framesPulled_ += frames;
    if (effect_) {
        const std::vector<float>& s = *effect_;
        size_t n = std::min(s.size() - effectPos_, size_t(frames) * 2);
        for (size_t i = 0; i < n; ++i) out[i] += s[effectPos_ + i];
        effectPos_ += n;
        if (effectPos_ >= s.size()) effect_ = nullptr;
    }
    if (!musicOn_) return;
    uint32_t done = 0;
    while (done < frames) {
        // Events must be sorted by frame. Sending those due leaves the next one later than
        // musicFrame_, so the run below is at least one frame and the loop advances.
        while (nextEvent_ < events_.size() && events_[nextEvent_].frame <= musicFrame_) {
            const ScheduledEvent& e = events_[nextEvent_++];
            if (synth_) synth_->Send(e.status, e.data1, e.data2);
        }
        // The block limit keeps a run within scratch_. Pulling 3000 frames from 0 with an event at
        // 1500 renders 1024 and 476, sends the event, then renders 1024 and 476.
        uint64_t run = std::min<uint64_t>({frames - done, kBlockFrames});
        if (nextEvent_ < events_.size()) run = std::min(run, events_[nextEvent_].frame - musicFrame_);
        if (synth_) {
            synth_->Render(scratch_.data(), uint32_t(run));
            float* o = out + size_t(done) * 2;
            for (size_t i = 0; i < run * 2; ++i) o[i] += scratch_[i];
        }
        done += uint32_t(run);
        musicFrame_ += run;
    }
}

}  // namespace velm
