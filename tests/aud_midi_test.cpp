// The MIDI reader (hostile and odd files, the tempo map) and the music's end: message 10 at the
// first poll one beat or more after the longest track ends, in the file's own tempo map, over
// the corpus and over small pieces built here.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio.h"
#include "audio/midi_file.h"
#include "msg/message_codes.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

// The error text is dropped; callers look only at the result and at what is left in `seq`.
bool Read(const std::string& bytes, MidiSequence& seq) {
    std::string error;
    return ReadMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), seq, error);
}

TEST(MidiReader, OddAndHostileFiles) {
    // MIDI lengths carry 7 bits per byte, the top bit meaning "more follows": 0x83 0x60 is 3 * 128
    // + 96 = 480 ticks. The note starts at tick 0 and is released there.
    const std::string note = Bytes({0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x80, 0x3C, 0x00});  // 480 ticks
    // `events` counts channel events, not meta events, and `longest` is the end of the longest
    // track that has channel events. The conductor track ends at 0x87 0x40 = 960 ticks, yet the
    // expected value is the note track's 480. In damaged tracks, the events before the damage are
    // kept and the rest of that track is dropped.
    struct Case {
        const char* name;
        std::string file;
        bool ok;
        uint64_t longest;
        size_t events;
        // Last so that most cases can leave it out. For the time-code case, the high byte 0xE7 is
        // -25 as a signed byte and the low byte 0x28 is 40: 25 * 40 = 1000 ticks a second, or 500
        // in a beat of half a second.
        uint32_t ticksPerBeat = 480;
    } kCases[] = {
        {"one note and End of Track", Smf(0, 480, {Track(note + kEndOfTrack)}), true, 480, 2},
        {"a conductor track of meta events only does not count",
         Smf(1, 480, {Track(Tempo(0, 400000) + Bytes({0x87, 0x40, 0xFF, 0x2F, 0x00})), Track(note + kEndOfTrack)}), true, 480, 2},
        {"End of Track later than the last note counts",
         Smf(0, 480, {Track(note + Bytes({0x83, 0x60, 0xFF, 0x2F, 0x00}))}), true, 960, 2},
        {"no End of Track: the track ends at its last event", Smf(0, 480, {Track(note)}), true, 480, 2},
        {"a track length past the file's end is cut there",
         Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80}), 0x7FFFFFFF)}), true, 0, 1},
        {"running status within a track", Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}) + kEndOfTrack)}),
         true, 96, 2},
        {"running status does not carry into the next track",
         Smf(1, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40}) + kEndOfTrack), Track(Bytes({0x60, 0x3C, 0x00}) + kEndOfTrack)}),
         true, 0, 1},
        {"a five-byte delta ends the track", Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 0x3C, 0x00}))}),
         true, 0, 1},
        {"a meta length past the track's end", Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x7F, 'a'}))}),
         true, 0, 1},
        {"a data byte with the top bit set", Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0xC0}) + kEndOfTrack)}), true, 0, 0},
        {"the largest delta", Smf(0, 480, {Track(Bytes({0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00}))}),
         true, 0x0FFFFFFF, 2},
        {"an unknown chunk between tracks is skipped", Smf(0, 480, {"XFIH" + Be32(2) + "ab", Track(note)}, 1), true, 480, 2},
        {"more tracks announced than present", Smf(1, 480, {Track(note)}, 40), true, 480, 2},
        {"time-code division: 25 frames of 40 ticks", Smf(0, 0xE728, {Track(note)}), true, 480, 2, 500},
        {"division 0", Smf(0, 0, {Track(note)}), false, 0, 0},
        {"not a MIDI file", "RIFF" + std::string(40, '\0'), false, 0, 0},
        {"cut inside the header", Smf(0, 480, {}).substr(0, 12), false, 0, 0},
    };
    // The fields are checked for refused files too: reading must leave an empty sequence with 480
    // ticks per beat and a tempo, so that it can still be timed.
    for (const Case& c : kCases) {
        MidiSequence seq;
        EXPECT_EQ(c.ok, Read(c.file, seq)) << c.name;
        EXPECT_EQ(c.longest, seq.longestTrackTicks) << c.name;
        EXPECT_EQ(c.events, seq.events.size()) << c.name;
        EXPECT_EQ(c.ticksPerBeat, seq.ticksPerBeat) << c.name;
        EXPECT_FALSE(seq.tempo.empty()) << c.name;
    }
}

// substr(1) cuts the zero delta from the second tempo event, so the 0x87 0x40 before it becomes
// its delta and places it at tick 960.
TEST(MidiReader, TempoMapRunsOnAtTheLastTempo) {
    // 120 bpm, then 240 bpm from beat 2 (tick 960); a tempo of 0 is ignored.
    std::string body = Tempo(0, 500000) + Bytes({0x87, 0x40}) + Tempo(0, 250000).substr(1) + Tempo(0, 0) +
                       Bytes({0x00, 0x90, 0x3C, 0x40}) + kEndOfTrack;
    MidiSequence seq;
    ASSERT_TRUE(Read(Smf(0, 480, {Track(body)}), seq));
    // One entry for tick 0 and one for tick 960. A tempo of 0 would give beats without length, so
    // it adds no entry.
    ASSERT_EQ(2u, seq.tempo.size());
    EXPECT_DOUBLE_EQ(0.5, seq.SecondsAtTick(480));
    EXPECT_DOUBLE_EQ(1.0, seq.SecondsAtTick(960));
    // The first 960 ticks take 1.0 s; the next 480 are one beat at 240 bpm, 0.25 s.
    EXPECT_DOUBLE_EQ(1.25, seq.SecondsAtTick(1440));
    EXPECT_DOUBLE_EQ(1.0, seq.BeatsAtSeconds(0.5));
    // Two beats fit in the first second and four in the next, 6 in all.
    EXPECT_DOUBLE_EQ(6.0, seq.BeatsAtSeconds(2.0)) << "past the last event, beats go on at 240 bpm";
}

// A host whose posts are queued (the program's timer is running), music in `resources`.
struct MusicHost {
    explicit MusicHost(const std::string& resources) {
        // The callers pass the folder with its closing slash.
        t.host->files.resourceFolder = resources;
        t.host->launch.hostReady = true;
        t.host->timers.programTimer = true;
        t.platform.SetNanos(1'000'000'000);  // the piece does not start at time 0
    }
    Host& host() { return *t.host; }
    // The queue is a ring, so the tail may have wrapped round behind the head. Adding kQueueSlots
    // first keeps the difference from going below zero: head at kQueueSlots - 1 and tail at 1 give
    // 2.
    size_t Queued() const { return (t.host->msg.tail + kQueueSlots - t.host->msg.head) % kQueueSlots; }
    // Polls every 5 ms until the piece has ended or `limitMs` has passed; returns the milliseconds
    // from `startNanos` to the poll that ended it (-1 when none did).
    double PollUntilEnd(uint64_t startNanos, double limitMs) {
        // The clock moves before each poll, so the result is the time of the poll that saw the
        // end, up to 5 ms after the end itself. If nothing is playing, the loop is skipped and -1
        // comes back at once with the clock unmoved.
        while (host().audio.musicPlaying) {
            t.platform.AdvanceNanos(5'000'000);
            PollMusic(host());
            double ms = double(t.platform.MonotonicNanos() - startNanos) / 1e6;
            if (!host().audio.musicPlaying) return ms;
            // Reaching the limit does not stop the piece; it plays on after the return, which the
            // tests below use to interrupt it midway.
            if (ms > limitMs) break;
        }
        return -1;
    }
    TestHost t;
};

TEST(MusicEnd, CorpusPiecesEndOneBeatAfterTheirLongestTrack) {
    std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the shared corpus folder is absent (set VELM_CORPUS)";
    auto rows = ReadManifest(corpus + "/midi/manifest.tsv");
    ASSERT_GE(rows.size(), 15u);
    for (const auto& row : rows) {
        // The columns used are 0 for the file name, 6 for ticks per beat, 11 for the longest track
        // in ticks and 19 for the end in milliseconds.
        ASSERT_GT(row.size(), 19u);
        const std::string& name = row[0];
        std::string bytes = ReadFile(corpus + "/midi/" + name);
        MidiSequence seq;
        ASSERT_TRUE(Read(bytes, seq)) << name;
        EXPECT_EQ(std::stoull(row[6]), seq.ticksPerBeat) << name;
        EXPECT_EQ(std::stoull(row[11]), seq.longestTrackTicks) << name << ": End of Track of the tracks with channel events";

        // A new host for each piece, so that the queue and the log start empty and the counts
        // below belong to this piece.
        MusicHost m(corpus + "/midi/");
        uint64_t start = m.t.platform.MonotonicNanos();
        PlayMusic(m.host(), name.c_str());
        ASSERT_TRUE(m.host().audio.musicPlaying) << name;
        double endMs = std::stod(row[19]);  // longest track + 1 beat, in the tempo map
        double at = m.PollUntilEnd(start, endMs + 1000);
        EXPECT_GE(at, endMs - 0.01) << name;
        // `at` - 5 is the time of the poll before, which must not have been past the end already:
        // an end at 1502 ms is reported at 1505, not at 1510. The 0.01 absorbs rounding in the
        // manifest and in the conversion from nanoseconds.
        EXPECT_LT(at - 5, endMs + 0.01) << name << ": reported at the first poll at or after its end";
        EXPECT_EQ(1u, m.Queued()) << name;
        for (int i = 0; i < 100; ++i) PollMusic(m.host());
        EXPECT_EQ(1u, m.Queued()) << name << ": reported once";
        // The head is the oldest waiting message, here the only one.
        EXPECT_EQ(uint32_t(MsgCode::MSG_MUSICEND), m.host().msg.queue[m.host().msg.head].code) << name;
        EXPECT_TRUE(m.t.platform.logLines.empty()) << name;
    }
}

// One host is used throughout, so the queue is never emptied and each expected count includes the
// messages of the steps before.
TEST(MusicEnd, NewPieceStopAndMissingFile) {
    TempDir game;
    WriteFile(game / "MUSIC/four.mid", OneNotePiece(4));              // 5 beats at 120 bpm: 2500 ms
    WriteFile(game / "MUSIC/slow.mid", OneNotePiece(2, 1'000'000));  // 3 beats at 60 bpm: 3000 ms
    MusicHost m(game.path() + "/");
    Host& host = m.host();

    PlayMusic(host, "../MUSIC/four.mid");
    // The limit of 2000 ms lies before the end at 2500 ms, so the piece is still playing when the
    // next one replaces it.
    EXPECT_EQ(-1, m.PollUntilEnd(m.t.platform.MonotonicNanos(), 2000));
    uint64_t start = m.t.platform.MonotonicNanos();
    PlayMusic(host, "../MUSIC/slow.mid");  // the first piece stops without message 10
    EXPECT_EQ(0u, m.Queued());
    double at = m.PollUntilEnd(start, 4000);
    EXPECT_GE(at, 3000 - 0.01);
    // One poll step of 5 ms after the end at 3000 ms. Counting from the first piece's start, or
    // using its tempo, would miss this window.
    EXPECT_LT(at, 3005 + 0.01);
    EXPECT_EQ(1u, m.Queued()) << "only the second piece reports its end";

    // Without "../" the name leads to the same file: had it not been found, a second line would
    // stand in the log checked at the end.
    PlayMusic(host, "MUSIC/four.mid");
    m.PollUntilEnd(m.t.platform.MonotonicNanos(), 1000);
    StopMusic(host);
    EXPECT_FALSE(host.audio.musicPlaying);
    // Nothing is playing, so this returns at once.
    EXPECT_EQ(-1, m.PollUntilEnd(m.t.platform.MonotonicNanos(), 3000));
    EXPECT_EQ(1u, m.Queued()) << "a stopped piece reports nothing";

    // A piece that cannot be read is empty: one beat at 120 bpm, then its end as usual. Its
    // reason is logged once, however often it is played.
    for (int round = 0; round < 2; ++round) {
        start = m.t.platform.MonotonicNanos();
        PlayMusic(host, "../MUSIC/missing.mid");
        EXPECT_TRUE(host.audio.musicPlaying);
        at = m.PollUntilEnd(start, 1000);
        // An empty piece has a longest track of 0 ticks, so its end is the one extra beat, 500 ms
        // at 120 bpm.
        EXPECT_GE(at, 500 - 0.01);
        EXPECT_LT(at, 505 + 0.01);
    }
    // One message from slow.mid and one from each round with the missing file.
    EXPECT_EQ(3u, m.Queued());
    ASSERT_EQ(1u, m.t.platform.logLines.size());
    EXPECT_EQ("cannot play the music ../MUSIC/missing.mid: no such file", m.t.platform.logLines[0]);
}

}  // namespace
}  // namespace velm::test
