// Sound files in and out: decoding any sound file the codec library reads (WAV in its many
// encodings, AIFF, FLAC, Ogg Vorbis and Opus, MP3) to float samples, and writing float stereo
// output as a 16-bit PCM WAV file. The library is reached only from sndfile_codec.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

constexpr int kMinSoundRate = 1000;     // frames per second a sound may have
constexpr int kMaxSoundRate = 192000;

struct DecodedSound {
    int rate = 0;                 // frames per second
    std::vector<float> stereo;    // interleaved left, right, in -1..1
    bool truncated = false;       // the file held more than maxSeconds
};

// Decodes the file at `path` to stereo (mono is doubled, further channels are dropped), at most
// its first maxSeconds (and never more than 2^23 frames). False with the codec's own message in `error` when the file cannot be
// opened or decoded, or when its rate or channel count is out of range.
bool DecodeSoundFile(const std::string& path, uint32_t maxSeconds, DecodedSound& out, std::string& error);

// The same from bytes in memory (the fuzz target reads this way).
bool DecodeSoundBytes(const uint8_t* data, size_t size, uint32_t maxSeconds, DecodedSound& out, std::string& error);

// A 16-bit stereo WAV file written as samples arrive. The samples go to a temporary file beside
// `path`, renamed over it by Finish, so an interrupted run leaves no half-written file there.
class WavWriter {
public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool Open(const std::string& path, int rate, std::string& error);
    void Write(const float* stereo, uint64_t frames);
    // Closes the file and puts it in place; false with a reason when anything failed.
    bool Finish(std::string& error);
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velm
