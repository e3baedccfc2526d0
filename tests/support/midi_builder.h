// Standard MIDI Files built in a test: a header and track chunks from raw event bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// Bytes from a list of values (each 0..255).
inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(uint8_t(v));
    return s;
}

inline std::string Be32(uint32_t v) { return Bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }

// "MTrk", the body's length (or `claimedLength` when given) and the body.
inline std::string Track(const std::string& body, int64_t claimedLength = -1) {
    return "MTrk" + Be32(claimedLength < 0 ? uint32_t(body.size()) : uint32_t(claimedLength)) + body;
}

inline std::string Smf(uint16_t format, uint16_t division, const std::vector<std::string>& chunks, int tracks = -1) {
    uint16_t n = uint16_t(tracks < 0 ? chunks.size() : size_t(tracks));
    std::string s = "MThd" + Be32(6) + Bytes({format >> 8, format & 255, n >> 8, n & 255, division >> 8, division & 255});
    for (const std::string& c : chunks) s += c;
    return s;
}

const std::string kEndOfTrack = Bytes({0x00, 0xFF, 0x2F, 0x00});

// A tempo meta event after `delta` (one-byte delta) of `micros` per beat.
inline std::string Tempo(int delta, uint32_t micros) {
    return Bytes({delta, 0xFF, 0x51, 0x03, int(micros >> 16), int(micros >> 8 & 255), int(micros & 255)});
}

// A piece on channel 0: one note held for `beats` beats (division 480), then End of Track.
inline std::string OneNotePiece(int beats, uint32_t microsPerBeat = 500000) {
    uint32_t ticks = uint32_t(beats) * 480;
    std::string vlq;
    for (int shift = 21; shift > 0; shift -= 7)
        if (ticks >> shift) vlq += char(0x80 | (ticks >> shift & 0x7F));
    vlq += char(ticks & 0x7F);
    std::string body = Tempo(0, microsPerBeat) + Bytes({0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64}) + vlq +
                       Bytes({0x80, 0x3C, 0x00}) + kEndOfTrack;
    return Smf(0, 480, {Track(body)});
}

}  // namespace velm::test
