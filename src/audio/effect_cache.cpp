// The effect cache: look-up by path, size and time; decode and resample on a miss; evict the
// least recently played beyond the bounds.
#include "audio/effect_cache.h"

#include <sys/stat.h>

#include "audio/resampler.h"
#include "audio/sound_codec.h"

namespace velm {

EffectLookup EffectCache::Find(const std::string& path, int outputRate) {
    struct stat st {};
    int64_t size = -1, mtime = -1;
    if (::stat(path.c_str(), &st) == 0) {
        size = int64_t(st.st_size);
        mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path == path && it->size == size && it->mtime == mtime && it->rate == outputRate) {
            entries_.splice(entries_.begin(), entries_, it);
            return {it->samples, false, "", false};
        }
    }
    EffectLookup result;
    result.fresh = true;
    if (size < 0) {
        result.error = "no such file";
    } else if (S_ISDIR(st.st_mode)) {
        result.error = "it is a folder";
    } else {
        DecodedSound decoded;
        std::vector<float> converted;
        if (DecodeSoundFile(path, kMaxEffectSeconds, decoded, result.error) &&
            ResampleStereo(decoded.stereo, decoded.rate, outputRate, converted, result.error)) {
            // The cap in frames of the source is applied again at the output rate.
            size_t cap = size_t(kMaxEffectSeconds * uint64_t(outputRate) * 2);
            if (converted.size() > cap) {
                converted.resize(cap);
                decoded.truncated = true;
            }
            result.truncated = decoded.truncated;
            result.samples = std::make_shared<const std::vector<float>>(std::move(converted));
        }
    }
    size_t bytes = result.samples ? result.samples->size() * sizeof(float) : 0;
    entries_.push_front({path, size, mtime, outputRate, result.samples, bytes});
    bytes_ += bytes;
    while (entries_.size() > 1 && (entries_.size() > kEffectCacheEntries || bytes_ > kEffectCacheBytes)) {
        bytes_ -= entries_.back().bytes;
        entries_.pop_back();
    }
    return result;
}

}  // namespace velm
