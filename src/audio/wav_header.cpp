// GetWavLength's header rule. Only one layout is accepted: "RIFF", then "WAVEfmt " at 8, then
// right after the format chunk either "data" or "fact" followed at once by "data"; no pad byte
// is skipped and no other chunk may come between. Tags are compared without regard to case.
//
// offset   width  field
// 0        4      "RIFF"
// 8        8      "WAVEfmt "
// 16       4      format chunk size F
// 20       2      format tag, must be 1 (PCM)
// 22       2      channels C
// 24       4      frames per second R
// 34       2      bits per sample S
// 20+F     4      "fact" or "data"; its size at 24+F
// 28+F+K   4      "data" after a "fact" of size K; its size at 32+F+K
#include "audio/wav_header.h"

#include <algorithm>

namespace velm {
namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool TagIs(const uint8_t* p, const char* tag, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = p[i], t = uint8_t(tag[i]);
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
        if (t >= 'a' && t <= 'z') t = uint8_t(t - 'a' + 'A');
        if (c != t) return false;
    }
    return true;
}

}  // namespace

uint32_t WavLengthFromHeader(const uint8_t* bytes, size_t size) {
    size = std::min(size, kWavHeaderBytes);
    // Every field must lie within the bytes read; offsets are 64-bit so that a huge chunk size
    // cannot wrap back into the header.
    auto within = [&](uint64_t offset, uint64_t width) { return offset + width <= size; };
    if (!within(0, 36)) return 0;
    if (!TagIs(bytes, "RIFF", 4) || !TagIs(bytes + 8, "WAVEfmt ", 8)) return 0;
    uint64_t f = Le32(bytes + 16);
    if (Le16(bytes + 20) != 1) return 0;
    uint32_t channels = Le16(bytes + 22);
    uint32_t rate = Le32(bytes + 24);
    uint32_t bits = Le16(bytes + 34);
    uint64_t next = 20 + f;
    if (!within(next, 8)) return 0;
    if (TagIs(bytes + next, "fact", 4)) {
        uint64_t k = Le32(bytes + next + 4);
        next = next + 8 + k;
        if (!within(next, 8)) return 0;
        if (!TagIs(bytes + next, "data", 4)) return 0;
    } else if (!TagIs(bytes + next, "data", 4)) {
        return 0;
    }
    uint64_t d = Le32(bytes + next + 4);
    uint32_t block = (bits >> 3) * channels;
    uint64_t frames = block ? d / block : 0;
    uint64_t ms = rate ? frames * 1000 / rate : 0;
    return uint32_t(std::min<uint64_t>(ms + 200, 0xFFFFFFFFu));
}

}  // namespace velm
