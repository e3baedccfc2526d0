// The SDL audio output: the device, its callback, and its shut-down.
#include "host/sdl/sdl_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/sound_servers.h"

namespace velm {
namespace {

// While SDL looks for a device, the sound libraries it tries print their own complaints on
// standard error (ALSA on a machine without a sound card prints eight lines). SDL's own reason
// is kept and logged by the caller, so their lines are sent nowhere meanwhile.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

// Without a player's own choice of SDL audio driver, SDL's drivers in its own order, less those
// whose library can reach no device or server here (host/sound_servers.h) and less the two that
// SDL never picks by itself (dummy, disk). True when there is neither a sound card nor a sound
// server to reach.
bool LeaveOutUnreachableDrivers() {
    if (SDL_GetHint(SDL_HINT_AUDIODRIVER)) return false;
    const SoundPlaces places = SoundPlaces::FromEnvironment();
    const bool noAlsa = AlsaHasNoDevice(places), noPulse = PulseHasNoServer(places),
               noSndio = SndioHasNoServer(places);
    if (!noAlsa && !noPulse && !noSndio) return false;
    const bool nothing = noAlsa && noPulse && noSndio;
    std::string drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (!name || !std::strcmp(name, "dummy") || !std::strcmp(name, "disk")) continue;
        if ((noAlsa && !std::strcmp(name, "alsa")) || (noPulse && !std::strcmp(name, "pulseaudio")) ||
            (noSndio && !std::strcmp(name, "sndio")))
            continue;
        drivers += drivers.empty() ? name : std::string(",") + name;
    }
    return !drivers.empty() && SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str()) && nothing;
}

}  // namespace

void SDLCALL SdlAudioOutput::Callback(void* user, Uint8* stream, int length) {
    auto* self = static_cast<SdlAudioOutput*>(user);
    self->source_->Pull(reinterpret_cast<float*>(stream), uint32_t(length) / (2 * sizeof(float)));
}

int SdlAudioOutput::Open(AudioSource& source, uint32_t bufferFrames, bool allowDummy, std::string& error) {
    // With drivers left out, SDL's reason names the last one it tried; the plain one says more.
    static constexpr const char* kNoDevice = "no sound card and no sound server";
    Close();
    QuietStandardError quiet;
    const bool nothingToReach = LeaveOutUnreachableDrivers();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = nothingToReach ? std::string(kNoDevice) : std::string(SDL_GetError());
        return 0;
    }
    subsystem_ = true;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!allowDummy && driver && std::strcmp(driver, "dummy") == 0) {
        error = "the audio driver is SDL's dummy driver";
        Close();
        return 0;
    }
    SDL_AudioSpec preferred{};
    int rate = 48000;
    if (SDL_GetDefaultAudioInfo(nullptr, &preferred, 0) == 0 && preferred.freq > 0) rate = preferred.freq;
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = Uint16(bufferFrames);
    want.callback = Callback;
    want.userdata = this;
    source_ = &source;
    // SDL converts to the device's own format and channels; only the rate is taken as offered.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
        error = nothingToReach ? std::string(kNoDevice) : std::string(SDL_GetError());
        Close();
        return 0;
    }
    source.Prepare(have.freq);
    SDL_PauseAudioDevice(device_, 0);
    return have.freq;
}

void SdlAudioOutput::Close() {
    if (device_) SDL_CloseAudioDevice(device_);  // waits for a running callback to return
    device_ = 0;
    source_ = nullptr;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
}

}  // namespace velm
