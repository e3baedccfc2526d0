// The Standard MIDI File reader and the tempo map.
#include "audio/midi_file.h"

#include <algorithm>

namespace velm {
namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct TempoChange {
    uint64_t tick;
    uint32_t microsPerBeat;
};

// A cursor over one track chunk; every read checks the chunk's end.
struct TrackReader {
    const uint8_t* p;
    const uint8_t* end;
    bool Byte(uint8_t& b) {
        if (p >= end) return false;
        b = *p++;
        return true;
    }
    // A variable-length quantity of at most 4 bytes (28 bits).
    bool Vlq(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!Byte(b)) return false;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool Skip(uint32_t n) {
        if (uint64_t(end - p) < n) return false;
        p += n;
        return true;
    }
};

// Data bytes of each channel message kind (status high nibble 8..E).
int DataBytes(uint8_t status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

// Reads one track; channel events and tempo changes are appended. Returns the track's end tick
// and whether it held a channel event.
void ReadTrack(TrackReader r, std::vector<MidiEvent>& events, std::vector<TempoChange>& tempos, uint64_t& endTick,
               bool& hasChannelEvents) {
    uint64_t tick = 0;
    uint8_t running = 0;  // running status never carries over from another track
    endTick = 0;
    hasChannelEvents = false;
    for (;;) {
        uint32_t delta;
        uint8_t b;
        if (!r.Vlq(delta) || !r.Byte(b)) break;
        uint64_t at = tick + delta;
        if (b == 0xFF) {  // meta event
            uint8_t type;
            uint32_t length;
            if (!r.Byte(type) || !r.Vlq(length) || uint64_t(r.end - r.p) < length) break;
            tick = at;
            endTick = tick;
            if (type == 0x2F) break;  // End of Track
            if (type == 0x51 && length == 3) {
                uint32_t us = uint32_t(r.p[0]) << 16 | uint32_t(r.p[1]) << 8 | r.p[2];
                if (us > 0) tempos.push_back({tick, us});  // a tempo of 0 is ignored
            }
            r.Skip(length);
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {  // system exclusive, skipped
            uint32_t length;
            if (!r.Vlq(length) || !r.Skip(length)) break;
            tick = at;
            endTick = tick;
            continue;
        }
        if (b >= 0xF1) break;  // not allowed in a file
        uint8_t status = b, first;
        if (b & 0x80) {
            running = status;
            if (!r.Byte(first)) break;
        } else {
            if (!running) break;  // a data byte with no status before it in this track
            status = running;
            first = b;
        }
        uint8_t second = 0;
        if (DataBytes(status) == 2 && !r.Byte(second)) break;
        if ((first | second) & 0x80) break;
        tick = at;
        endTick = tick;
        events.push_back({tick, status, first, second});
        hasChannelEvents = true;
    }
}

}  // namespace

double MidiSequence::SecondsAtTick(uint64_t tick) const {
    auto it = std::upper_bound(tempo.begin(), tempo.end(), tick,
                               [](uint64_t t, const TempoSegment& s) { return t < s.tick; });
    const TempoSegment& s = it == tempo.begin() ? tempo.front() : *(it - 1);
    return s.seconds + double(tick - std::min(tick, s.tick)) * s.microsPerBeat / 1e6 / ticksPerBeat;
}

double MidiSequence::BeatsAtSeconds(double seconds) const {
    auto it = std::upper_bound(tempo.begin(), tempo.end(), seconds,
                               [](double t, const TempoSegment& s) { return t < s.seconds; });
    const TempoSegment& s = it == tempo.begin() ? tempo.front() : *(it - 1);
    return double(s.tick) / ticksPerBeat + (seconds - s.seconds) * 1e6 / s.microsPerBeat;
}

MidiSequence EmptyMidiSequence() {
    MidiSequence seq;
    seq.tempo.push_back({0, 0.0, kDefaultMicrosPerBeat});
    return seq;
}

bool ReadMidiFile(const uint8_t* data, size_t size, MidiSequence& out, std::string& error) {
    out = EmptyMidiSequence();
    if (size > kMaxMidiFileBytes) {
        error = "the file is larger than " + std::to_string(kMaxMidiFileBytes >> 20) + " MiB";
        return false;
    }
    if (size < 14 || Be32(data) != 0x4D546864 /* MThd */ || Be32(data + 4) < 6) {
        error = "not a Standard MIDI File";
        return false;
    }
    uint64_t headerLength = Be32(data + 4);
    uint16_t tracks = Be16(data + 10);
    uint16_t division = Be16(data + 12);
    bool smpte = division & 0x8000;
    uint32_t ticksPerBeat = division;
    if (smpte) {
        // Time-code division: ticks per second = frames per second x ticks per frame. The file
        // has no beats of its own; it is timed as if at 120 beats per minute.
        uint32_t fps = uint32_t(-int8_t(division >> 8));
        ticksPerBeat = fps * (division & 0xFF) / 2;
    }
    if (ticksPerBeat == 0) {
        error = "the file's division is 0";
        return false;
    }
    out.ticksPerBeat = ticksPerBeat;

    std::vector<TempoChange> tempos;
    uint64_t pos = 8 + headerLength;
    for (uint32_t t = 0; t < tracks && pos + 8 <= size;) {
        const uint8_t* chunk = data + pos;
        uint64_t length = Be32(chunk + 4);
        uint64_t bodyEnd = std::min<uint64_t>(pos + 8 + length, size);  // a length past the end is cut
        if (Be32(chunk) == 0x4D54726B /* MTrk */) {
            uint64_t endTick;
            bool channel;
            ReadTrack({data + pos + 8, data + bodyEnd}, out.events, tempos, endTick, channel);
            if (channel) out.longestTrackTicks = std::max(out.longestTrackTicks, endTick);
            ++t;
        }
        pos = bodyEnd;
    }
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });

    if (!smpte) {
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        for (const TempoChange& c : tempos) {
            TempoSegment& last = out.tempo.back();
            if (c.tick == last.tick) {
                last.microsPerBeat = c.microsPerBeat;  // the last change at a tick wins
                continue;
            }
            double seconds = last.seconds + double(c.tick - last.tick) * last.microsPerBeat / 1e6 / ticksPerBeat;
            out.tempo.push_back({c.tick, seconds, c.microsPerBeat});
        }
    }
    return true;
}

}  // namespace velm
