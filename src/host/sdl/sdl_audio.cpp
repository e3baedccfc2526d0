// The SDL audio output: the device, its callback, and its shut-down.
#include "host/sdl/sdl_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// True when ALSA can reach no device at all: the kernel has no sound card and nobody configured
// ALSA beyond its stock files (a configuration may route it to a plug-in that needs no card).
// SDL's ALSA driver would then find nothing, and giving it up costs a wait for its device
// watch thread (up to a tenth of a second, before the window opens).
bool AlsaHasNoDevice() {
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos) return false;
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string user = config && *config ? std::string(config) : home ? std::string(home) + "/.config" : "";
    for (const std::string& path : {std::string("/etc/asound.conf"), std::string("/etc/alsa/conf.d"),
                                    std::string("/usr/share/alsa/alsa.conf.d"), std::string(home ? home : "") + "/.asoundrc",
                                    user + "/alsa/asoundrc"})
        if (!path.empty() && path[0] == '/' && Exists(path)) return false;
    return !std::getenv("ALSA_CONFIG_PATH");
}

// Without a player's own choice of SDL audio driver, SDL's drivers in its own order, less ALSA
// where ALSA has no device and less the two that SDL never picks by itself (dummy, disk).
// True when ALSA was left out.
bool LeaveOutAlsaWithoutDevices() {
    if (SDL_GetHint(SDL_HINT_AUDIODRIVER) || !AlsaHasNoDevice()) return false;
    std::string drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (!name || !std::strcmp(name, "alsa") || !std::strcmp(name, "dummy") || !std::strcmp(name, "disk")) continue;
        drivers += drivers.empty() ? name : std::string(",") + name;
    }
    return !drivers.empty() && SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
}

}  // namespace

void SDLCALL SdlAudioOutput::Callback(void* user, Uint8* stream, int length) {
    auto* self = static_cast<SdlAudioOutput*>(user);
    self->source_->Pull(reinterpret_cast<float*>(stream), uint32_t(length) / (2 * sizeof(float)));
}

int SdlAudioOutput::Open(AudioSource& source, uint32_t bufferFrames, bool allowDummy, std::string& error) {
    // Without ALSA, SDL's reason names the last driver it tried; the plain one says more.
    static constexpr const char* kNoDevice = "no sound card and no sound server";
    Close();
    QuietStandardError quiet;
    const bool noAlsa = LeaveOutAlsaWithoutDevices();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = noAlsa ? std::string(kNoDevice) : std::string(SDL_GetError());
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
        error = noAlsa ? std::string(kNoDevice) : std::string(SDL_GetError());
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
