// Decoded sound effects, kept so that a sound played every frame is decoded once. A file is
// known by its path with its size and modification time, so a changed file is decoded anew.
// The cache is bounded in entries and in bytes; the least recently played goes first (a
// sound still playing keeps its samples alive in the mixer). A file that cannot be decoded is
// remembered too, so its message is logged once.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "audio/mixer.h"

namespace velm {

constexpr size_t kEffectCacheEntries = 32;
constexpr size_t kEffectCacheBytes = 64u << 20;
constexpr uint32_t kMaxEffectSeconds = 120;  // longer sounds play their first two minutes

struct EffectLookup {
    SoundSamples samples;  // null when the file cannot be played
    bool fresh = false;    // decoded (or failed) by this lookup, not found in the cache
    std::string error;     // why it cannot be played (set when fresh)
    bool truncated = false;
};

class EffectCache {
public:
    // The samples of the file at `path` at `outputRate`, decoding it when it is not cached.
    EffectLookup Find(const std::string& path, int outputRate);
    size_t entries() const { return entries_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct Entry {
        std::string path;
        int64_t size, mtime;
        int rate;
        SoundSamples samples;
        size_t bytes;
    };
    std::list<Entry> entries_;  // most recently played first
    size_t bytes_ = 0;
};

}  // namespace velm
