// The resampling library's adapter. One call converts a whole decoded sound: sounds are
// decoded once and kept, so the medium-quality sinc converter costs nothing per play.
#include "audio/resampler.h"

#include <samplerate.h>

#include <cmath>

namespace velm {

bool ResampleStereo(const std::vector<float>& in, int inRate, int outRate, std::vector<float>& out, std::string& error) {
    out.clear();
    if (inRate == outRate) {
        out = in;
        return true;
    }
    const double ratio = double(outRate) / double(inRate);
    if (!src_is_valid_ratio(ratio)) {
        error = "cannot convert " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) + " Hz";
        return false;
    }
    const long frames = long(in.size() / 2);
    if (frames == 0) return true;
    out.resize(size_t(std::ceil(double(frames) * ratio)) * 2 + 2);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = frames;
    data.data_out = out.data();
    data.output_frames = long(out.size() / 2);
    data.src_ratio = ratio;
    data.end_of_input = 1;
    int rc = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (rc != 0) {
        error = src_strerror(rc);
        out.clear();
        return false;
    }
    out.resize(size_t(data.output_frames_gen) * 2);
    return true;
}

}  // namespace velm
