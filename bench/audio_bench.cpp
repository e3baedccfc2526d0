// The mixer's cost: one second of output (48000 frames pulled in blocks of 512, as the SDL
// output pulls them) with a sound effect and a dense piece of music playing, against the
// synthesiser rendering the same music alone and the mixer with the effect alone. The counter
// core_share is the fraction of one core that real-time playback takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/audio_engine.h"
#include "audio/midi_file.h"
#include "audio/mixer.h"
#include "audio/music_synth.h"

namespace velm {
namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 512;

// Eight bars at 120 bpm: a four-note chord on each beat over three channels (piano, strings,
// bass) and a drum hit on every eighth note: about 20 voices sounding at once.
std::vector<ScheduledEvent> DensePiece() {
    std::vector<ScheduledEvent> events = {{0, 0xC0, 0, 0}, {0, 0xC1, 48, 0}, {0, 0xC2, 33, 0}};
    const int chord[4] = {60, 64, 67, 72};
    for (int beat = 0; beat < 32; ++beat) {
        uint64_t at = uint64_t(beat) * kRate / 2, off = at + kRate / 2 - 1;
        for (int ch = 0; ch < 3; ++ch)
            for (int n : chord) {
                int key = n - 12 * ch + beat % 4;
                events.push_back({at, uint8_t(0x90 | ch), uint8_t(key), 90});
                events.push_back({off, uint8_t(0x80 | ch), uint8_t(key), 0});
            }
        events.push_back({at, 0x99, 36, 110});
        events.push_back({at + kRate / 4, 0x99, 42, 90});
    }
    std::stable_sort(events.begin(), events.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.frame < b.frame; });
    return events;
}

SoundSamples Effect() {
    auto s = std::make_shared<std::vector<float>>(size_t(kRate) * 2);
    for (size_t i = 0; i < s->size(); ++i) (*s)[i] = float(0.5 * std::sin(double(i / 2) * 2 * M_PI * 440 / kRate));
    return s;
}

std::unique_ptr<MusicSynth> MakeSynth(benchmark::State& state) {
    std::string error;
    auto synth = MusicSynth::Create(MusicSynth::DefaultSoundfont(), kRate, error);
    if (!synth) state.SkipWithError(error.c_str());
    return synth;
}

void CoreShare(benchmark::State& state) {
    state.counters["core_share"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixerEffectAndMusic(benchmark::State& state) {
    auto synth = MakeSynth(state);
    if (!synth) return;
    Mixer mixer;
    mixer.Prepare(kRate);
    SoundSamples effect = Effect();
    std::vector<float> out(kBlock * 2);
    int second = 0;
    for (auto _ : state) {
        if (second++ % 16 == 0) mixer.StartMusic(synth.get(), DensePiece());  // the piece lasts 16 s
        mixer.StartEffect(effect);
        for (uint32_t done = 0; done < uint32_t(kRate); done += kBlock) mixer.Pull(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CoreShare(state);
}

void BM_SynthAloneSameMusic(benchmark::State& state) {
    auto synth = MakeSynth(state);
    if (!synth) return;
    std::vector<ScheduledEvent> events = DensePiece();
    std::vector<float> out(kBlock * 2);
    uint64_t frame = 0;
    size_t next = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < uint32_t(kRate); done += kBlock, frame += kBlock) {
            if (frame >= 16u * kRate) frame = 0, next = 0, synth->Reset();
            while (next < events.size() && events[next].frame < frame + kBlock) {
                const ScheduledEvent& e = events[next++];
                synth->Send(e.status, e.data1, e.data2);
            }
            synth->Render(out.data(), kBlock);
        }
        benchmark::DoNotOptimize(out.data());
    }
    CoreShare(state);
}

void BM_MixerEffectOnly(benchmark::State& state) {
    Mixer mixer;
    mixer.Prepare(kRate);
    SoundSamples effect = Effect();
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        mixer.StartEffect(effect);
        for (uint32_t done = 0; done < uint32_t(kRate); done += kBlock) mixer.Pull(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CoreShare(state);
}

BENCHMARK(BM_MixerEffectAndMusic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynthAloneSameMusic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerEffectOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velm
