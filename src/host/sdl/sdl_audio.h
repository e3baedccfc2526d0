// The SDL audio output: one device opened at the device's preferred rate, stereo float, whose
// callback (on SDL's audio thread) pulls the core's AudioSource.
#pragma once
#include <SDL.h>

#include <string>

#include "host/platform.h"

namespace velm {

constexpr uint32_t kSdlAudioBufferFrames = 512;  // about 11 ms at 48000 frames per second

class SdlAudioOutput {
public:
    SdlAudioOutput() = default;
    ~SdlAudioOutput() { Close(); }
    SdlAudioOutput(const SdlAudioOutput&) = delete;
    SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

    // Opens the default device and starts pulling `source`; returns the rate, or 0 with the
    // reason in `error`. SDL's dummy driver plays nothing, so it counts as no device unless
    // allowDummy is set (the benchmark measures through it).
    int Open(AudioSource& source, uint32_t bufferFrames, bool allowDummy, std::string& error);
    void Close();
    bool IsOpen() const { return device_ != 0; }

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int length);
    SDL_AudioDeviceID device_ = 0;
    AudioSource* source_ = nullptr;
    bool subsystem_ = false;
};

}  // namespace velm
