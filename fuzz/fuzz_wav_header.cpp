// The WAV length query: WavLengthFromHeader on the bytes, and GetWavLength on the same bytes as
// a game's file, which must agree with it and leave no file open.
#include <cstdlib>

#include "audio/audio.h"
#include "audio/wav_header.h"
#include "fuzz_support.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t direct = WavLengthFromHeader(data, size);
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::FuzzHost f;
    fuzz::WriteInputFile(folders.resource + "S.WAV", data, size);
    if (GetWavLength(*f.host, "S.WAV") != direct) std::abort();
    if (direct != 0 && direct < 200) std::abort();  // every accepted header measures 200 or more
    if (f.host->files.fileCount != 0) std::abort();
    return 0;
}
