// Latency of a sound effect in the window build: from SYS_SOUND's PlaySound (the sound already
// decoded, as for every play after the first) to the first non-silent sample the SDL output's
// callback hands to the device, through the same SDL output, buffer size and mixer that
// build/velm uses. Run without a sound card through SDL's dummy driver, which calls back at
// the pace of a real device:
//     SDL_AUDIODRIVER=dummy build/bench/audio_latency_bench
// The device then still has to play the buffer just filled: add one buffer's duration for the
// time until the sample is heard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_engine.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "host/sdl/sdl_audio.h"

namespace velm {
namespace {

using Clock = std::chrono::steady_clock;

// Forwards the pulls to the mixer and notes when the first non-silent sample leaves.
class Probe final : public AudioSource {
public:
    void Prepare(int r) override {
        rate = r;
        inner->Prepare(r);
    }
    void Pull(float* stereo, uint32_t frames) override {
        inner->Pull(stereo, frames);
        if (heard.load()) return;
        for (uint32_t i = 0; i < frames * 2; ++i)
            if (stereo[i] != 0.0f) {
                at = Clock::now() + std::chrono::nanoseconds(int64_t(i / 2) * 1000000000 / rate);
                heard.store(true);
                return;
            }
    }
    AudioSource* inner = nullptr;
    int rate = 0;
    std::atomic<bool> heard{false};
    Clock::time_point at;
};

// The headless platform's clock and log with SDL's audio output.
class SdlAudioPlatform final : public HeadlessPlatform {
public:
    int OpenAudioOutput(AudioSource& source) override {
        probe.inner = &source;
        std::string error;
        int rate = output.Open(probe, kSdlAudioBufferFrames, true, error);
        if (!rate) std::fprintf(stderr, "audio_latency_bench: no audio output: %s\n", error.c_str());
        return rate;
    }
    void CloseAudioOutput() override { output.Close(); }
    Probe probe;
    SdlAudioOutput output;
};

int Run() {
    if (SDL_Init(0) != 0) return 1;
    char dir[] = "/tmp/velm-latency-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string folder = std::string(dir) + "/";
    {
        // 100 ms of a full-scale square wave, 16-bit mono at 44100 Hz.
        std::vector<int16_t> samples(4410);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 50) % 2 ? 20000 : -20000;
        FILE* f = std::fopen((folder + "hit.wav").c_str(), "wb");
        auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
        auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
        std::fwrite("RIFF", 4, 1, f), u32(36 + 8820), std::fwrite("WAVEfmt ", 8, 1, f), u32(16), u16(1), u16(1);
        u32(44100), u32(88200), u16(2), u16(16), std::fwrite("data", 4, 1, f), u32(8820);
        std::fwrite(samples.data(), 2, samples.size(), f);
        std::fclose(f);
    }
    SdlAudioPlatform platform;
    platform.echo = false;
    Host host(platform, HostOptions{});
    host.files.resourceFolder = folder;
    StartAudio(host);
    AudioEngine& engine = Audio(host);
    if (!engine.outputOpen) return 1;
    PlaySound(host, "hit.wav");  // decoded and cached; not measured
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::mt19937 random(1);
    std::vector<double> ms;
    for (int trial = 0; trial < 200; ++trial) {
        // A random phase against the device's callbacks, as a game's message would have.
        std::this_thread::sleep_for(std::chrono::microseconds(120000 + random() % 20000));
        platform.probe.heard.store(false);
        Clock::time_point start = Clock::now();
        PlaySound(host, "hit.wav");
        while (!platform.probe.heard.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        ms.push_back(std::chrono::duration<double, std::milli>(platform.probe.at - start).count());
    }
    std::sort(ms.begin(), ms.end());
    double buffer = 1000.0 * kSdlAudioBufferFrames / engine.rate;
    std::printf("driver %s, %d Hz, buffer %u frames (%.1f ms)\n", SDL_GetCurrentAudioDriver(), engine.rate,
                kSdlAudioBufferFrames, buffer);
    std::printf("SYS_SOUND to the first non-silent sample handed to the device, 200 plays:\n");
    std::printf("  median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n", ms[100], ms[190], ms.back());
    std::printf("  with the buffer's own playing time: median %.1f ms, max %.1f ms (goal: under 30 ms)\n",
                ms[100] + buffer, ms.back() + buffer);
    std::remove((folder + "hit.wav").c_str());
    rmdir(dir);
    return 0;
}

}  // namespace
}  // namespace velm

int main() { return velm::Run(); }
