// The sound codec library's adapter: decoding through its file and virtual-I/O readers, and the
// WAV writer. Nothing else includes sndfile.h.
#include "audio/sound_codec.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velm {
namespace {

// Both decoders open a library handle, one from a path and one through callbacks over memory, and
// share ReadAll, which checks the format and then gathers stereo chunk by chunk. The writer runs
// Open, Write, Finish: a failed Write is only remembered, and Finish reports it and discards the
// temporary file.
constexpr sf_count_t kChunkFrames = 4096;
// However long the file says it is, at most this many frames are decoded (64 MiB of stereo
// floats): a few bytes of a compressed file can stand for minutes of sound.
constexpr uint64_t kMaxDecodedFrames = uint64_t(1) << 23;

// Reads frames until the end, an error or maxFrames; the header's own frame count is not
// trusted, so a header that claims more than the file holds costs nothing.
// maxFrames bounds the memory a long or lying file can take.
bool ReadAll(SNDFILE* file, const SF_INFO& info, uint32_t maxSeconds, DecodedSound& out, std::string& error) {
    // Checked before the chunk is allocated: 1024 channels already make it 16 MiB.
    if (info.channels < 1 || info.channels > 1024) {
        error = "unsupported channel count " + std::to_string(info.channels);
        return false;
    }
    if (info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate) {
        error = "unsupported sample rate " + std::to_string(info.samplerate);
        return false;
    }
    const int channels = info.channels;
    // At 44100 Hz, 60 seconds allow 2646000 frames, while 300 seconds would be 13230000 and are
    // cut to 8388608, about 190 seconds.
    const uint64_t maxFrames = std::min(uint64_t(maxSeconds) * uint64_t(info.samplerate), kMaxDecodedFrames);
    out = DecodedSound{};
    out.rate = info.samplerate;
    std::vector<float> chunk(size_t(kChunkFrames) * size_t(channels));
    uint64_t total = 0;
    while (total < maxFrames) {
        sf_count_t want = sf_count_t(std::min<uint64_t>(kChunkFrames, maxFrames - total));
        sf_count_t got = sf_readf_float(file, chunk.data(), want);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &chunk[size_t(i) * size_t(channels)];
            out.stereo.push_back(frame[0]);
            out.stereo.push_back(channels > 1 ? frame[1] : frame[0]);
        }
        total += uint64_t(got);
    }
    // Reading one frame more tells a file that ends exactly at the limit from a longer one. The
    // channel test keeps that frame inside probe.
    if (total >= maxFrames) {
        float probe[64];
        out.truncated = channels <= 64 && sf_readf_float(file, probe, 1) > 0;
    }
    // An error after some frames keeps what was decoded and counts as success. A file with no
    // frames and no error also succeeds, with empty stereo.
    if (sf_error(file) != SF_ERR_NO_ERROR && total == 0) {
        error = sf_strerror(file);
        return false;
    }
    return true;
}

// A read cursor over the caller's bytes, which it does not own; pos stays between 0 and size.
struct MemoryFile {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos = 0;
};

sf_count_t MemLength(void* user) { return static_cast<MemoryFile*>(user)->size; }
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    sf_count_t to = base + offset;
    // Landing exactly on size is allowed, as the end of the file. A refused seek leaves pos where
    // it was.
    if (to < 0 || to > m->size) return -1;
    m->pos = to;
    return m->pos;
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // With 100 bytes and pos at 90, a request for 16 copies 10; at the end it returns 0.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->pos));
    if (n > 0) std::memcpy(ptr, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

}  // namespace

bool DecodeSoundFile(const std::string& path, uint32_t maxSeconds, DecodedSound& out, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With no handle to ask, a null argument fetches the reason of the failed open.
        error = sf_strerror(nullptr);
        return false;
    }
    bool ok = ReadAll(file, info, maxSeconds, out, error);
    sf_close(file);
    return ok;
}

bool DecodeSoundBytes(const uint8_t* data, size_t size, uint32_t maxSeconds, DecodedSound& out, std::string& error) {
    // The library keeps a pointer to mem, so it must outlive the handle closed below.
    MemoryFile mem{data, sf_count_t(size)};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    bool ok = ReadAll(file, info, maxSeconds, out, error);
    sf_close(file);
    return ok;
}

struct WavWriter::Impl {
    SNDFILE* file = nullptr;
    std::string path, temp;
    // Set by a short Write and read by Finish, which then refuses to put the file in place.
    bool failed = false;
};

WavWriter::WavWriter() : impl_(std::make_unique<Impl>()) {}
WavWriter::~WavWriter() {
    // A file still open here was never finished, so its partial output is removed and the target
    // path stays untouched.
    if (impl_->file) {
        sf_close(impl_->file);
        std::remove(impl_->temp.c_str());
    }
}

bool WavWriter::IsOpen() const { return impl_->file != nullptr; }

bool WavWriter::Open(const std::string& path, int rate, std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    impl_->path = path;
    // Being in the same folder keeps both names on one file system, which rename needs.
    impl_->temp = path + ".part";
    impl_->file = sf_open(impl_->temp.c_str(), SFM_WRITE, &info);
    if (!impl_->file) {
        error = sf_strerror(nullptr);
        return false;
    }
    // Samples beyond full scale are clipped, not wrapped.
    sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

void WavWriter::Write(const float* stereo, uint64_t frames) {
    if (!impl_->file || frames == 0) return;
    if (sf_writef_float(impl_->file, stereo, sf_count_t(frames)) != sf_count_t(frames)) impl_->failed = true;
}

bool WavWriter::Finish(std::string& error) {
    if (!impl_->file) {
        error = "not open";
        return false;
    }
    // Closing completes the WAV header and flushes the data, so its result counts as much as the
    // writes do.
    int closed = sf_close(impl_->file);
    // Cleared on success and failure alike, so the destructor cannot close the handle twice.
    impl_->file = nullptr;
    if (impl_->failed || closed != 0) {
        error = "writing failed";
        std::remove(impl_->temp.c_str());
        return false;
    }
    if (std::rename(impl_->temp.c_str(), impl_->path.c_str()) != 0) {
        // The reason is taken before the remove below, which may overwrite errno.
        error = std::strerror(errno);
        std::remove(impl_->temp.c_str());
        return false;
    }
    return true;
}

}  // namespace velm
