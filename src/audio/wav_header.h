// The playing time of a WAV file as GetWavLength measures it: from the first 512 bytes of the
// file only, with the RIFF header laid out in one fixed order (see the table in wav_header.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

namespace velm {

constexpr size_t kWavHeaderBytes = 512;  // GetWavLength never reads further

// Playing time in milliseconds + 200 of the header in bytes[0, size), or 0 when the header is
// not an accepted PCM WAV header. (D / B) x 1000 is computed in 64 bits and the result is
// clamped to 0xFFFFFFFF, so long files report their true length.
uint32_t WavLengthFromHeader(const uint8_t* bytes, size_t size);

}  // namespace velm
