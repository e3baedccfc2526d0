// State of sound effects and music: the MusicPlaying flag and LastMusicName, the name the
// program gave to its most recent SYS_MUSIC with a file name.
#pragma once
#include <cstddef>

namespace velm {

constexpr size_t kMusicNameSize = 1024;  // LastMusicName holds the name and its NUL

struct AudioState {
    bool musicPlaying = false;              // MusicPlaying
    char lastMusicName[kMusicNameSize] = {};  // LastMusicName, empty at start
};

}  // namespace velm
