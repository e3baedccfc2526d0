// The MIDI loader: ReadMidiFile on the bytes, the schedule of its events and its tempo map, and
// PlayMusic on the same bytes as a game's file with the music polled to its end in virtual time.
#include <cmath>
#include <cstdlib>

#include "audio/audio.h"
#include "audio/audio_engine.h"
#include "audio/midi_file.h"
#include "fuzz_support.h"

using namespace velm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiSequence seq;
    std::string error;
    ReadMidiFile(data, size, seq, error);
    if (seq.tempo.empty() || seq.ticksPerBeat == 0) std::abort();
    std::vector<ScheduledEvent> events = ScheduleMusic(seq, 48000);
    for (size_t i = 1; i < events.size(); ++i)
        if (events[i].frame < events[i - 1].frame) std::abort();  // in time order
    double length = seq.LengthBeats() + 1.0;
    double end = seq.SecondsAtTick(seq.longestTrackTicks);
    if (!(seq.BeatsAtSeconds(end + 1e-9) >= seq.LengthBeats() - 1e-6 * length)) std::abort();

    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::FuzzHost f;
    fuzz::WriteInputFile(folders.resource + "X.MID", data, size);
    PlayMusic(*f.host, "X.MID");
    if (!f.host->audio.musicPlaying) std::abort();
    // Polls far apart: a piece of any length ends after its length plus a beat.
    for (int i = 0; i < 64 && f.host->audio.musicPlaying; ++i) {
        f.platform.AdvanceNanos(uint64_t(1) << (i < 40 ? i : 40 + (i - 40) / 4));
        PollMusic(*f.host);
    }
    StopMusic(*f.host);
    return 0;
}
