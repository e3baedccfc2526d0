// Sample-rate conversion of decoded sounds to the output rate (band-limited sinc interpolation
// from the resampling library, reached only from samplerate_resampler.cpp).
#pragma once
#include <string>
#include <vector>

namespace velm {

// Converts interleaved stereo from inRate to outRate. False with the library's message when
// the ratio is out of its range; `out` is then empty.
bool ResampleStereo(const std::vector<float>& in, int inRate, int outRate, std::vector<float>& out, std::string& error);

}  // namespace velm
