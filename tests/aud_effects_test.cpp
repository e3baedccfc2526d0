// Sound effects: decoding (every corpus file, hostile bytes), the effect cache, PlaySound's
// messages, and the mixer (one effect at a time, music events at their own frames).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "audio/effect_cache.h"
#include "audio/mixer.h"
#include "audio/music_synth.h"
#include "audio/sound_codec.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

// A 16-bit PCM WAV file: `frames` frames of a 440 Hz sine at `amplitude` (0..1) in every
// channel. `rateField`, `channelsField` and `dataSize` replace the header's fields when set.
std::string PcmWav(uint32_t rate, uint16_t channels, uint32_t frames, double amplitude = 0.5, int64_t rateField = -1,
                   int channelsField = -1, int64_t dataSize = -1) {
    // Samples and header numbers are copied straight from memory, so the bytes form a valid WAV
    // only on a little-endian host.
    std::string samples;
    for (uint32_t i = 0; i < frames; ++i) {
        // At amplitude 0.5 the sine peaks near 16384. The product is a double before the division
        // by the rate, so no phase is lost to integer division.
        int16_t v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / rate)));
        for (uint16_t c = 0; c < channels; ++c) samples.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // A negative argument means "use the true value". An override changes the header and leaves
    // the samples as they are: dataSize 0x7FFFFFF0 with 5 mono frames announces about 2 GB, but 10
    // bytes follow.
    uint16_t ch = uint16_t(channelsField < 0 ? channels : channelsField);
    uint32_t r = uint32_t(rateField < 0 ? rate : rateField);
    uint32_t d = uint32_t(dataSize < 0 ? samples.size() : dataSize);
    // The header takes 44 bytes, which the cut cases below rely on: 44 + 41 bytes of a stereo file
    // hold 10 whole frames of 4 bytes and one stray byte.
    return "RIFF" + u32(uint32_t(36 + samples.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(ch) + u32(r) +
           u32(r * ch * 2) + u16(uint16_t(ch * 2)) + u16(16) + "data" + u32(d) + samples;
}

// The range counts single floats, not frames, so a caller doubles a frame number. An empty range
// gives 0.
double Peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
    double p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, double(std::fabs(s[i])));
    return p;
}

TEST(SoundDecoder, EveryCorpusFileDecodesToItsLength) {
    std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the shared corpus folder is absent (set VELM_CORPUS)";
    // The columns used are 0 for the file name, 6 for the sample rate and 19 for the duration in
    // milliseconds.
    for (const auto& row : ReadManifest(corpus + "/wav/manifest.tsv")) {
        ASSERT_GT(row.size(), 19u);
        DecodedSound s;
        std::string error;
        ASSERT_TRUE(DecodeSoundFile(corpus + "/wav/" + row[0], 120, s, error)) << row[0] << ": " << error;
        EXPECT_EQ(std::stoi(row[6]), s.rate) << row[0];
        // Decoded sound is interleaved stereo whatever the source had, so two floats make one
        // frame.
        double ms = 1000.0 * double(s.stereo.size() / 2) / s.rate;
        double expected = std::stod(row[19]);  // soxi's duration; a piped file's header says nothing
        if (expected == 0) expected = 500;     // the piped file holds 0.5 s whatever its header says
        // The slack is 1 % plus 1 ms: a 500 ms file may be off by 6 ms. The fixed part keeps very
        // short files from failing on rounding.
        EXPECT_NEAR(expected, ms, expected * 0.01 + 1) << row[0];
        EXPECT_GT(Peak(s.stereo), 0.01) << row[0] << ": not silent";
    }
}

TEST(SoundDecoder, HostileBytesAreRefusedOrReadAsFarAsTheyGo) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        size_t maxFrames;  // frames decoded at most
    } kCases[] = {
        {"a plain file", PcmWav(8000, 1, 800), true, 800},
        {"a data size far past the end", PcmWav(8000, 1, 5, 0.5, -1, -1, 0x7FFFFFF0), true, 5},
        {"cut inside the samples", PcmWav(8000, 2, 100).substr(0, 44 + 41), true, 10},
        {"header only", PcmWav(8000, 1, 0), true, 0},
        {"0 channels", PcmWav(8000, 1, 100, 0.5, -1, 0), false, 0},
        {"a rate of 10 Hz", PcmWav(8000, 1, 100, 0.5, 10), false, 0},
        {"a rate of 4 GHz", PcmWav(8000, 1, 100, 0.5, 0xFFFFFFF0), false, 0},
        {"cut inside the header", PcmWav(8000, 1, 100).substr(0, 30), false, 0},
        {"not a sound file", std::string(4000, '\x5A'), false, 0},
        {"an AIFF header with nothing after it", "FORM\xFF\xFF\xFF\xF0" "AIFFCOMM", false, 0},
    };
    // Each case is decoded into a fresh sound, so frames found afterwards come from this decode
    // alone.
    for (const Case& c : kCases) {
        DecodedSound s;
        std::string error;
        bool ok = DecodeSoundBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 120, s, error);
        EXPECT_EQ(c.ok, ok) << c.name << ": " << error;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << c.name;
        }
        // This holds for refused input too: maxFrames is 0 there, so a failed decode must not hand
        // back part of a sound.
        EXPECT_LE(s.stereo.size() / 2, c.maxFrames) << c.name;
    }
}

// The steps build on each other: the first lookup fills the cache, the second must hit it, the
// rewritten file must miss, and the last loop pushes the cache to its entry limit.
TEST(EffectCache, DecodesOnceResamplesAndStaysBounded) {
    TempDir dir;
    WriteFile(dir / "tone.wav", PcmWav(22050, 1, 22050, 0.5));
    WriteFile(dir / "bad.wav", "RIFF nothing of the kind");
    EffectCache cache;
    EffectLookup first = cache.Find(dir / "tone.wav", 48000);
    ASSERT_TRUE(first.samples);
    EXPECT_TRUE(first.fresh);
    EXPECT_NEAR(48000.0, double(first.samples->size() / 2), 2) << "1 s at the output rate";
    EXPECT_NEAR(0.5, Peak(*first.samples), 0.02) << "resampling keeps the level";
    EffectLookup again = cache.Find(dir / "tone.wav", 48000);
    EXPECT_FALSE(again.fresh);
    // The same pointer proves the cached samples are shared, not decoded or copied again.
    EXPECT_EQ(first.samples.get(), again.samples.get());

    // The path stays the same while the length halves: 11025 frames at 22050 Hz are 0.5 s, or
    // 24000 frames at 48000 Hz. A cache keyed by the path alone would return the old second of
    // sound.
    WriteFile(dir / "tone.wav", PcmWav(22050, 1, 11025, 0.5));  // the file changes
    EffectLookup changed = cache.Find(dir / "tone.wav", 48000);
    EXPECT_TRUE(changed.fresh);
    EXPECT_NEAR(24000.0, double(changed.samples->size() / 2), 2);

    EffectLookup bad = cache.Find(dir / "bad.wav", 48000);
    EXPECT_TRUE(bad.fresh);
    EXPECT_FALSE(bad.samples);
    EXPECT_FALSE(bad.error.empty());
    EXPECT_FALSE(cache.Find(dir / "bad.wav", 48000).fresh) << "a failure is remembered too";

    // With tone.wav and bad.wav, 42 different paths are looked up. Each small file becomes about
    // 480 stereo frames, so the number of entries is what fills up here. If kEffectCacheEntries is
    // raised above what this loop can fill, the loop must grow with it.
    for (int i = 0; i < 40; ++i) {
        WriteFile(dir / ("n" + std::to_string(i) + ".wav"), PcmWav(8000, 1, 80));
        cache.Find(dir / ("n" + std::to_string(i) + ".wav"), 48000);
    }
    EXPECT_EQ(kEffectCacheEntries, cache.entries());
    EXPECT_LE(cache.bytes(), kEffectCacheBytes);
}

TEST(PlaySound, AFileThatCannotBePlayedIsLoggedOnce) {
    TempDir game;
    WriteFile(game / "bad.wav", "RIFF nothing of the kind");
    TestHost t;
    t.host->files.resourceFolder = game.path() + "/";
    // Five calls give three lines: one for each distinct name, in the order of first use. The last
    // name tries to leave the resource folder and is refused for its form, not for being absent.
    for (const char* name : {"bad.wav", "bad.wav", "missing.wav", "missing.wav", "../secret.wav"}) PlaySound(*t.host, name);
    ASSERT_EQ(3u, t.platform.logLines.size());
    // Only the beginning is compared, because the decoder's own reason follows it.
    EXPECT_EQ(0u, t.platform.logLines[0].rfind("cannot play the sound bad.wav: ", 0)) << t.platform.logLines[0];
    EXPECT_EQ("cannot play the sound missing.wav: no such file", t.platform.logLines[1]);
    EXPECT_EQ("cannot play the sound ../secret.wav: the name cannot be used as a file name", t.platform.logLines[2]);
    EXPECT_TRUE(t.platform.alerts.empty());
}

// A synthesiser that records when each event arrived and renders a constant.
class RecordingSynth final : public MusicSynth {
public:
    // The frame count so far is stored with the status byte, so an event's recorded position is
    // the number of frames rendered before it arrived. The two data bytes are dropped.
    void Send(uint8_t status, uint8_t, uint8_t) override { sent.push_back({rendered, status}); }
    void Render(float* stereo, uint32_t frames) override {
        // A constant level in both channels lets the mix be checked by plain addition.
        for (uint32_t i = 0; i < frames * 2; ++i) stereo[i] = 0.25f;
        // The count moves only here, so an event is recorded at frame 5 only if the mixer ends one
        // Render call at frame 5 and sends the event before the next.
        rendered += frames;
    }
    void Reset() override { ++resets; }
    std::vector<std::pair<uint64_t, uint8_t>> sent;
    uint64_t rendered = 0;
    int resets = 0;
};

// Pulls in pieces, as an audio device would. 3000 frames become four pulls of 700 and one of 200,
// so the events at frame 2000 fall inside the third pull and not on its edge.
std::vector<float> PullFrames(Mixer& m, uint32_t frames, uint32_t chunk = 700) {
    std::vector<float> out(size_t(frames) * 2);
    for (uint32_t done = 0; done < frames; done += std::min(chunk, frames - done))
        m.Pull(out.data() + size_t(done) * 2, std::min(chunk, frames - done));
    return out;
}

TEST(Mixer, OneEffectAtATimeAndMusicEventsAtTheirFrames) {
    Mixer m;
    // At 1000 frames a second one frame is one millisecond, which keeps the frame numbers below
    // easy to follow.
    m.Prepare(1000);
    auto a = std::make_shared<const std::vector<float>>(20, 0.5f);  // 10 frames
    auto b = std::make_shared<const std::vector<float>>(6, 0.125f);  // 3 frames
    m.StartEffect(a);
    EXPECT_EQ(std::vector<float>(8, 0.5f), PullFrames(m, 4));
    // Four of the first sound's ten frames have been pulled; the other six must never be heard.
    m.StartEffect(b);  // replaces the first sound at once
    // Three frames of the second sound, then one frame of silence within the same pull.
    std::vector<float> expected = {0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0.125f, 0, 0};
    EXPECT_EQ(expected, PullFrames(m, 4));
    EXPECT_EQ(std::vector<float>(8, 0.0f), PullFrames(m, 4)) << "a finished sound is silent";

    RecordingSynth synth;
    // Each event is a frame number, a status byte and two data bytes. The two events at frame 2000
    // must keep their order.
    m.StartMusic(&synth, {{0, 0x90, 60, 100}, {5, 0x80, 60, 0}, {2000, 0x90, 62, 100}, {2000, 0xB0, 7, 90}});
    m.StartEffect(a);
    std::vector<float> out = PullFrames(m, 3000);
    std::vector<std::pair<uint64_t, uint8_t>> sent = {{0, 0x90}, {5, 0x80}, {2000, 0x90}, {2000, 0xB0}};
    EXPECT_EQ(sent, synth.sent) << "each event reaches the synthesiser at its own frame";
    EXPECT_EQ(3000u, synth.rendered);
    EXPECT_FLOAT_EQ(0.75f, out[0]) << "effect and music are added";
    // Index 20 is the left sample of frame 10, the first one after the effect's ten frames, so the
    // music is heard alone.
    EXPECT_FLOAT_EQ(0.25f, out[2 * 10]);
    // Saved first so that only the reset made by StopMusic is counted, whatever resets came before
    // it.
    int resets = synth.resets;
    m.StopMusic();
    EXPECT_EQ(resets + 1, synth.resets) << "stopping cuts every note";
    EXPECT_EQ(std::vector<float>(8, 0.0f), PullFrames(m, 4));
    // The pull after the stop must not reach the synthesiser any more, so its count stays where it
    // was.
    EXPECT_EQ(3000u, synth.rendered);
    // 4 + 4 + 4 + 3000 + 4 frames: silent pulls count as well.
    EXPECT_EQ(3016u, m.framesPulled());
}

}  // namespace
}  // namespace velm::test
