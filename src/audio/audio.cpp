// Sound effects and music. No output device is driven yet: sounds are not played, music never
// starts (MusicPlaying stays down) and WAV files measure 0.
#include "audio/audio.h"

#include "host/host.h"

namespace velm {

void PlaySound(Host&, const char*) {}
uint32_t GetWavLength(Host&, const char*) { return 0; }
void PlayMusic(Host&, const char*) {}
void StopMusic(Host& host) { host.audio.musicPlaying = false; }
void PollMusic(Host&) {}

}  // namespace velm
