// Sound effects and music as the system commands and message delivery reach them. The names are
// the program's own file names; the audio subsystem resolves them through the file layer.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

void PlaySound(Host& host, const char* name);
// Playing time of a WAV file in milliseconds + 200, or 0 when it cannot be measured.
uint32_t GetWavLength(Host& host, const char* name);
void PlayMusic(Host& host, const char* name);
void StopMusic(Host& host);
// Called on every main-timer tick: notices the end of a music piece (message 10).
void PollMusic(Host& host);

}  // namespace velm
