// End to end: build/velm --headless --audio-out runs an assembled game that plays a sound at a
// known virtual time, then a piece of music twice (the second time with SYS_MUSIC 0xFFFFFFFE on
// message 10), and halts at the second end. The WAV it writes is checked by its energy over
// time: silence, the sound where the program played it, silence, then music.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "audio/music_synth.h"
#include "audio/sound_codec.h"
#include "support/asm_helper.h"
#include "support/midi_builder.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace velm::test {
namespace {

// R0 gets the message code: 2 sets up the timer, 11 is a timer tick and 10 the end of the music.
// The first tick at or after 500 ms plays the sound, the first at or after 1000 ms the music.
// [sound] and [music] hold the play times and also serve as flags, zero meaning "not yet". [ends]
// counts message 10: the first repeats the piece, the second writes times.txt and halts. The file
// holds four times, each followed by a space, then the three SYS_MUSICON answers run together.
const char kSoundThenMusic[] = R"(
.text
handler:
    ENTER 0, 0
    MOV.d R0, [FP + 12]
    CMP.d R0, 2
    BNE not_start
    sys SYS_MUSICON
    MOV.d [on0], R14
    sys SYS_TIMER, 10
    JMP done
not_start:
    CMP.d R0, 11
    BNE not_tick
    sys SYS_TICKS
    MOV.d [now], R14
    CMP.d [sound], 0
    BNE sound_played
    CMP.d [now], 500
    BMI done
    sys SYS_SOUND, "beep.wav"
    MOV.d R0, [now]
    MOV.d [sound], R0
    JMP done
sound_played:
    CMP.d [music], 0
    BNE done
    CMP.d [now], 1000
    BMI done
    sys SYS_MUSIC, "../MUSIC/tune.mid"
    MOV.d R0, [now]
    MOV.d [music], R0
    sys SYS_MUSICON
    MOV.d [on1], R14
    JMP done
not_tick:
    CMP.d R0, 10
    BNE done
    sys SYS_TICKS
    ADD.d [ends], 1
    CMP.d [ends], 1
    BNE second_end
    MOV.d [end1], R14
    sys SYS_MUSICON
    MOV.d [on2], R14
    sys SYS_MUSIC, 0xFFFFFFFE
    JMP done
second_end:
    MOV.d [end2], R14
    sys SYS_PRTFMT, out, "%d ", 4, [sound]
    sys SYS_PRTFMT, out, "%d ", 4, [music]
    sys SYS_PRTFMT, out, "%d ", 4, [end1]
    sys SYS_PRTFMT, out, "%d ", 4, [end2]
    sys SYS_PRTFMT, out, "%d", 4, [on0]
    sys SYS_PRTFMT, out, "%d", 4, [on1]
    sys SYS_PRTFMT, out, "%d", 4, [on2]
    sys SYS_FOPEN, "times.txt", 33538
    MOV.d [file], R14
    sys SYS_STRLEN, out
    sys SYS_FWRITE, [file], out, R14
    sys SYS_FCLOSE, [file]
    HALT
done:
    RET
.bss
now: .space 4
sound: .space 4
music: .space 4
ends: .space 4
end1: .space 4
end2: .space 4
on0: .space 4
on1: .space 4
on2: .space 4
file: .space 4
out: .space 64
)";

// 200 ms of a 440 Hz sine at 0.8 of full scale, 16-bit mono at 22050 Hz.
std::string Beep() {
    // 4410 frames at 22050 Hz last 0.2 s; the windows in the energy checks below depend on this
    // length.
    const uint32_t rate = 22050, frames = 4410;
    std::string samples;
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t v = int16_t(std::lround(0.8 * 32767 * std::sin(2 * M_PI * 440 * i / rate)));
        samples.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The byte lists are little-endian 16-bit fields: format 1 (PCM) with 1 channel, then 2 bytes
    // per frame with 16 bits per sample. The data is 8820 bytes long, so the RIFF size is 8856.
    return "RIFF" + u32(36 + frames * 2) + "WAVEfmt " + u32(16) + Bytes({1, 0, 1, 0}) + u32(rate) + u32(rate * 2) +
           Bytes({2, 0, 16, 0}) + "data" + u32(frames * 2) + samples;
}

// Root mean square of both channels over [fromMs, toMs).
double Rms(const DecodedSound& s, double fromMs, double toMs) {
    // Times are cut to whole frames before doubling, so the window starts on a left sample: 500 ms
    // at 48000 Hz is frame 24000, index 48000. The end is clamped to the sound, and an empty
    // window gives 0.
    size_t from = size_t(fromMs * s.rate / 1000) * 2, to = std::min(s.stereo.size(), size_t(toMs * s.rate / 1000) * 2);
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s.stereo[i]) * s.stereo[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

TEST(AudioEndToEnd, TheWavHoldsTheSoundWhereItWasPlayedThenTheMusic) {
    std::string soundfont = MusicSynth::DefaultSoundfont();
    // Checked first so that a missing soundfont is reported as such and not as a failed run or
    // silent music further down.
    ASSERT_TRUE(Exists(soundfont)) << "no General MIDI soundfont at " << soundfont << " (scripts/deps.sh installs one)";
    TempDir game, save, out;
    // The program asks for "../MUSIC/tune.mid", while the file is put in MUSIC inside the game
    // folder; the run works only if that name is mapped there.
    AssembleToFile(kSoundThenMusic, game / "MAIN.GX");
    WriteFile(game / "beep.wav", Beep());
    WriteFile(game / "MUSIC/tune.mid", OneNotePiece(2));  // 3 beats at 120 bpm: 1500 ms
    std::string wav = out / "run.wav";
    // The game halts by itself near 4000 ms: music from about 1000 ms, then two passes of 1500 ms.
    // The 20000 ms given leave ample room for that.
    RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --run-ms 20000 --save-dir " + ShellQuote(save.path()) +
                             " --audio-out " + ShellQuote(wav) + " " + ShellQuote(game.path()));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);

    int sound = 0, music = 0, end1 = 0, end2 = 0;
    // Three digits and the closing zero byte; the width in "%3s" keeps the read inside the array.
    char on[4] = {};
    ASSERT_EQ(5, std::sscanf(ReadFile(save / "times.txt").c_str(), "%d %d %d %d %3s", &sound, &music, &end1, &end2, on));
    EXPECT_STREQ("010", on) << "SYS_MUSICON before the piece, during it, and after its end";
    // The sound is played by the first timer tick that sees 500 ms or more, so the time may lie a
    // little after 500 but not before it.
    EXPECT_GE(sound, 500);
    EXPECT_LT(sound, 530);
    EXPECT_GE(end1 - music, 1500) << "the end comes one beat after the longest track";
    // The slack of 20 ms covers the time between the true end and the handling of message 10.
    EXPECT_LT(end1 - music, 1520);
    EXPECT_GE(end2 - end1, 1500) << "the piece played again from its start";
    EXPECT_LT(end2 - end1, 1520);

    DecodedSound s;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(wav, 60, s, error)) << error;
    EXPECT_EQ(48000, s.rate);
    // The game halts while handling the second end, so the frames written must add up to that
    // time, give or take 10 ms.
    EXPECT_NEAR(double(end2), 1000.0 * double(s.stereo.size() / 2) / s.rate, 10) << "the WAV runs in virtual time to the end";
    // The windows keep a few milliseconds away from each edge, since the sound need not begin in
    // the very frame of the recorded time.
    EXPECT_LT(Rms(s, 0, sound - 5), 1e-4) << "silence before the sound";
    // A sine at 0.8 of full scale has a root mean square of about 0.57, so 0.4 leaves room for
    // resampling but fails if much of the window is silent.
    EXPECT_GT(Rms(s, sound + 10, sound + 190), 0.4) << "the sound at the time it was played";
    // The beep ends 200 ms after its start; 15 ms more let its tail die away.
    EXPECT_LT(Rms(s, sound + 215, music - 5), 1e-4) << "silence after the sound";
    // The window stays inside the piece's first two beats, which last 1000 ms at 120 bpm. The
    // limit is low because the level depends on the soundfont, but it is still well above the
    // silence limit of 1e-4.
    EXPECT_GT(Rms(s, music + 20, music + 900), 0.002) << "music after it";
    EXPECT_GT(Rms(s, end1 + 20, end1 + 900), 0.002) << "and again after its end";
    // No partial output may remain beside the finished WAV.
    EXPECT_FALSE(Exists(wav + ".part"));
}

// The same program and files without an output: the music's end must come from the game's clock
// and not from samples being written.
TEST(AudioEndToEnd, WithoutAudioOutNothingIsWrittenAndTheRunIsTheSame) {
    TempDir game, save;
    AssembleToFile(kSoundThenMusic, game / "MAIN.GX");
    WriteFile(game / "beep.wav", Beep());
    WriteFile(game / "MUSIC/tune.mid", OneNotePiece(2));
    RunResult r = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --run-ms 20000 --save-dir " + ShellQuote(save.path()) +
                             " " + ShellQuote(game.path()));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    int sound = 0, music = 0, end1 = 0, end2 = 0;
    // Only the four times are read here; the SYS_MUSICON digits after them are left alone.
    ASSERT_EQ(4, std::sscanf(ReadFile(save / "times.txt").c_str(), "%d %d %d %d", &sound, &music, &end1, &end2));
    // Two passes of 1500 ms each, with the 20 ms of slack allowed for one pass above counted
    // twice.
    EXPECT_GE(end2 - music, 3000);
    EXPECT_LT(end2 - music, 3040);

    RunResult usage = RunCommand(ShellQuote(BuiltTool("velm")) + " --audio-out x.wav " + ShellQuote(game.path()));
    EXPECT_EQ(2, usage.status) << "--audio-out needs --headless";
    // The soundfont is checked even though this command asks for no audio output, and a bad path
    // counts as a usage error, status 2.
    usage = RunCommand(ShellQuote(BuiltTool("velm")) + " --headless --soundfont " + ShellQuote(game / "none.sf2") + " " +
                       ShellQuote(game.path()));
    EXPECT_EQ(2, usage.status);
    EXPECT_NE(std::string::npos, usage.err.find("velm: cannot read the soundfont")) << usage.err;
}

TEST(AudioEndToEnd, AWindowWithoutAnAudioDeviceLogsOnceAndRunsTheSame) {
    if (RunCommand("command -v Xvfb").status != 0) GTEST_SKIP() << "Xvfb is not installed: no real-window test";
    TempDir dir;
    Xvfb xvfb(dir);
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start: " << ReadFile(dir / "xvfb.log");
    std::string game = dir / "AudioGame";
    AssembleToFile(kSoundThenMusic, game + "/MAIN.GX");
    WriteFile(game + "/beep.wav", Beep());
    WriteFile(game + "/MUSIC/tune.mid", OneNotePiece(2));
    // SDL's dummy driver stands for a machine without a sound device. The LeakSanitizer option
    // keeps leaks reported at exit, for instance from graphics libraries, from changing the exit
    // status checked below.
    Child velm({BuiltTool("velm"), "--save-dir", dir / "save", game},
               {"DISPLAY=" + xvfb.display(), "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=exitcode=0"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    int status = -1;
    // Neither --headless nor --run-ms is given, so the program ends only through its own HALT,
    // after both passes of the music.
    ASSERT_TRUE(velm.WaitExit(status)) << ReadFile(dir / "velm.log");
    EXPECT_EQ(0, status) << ReadFile(dir / "velm.log");
    std::string log = ReadFile(dir / "velm.log");
    const std::string line = "log: no audio output (the audio driver is SDL's dummy driver); the game plays silently\n";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // Equal positions mean that no other log entry comes before this one.
    EXPECT_EQ(log.find("log: "), log.find(line)) << "one log line: " << log;
    EXPECT_EQ(std::string::npos, log.find("alert: ")) << log;
    int sound = 0, music = 0, end1 = 0, end2 = 0;
    ASSERT_EQ(4, std::sscanf(ReadFile(dir / "save/times.txt").c_str(), "%d %d %d %d", &sound, &music, &end1, &end2));
    // There are no upper bounds here, unlike in the headless runs: with a real window, a busy
    // machine can delay the handling of a message.
    EXPECT_GE(end1 - music, 1500) << "the music's end is found on the clock, without an output";
    EXPECT_GE(end2 - end1, 1500);
}

}  // namespace
}  // namespace velm::test
