// The sound decoder path: the bytes decoded from memory (any format the codec reads) and
// converted to the output rate, then played by PlaySound as a game's file, twice (the second
// time from the effect cache).
#include <cstdlib>

#include "audio/audio.h"
#include "audio/resampler.h"
#include "audio/sound_codec.h"
#include "fuzz_support.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedSound s;
    std::string error;
    if (DecodeSoundBytes(data, size, 4, s, error)) {
        if (s.stereo.size() % 2 != 0 || s.rate < kMinSoundRate || s.rate > kMaxSoundRate) std::abort();
        std::vector<float> out;
        if (ResampleStereo(s.stereo, s.rate, 48000, out, error) && out.size() % 2 != 0) std::abort();
    } else if (error.empty()) {
        std::abort();  // every refusal says why
    }
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::FuzzHost f;
    fuzz::WriteInputFile(folders.resource + "S.WAV", data, size);
    PlaySound(*f.host, "S.WAV");
    PlaySound(*f.host, "S.WAV");
    if (f.platform.logLines.size() > 2) std::abort();
    return 0;
}
