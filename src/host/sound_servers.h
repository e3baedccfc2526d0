// Whether the sound libraries SDL tries can reach anything: a sound card for ALSA, a running
// server for PulseAudio (or PipeWire in its place) and for sndio. Each library that can reach
// nothing is left out of SDL's driver list, so that looking for a device neither waits for it
// nor loads and starts it.
#pragma once
#include <string>

namespace velm {

// The places and settings the sound libraries consult, read from the environment. `root` is put
// in front of every system path (/proc, /etc, /run, /tmp, /usr): "" in a real run.
struct SoundPlaces {
    std::string root;
    std::string home;               // HOME
    std::string configHome;         // XDG_CONFIG_HOME, else HOME/.config
    std::string runtimeDir;         // XDG_RUNTIME_DIR
    std::string path;               // PATH
    unsigned uid = 0;               // the real user
    bool alsaConfigPath = false;    // ALSA_CONFIG_PATH is set
    std::string pulseServer;        // PULSE_SERVER
    std::string pulseRuntimePath;   // PULSE_RUNTIME_PATH
    std::string pulseClientConfig;  // PULSE_CLIENTCONFIG
    std::string audioDevice;        // AUDIODEVICE (sndio)

    static SoundPlaces FromEnvironment();
};

// True when the kernel lists no sound card and nobody configured ALSA beyond its stock files (a
// configuration may route it to a plug-in that needs no card).
bool AlsaHasNoDevice(const SoundPlaces& places);

// True when no PulseAudio server can be reached: none is named (environment, client.conf), no
// server socket exists where the library looks for one, and the library would not start one
// itself (it does that only for users other than root, with the server installed).
bool PulseHasNoServer(const SoundPlaces& places);

// True when sndio has nothing to reach: no server socket, no device named, and no ALSA device
// for its own direct output.
bool SndioHasNoServer(const SoundPlaces& places);

}  // namespace velm
