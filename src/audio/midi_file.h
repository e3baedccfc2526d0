// Standard MIDI Files: the reader that turns a file's tracks into one list of channel events,
// its tempo map, and the length the music player counts to. Bytes are read strictly within the
// file and each track's chunk; a track that stops making sense ends there, and what came
// before it still plays.
//
// Beats are quarter notes: beats = ticks / ticks per beat. The tempo map gives the time of any
// tick and the beat at any time, and it runs on past the last event at the last tempo, so the
// music's own beat clock needs nothing from the synthesiser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm {

constexpr size_t kMaxMidiFileBytes = 8u << 20;         // larger files are refused
constexpr uint32_t kDefaultMicrosPerBeat = 500000;     // 120 beats per minute until told

struct MidiEvent {
    uint64_t tick;
    uint8_t status, data1, data2;  // a channel message; data2 is 0 for one-byte messages
};

// From `tick` on, until the next segment, each beat lasts microsPerBeat.
struct TempoSegment {
    uint64_t tick;
    double seconds;       // the time at `tick`
    uint32_t microsPerBeat;
};

struct MidiSequence {
    uint32_t ticksPerBeat = 480;
    std::vector<MidiEvent> events;      // every track's channel events, by tick (track order on ties)
    std::vector<TempoSegment> tempo;    // never empty once read; starts at tick 0
    // The latest End of Track among the tracks that carry channel events; a track of meta
    // events only (a type-1 file's conductor track) does not count. A track that ends without
    // its End of Track ends at its last valid event.
    uint64_t longestTrackTicks = 0;

    double LengthBeats() const { return double(longestTrackTicks) / double(ticksPerBeat); }
    double SecondsAtTick(uint64_t tick) const;
    double BeatsAtSeconds(double seconds) const;
};

// An empty sequence: no events, 0 beats long, 120 beats per minute.
MidiSequence EmptyMidiSequence();

// Reads a Standard MIDI File of type 0, 1 or 2. False with a reason when the bytes are not one
// (no "MThd" header, a division of 0); `out` is then the empty sequence.
bool ReadMidiFile(const uint8_t* data, size_t size, MidiSequence& out, std::string& error);

}  // namespace velm
