// State of sound effects and music: the MusicPlaying flag and LastMusicName, the name the
// program gave to its most recent SYS_MUSIC with a file name, and the audio engine (output,
// mixer, effect cache, synthesiser and the music's beat clock), made at start-up or at the
// first sound.
#pragma once
#include <cstddef>
#include <memory>

namespace velm {

constexpr size_t kMusicNameSize = 1024;  // LastMusicName holds the name and its NUL

struct AudioEngine;
// Closes the audio output before anything the output pulls from goes away.
struct AudioEngineDeleter {
    void operator()(AudioEngine* engine) const;
};

struct AudioState {
    bool musicPlaying = false;              // MusicPlaying
    char lastMusicName[kMusicNameSize] = {};  // LastMusicName, empty at start
    std::unique_ptr<AudioEngine, AudioEngineDeleter> engine;
};

}  // namespace velm
