// Record and replay: the recording lines read back as they were written, bad lines are refused
// with their file and line, a recording is an event script; build/velm records a game that reads
// the clock, the date, the clipboard, the window, InputState, the view size and a save file and
// its time, and
// a replay repeats it exactly into a fresh save folder, while a changed program is stopped at the
// message where it asks for something else.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/headless/event_script.h"
#include "host/recording.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm {
namespace {

std::string Velm() { return test::ShellQuote(test::BuiltTool("velm")); }

std::string Sampler() { return test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/rec_sampler.s"); }

TEST(RecordingFormat, EveryValueAndStateReadsBackAsWritten) {
    // Holds what could break a quoted, line-based text: a quote, a backslash, a newline, a tab,
    // the comment sign, a control byte and a two-byte UTF-8 character. The space after \xA9 also
    // ends that escape, because the e of "end" is a hex digit.
    const std::string tricky = "a\"b\\c\n\t#\x01\xC3\xA9 end";
    std::vector<RecordedValue> values(9);
    values[0].kind = ValueKind::Clock;
    values[0].clock = 18446744073709551615ull;
    values[1].kind = ValueKind::Date;
    values[1].date = {2026, 12, 19, 23, 59, 58, 6};
    values[2].kind = ValueKind::Clipboard;
    values[2].text = tricky;
    values[3].kind = ValueKind::Displays;
    // The second display lies left of the origin, so negative coordinates are covered. Its scale
    // 2.0 / 3 has no exact decimal form, so it comes back equal only if enough digits are written.
    values[3].displays = {{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.25}, {{-1280, 100, 1280, 1024}, {-1280, 100, 1280, 1000}, 2.0 / 3}};
    values[4].kind = ValueKind::Window;
    values[4].frame = {-5, 7, 1000, 628};
    values[5].kind = ValueKind::View;
    values[5].frame = {0, 0, 640, 400};
    values[6].kind = ValueKind::FullScreen;
    values[6].on = true;
    values[7].kind = ValueKind::Listing;
    values[7].text = "*.sav";
    values[7].listing = {{1, 0, "one.sav"}, {0, 16, tricky}};
    values[8].kind = ValueKind::FileTime;
    values[8].text = "seed.txt";
    values[8].seconds = 4294967295u;
    RecordedState state;
    state.inputBits = 0x8004;
    state.viewWidth = 640;
    state.viewHeight = 400;
    state.fullScreen = true;
    state.queue = {{12, 65, 1, 0}, {15, 4294967295u, 2, 3}};

    // Position decides where a line ends up: values before the first msg become startValues, those
    // after it belong to that message, and a state line comes before the msg it describes. The
    // save file's bytes are hex, so 00FF0A23 carries a NUL, a newline and a # without escapes.
    std::string text = "0 recording 1\n0 savefile " + QuoteScriptText("sub/a b.txt") + " 00FF0A23\n";
    for (const RecordedValue& v : values) text += "0 " + FormatValue(v) + "\n";
    text += "5 " + FormatState(state) + "\n5 msg 12 65 1 0\n";
    for (const RecordedValue& v : values) text += "6 " + FormatValue(v) + "\n";
    // The ret line closes the message at 5 ms with result -3 after 12 calls. The second msg has
    // neither a ret nor a state line of its own, which tests both gaps.
    text += "7 ret -3 12\n8 msg 11 0 0 0\n9 screen 640 400 0123456789ABCDEF\n9 end 124\n";

    Recording rec;
    std::string error;
    ASSERT_TRUE(ParseRecording(text, "r.txt", rec, error)) << error;
    ASSERT_EQ(rec.saveFiles.size(), 1u);
    EXPECT_EQ(rec.saveFiles[0].name, "sub/a b.txt");
    // The length is given because the first byte is NUL; without it the string would be empty.
    EXPECT_EQ(rec.saveFiles[0].bytes, std::string("\x00\xFF\x0A\x23", 4));
    ASSERT_EQ(rec.messages.size(), 2u);
    const RecordedMessage& m = rec.messages[0];
    EXPECT_EQ(m.timeMs, 5u);
    EXPECT_EQ(m.code, 12u);
    EXPECT_EQ(m.p1, 65u);
    EXPECT_TRUE(m.state == state);
    EXPECT_TRUE(m.hasRet);
    EXPECT_EQ(m.result, -3);
    EXPECT_EQ(m.calls, 12u);
    EXPECT_TRUE(rec.messages[1].state == state) << "a state holds until the next state line";
    EXPECT_FALSE(rec.messages[1].hasRet);
    for (const std::vector<RecordedValue>* list : std::initializer_list<const std::vector<RecordedValue>*>{&rec.startValues, &m.values}) {
        ASSERT_EQ(list->size(), values.size());
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(FormatValue((*list)[k]), FormatValue(values[k])) << "value " << k;
    }
    // A loss made by FormatValue itself would look the same on both sides of the loop above, so
    // selected fields are also compared with the originals.
    EXPECT_EQ(rec.startValues[0].clock, values[0].clock);
    EXPECT_EQ(rec.startValues[2].text, tricky);
    EXPECT_EQ(rec.startValues[3].displays[1].scale, 2.0 / 3) << "scales keep every bit";
    EXPECT_EQ(rec.startValues[7].listing[1].name, tricky);
    EXPECT_TRUE(rec.hasScreen);
    EXPECT_EQ(rec.screenDigest, 0x0123456789ABCDEFull);
    EXPECT_TRUE(rec.hasEnd);
    EXPECT_EQ(rec.endStatus, 124);
}

// The expected error is searched for as a fragment, so entries may leave out the position. A text
// with no recording line has no single line to blame and is reported by file name alone.
TEST(RecordingFormat, BadLinesAreRefusedWithTheirLine) {
    // Several cases sit just past a limit: 4294967296 is one more than a 32-bit parameter holds,
    // "displays 2" is followed by nine numbers, enough for one display (two rectangles of four and
    // a scale), and a second ret fails because the msg already has one.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 msg 1 0 0 0\n", "r.txt:1: a recording starts with its \"recording\" line"},
        {"0 keydown A\n", "r.txt: not a recording (no \"recording\" line)"},
        {"0 recording 2\n", "r.txt:1: recording version 2 is not known here"},
        {"0 recording 1\n0 savefile \"../x\" 00\n", "r.txt:2: save-file name \"../x\" leaves the save folder"},
        {"0 recording 1\n0 savefile \"/etc/x\" 00\n", "leaves the save folder"},
        {"0 recording 1\n0 savefile \"a//b\" 00\n", "leaves the save folder"},
        {"0 recording 1\n0 savefile \"a\" 0G\n", "r.txt:2: bad savefile line"},
        {"0 recording 1\n0 msg 1 0 0\n", "r.txt:2: bad msg line (msg CODE P1 P2 P3)"},
        {"0 recording 1\n0 msg 1 0 0 4294967296\n", "bad msg line"},
        {"0 recording 1\n0 value weather 3\n", "r.txt:2: unknown value \"weather\""},
        {"0 recording 1\n0 value displays 2 0 0 1 1 0 0 1 1 1\n", "bad value line (value displays"},
        {"0 recording 1\n0 value clipboard text\n", "bad value line (value clipboard \"TEXT\")"},
        {"0 recording 1\n0 state 0 1 1 maybe\n", "bad state line"},
        {"0 recording 1\n0 ret 0 1\n", "r.txt:2: a ret line follows its msg line"},
        {"0 recording 1\n0 msg 1 0 0 0\n0 ret 0 1\n0 ret 0 1\n", "r.txt:4: a ret line follows its msg line"},
        {"0 recording 1\n0 screen 1 1 12\n", "bad screen line"},
        {"0 recording 1\n5 end 0\n6 msg 1 0 0 0\n", "r.txt:3: nothing follows the end line"},
        {"0 recording 1\n5 msg 1 0 0 0\n4 msg 2 0 0 0\n", "r.txt:3: time 4 is earlier than the line before"},
        {"0 recording 1\n0 value clipboard \"open\n", "r.txt:2: unterminated string"},
    };
    for (const auto& c : cases) {
        Recording rec;
        std::string error;
        EXPECT_FALSE(ParseRecording(c.text, "r.txt", rec, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

// One text goes through both parsers, and each takes its own lines and passes over the other's.
// The script parser still checks the form of the recording lines but, unlike ParseRecording, does
// not require a recording line.
TEST(RecordingFormat, ARecordingIsAnEventScriptAndItsLinesAreChecked) {
    const std::string text =
        "0 recording 1\n"
        "0 value clock 0\n"
        "10 keydown A        # an input event beside the messages it caused\n"
        "10 state 0 1100 600 off\n"
        "10 msg 12 65 1 0\n"
        "10 ret 0 2\n"
        "20 keyup A\n"
        "30 end 0\n";
    EventScript script;
    std::string error;
    ASSERT_TRUE(ParseEventScript(text, "r.txt", script, error)) << error;
    ASSERT_EQ(script.events.size(), 2u) << "only the input events are played";
    EXPECT_EQ(script.events[0].kind, ScriptEventKind::KeyDown);
    EXPECT_EQ(script.events[1].timeMs, 20u);
    Recording rec;
    ASSERT_TRUE(ParseRecording(text, "r.txt", rec, error)) << error;
    EXPECT_EQ(rec.messages.size(), 1u);

    EXPECT_FALSE(ParseEventScript("0 msg 12 65\n", "e.txt", script, error));
    EXPECT_EQ(error, "e.txt:1: bad msg line (msg CODE P1 P2 P3)");
    // Time order runs across both kinds of line: the keydown at 4 ms is too early after a msg at 5
    // ms.
    EXPECT_FALSE(ParseEventScript("5 msg 1 0 0 0\n4 keydown A\n", "e.txt", script, error));
    EXPECT_EQ(error, "e.txt:2: time 4 is earlier than the line before");
}

// A run of the sampler game: keys with Shift held, a resize, then Escape, which makes it write
// what it read to samples.bin and end itself.
class RecordReplay : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so each has its own recording. The game, the seed file
    // with its old time and the events must be in place before velm starts, since the recording
    // takes in the save folder as it is then. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        test::AssembleToFile(Sampler(), game_ / "MAIN.GX");
        test::WriteFile(dir_ / "save/seed.txt", "seed for the replay\n");
        // An old time, which the replay's fresh copy of the file does not have.
        std::filesystem::last_write_time(dir_ / "save/seed.txt", std::filesystem::file_time_type{} + std::chrono::hours(1000));
        // The keydown lines are A, Shift, B and Escape, at 100, 300, 320 and 700 ms; the size
        // check below expects 256 bytes for each, 1024 in all.
        test::WriteFile(dir_ / "events.txt",
                        "100 keydown A\n150 keyup A\n300 keydown Shift\n320 keydown B\n400 keyup B\n410 keyup Shift\n"
                        "500 resize 640 400\n700 keydown Escape\n");
        test::RunResult r = test::RunCommand(Velm() + " --headless --run-ms 5000 --save-dir " + test::ShellQuote(dir_ / "save") +
                                             " --events " + test::ShellQuote(dir_ / "events.txt") + " --record " +
                                             test::ShellQuote(recording()) + " " + test::ShellQuote(game_.path()));
        // Status 0 shows that the game ended itself; a run cut off by --run-ms gives 124, as in
        // the demo test below.
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(test::ReadFile(dir_ / "save/samples.bin").size(), 4u * 256) << "four key presses sampled, Shift and Escape among them";
    }
    std::string recording() const { return dir_ / "run.rec"; }
    // Runs velm on the fixture's recording with the given game folder, which may hold a changed
    // program. An empty saveDir leaves out --save-dir, and TMPDIR then puts velm's own folder
    // under dir_, where a test can see whether it was removed.
    test::RunResult Replay(const std::string& game, const std::string& saveDir) {
        return test::RunCommand("TMPDIR=" + test::ShellQuote(dir_ / "tmp") + " " + Velm() + " --replay " +
                                test::ShellQuote(recording()) + (saveDir.empty() ? "" : " --save-dir " + test::ShellQuote(saveDir)) +
                                " " + test::ShellQuote(game));
    }

    test::TempDir dir_, game_;
};

TEST_F(RecordReplay, TheReplayRepeatsTheRunIntoAFreshSaveFolder) {
    test::RunResult r = Replay(game_.path(), dir_ / "again");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::ReadFile(dir_ / "again/seed.txt"), "seed for the replay\n") << "the save folder as it was at the start";
    // Equal samples mean that what the game read came from the recording: the restored seed file,
    // for one, has a new time.
    EXPECT_EQ(test::ReadFile(dir_ / "again/samples.bin"), test::ReadFile(dir_ / "save/samples.bin"));

    // The recording holds the run's input lines: as an event script it plays the same input.
    EventScript script, fromRecording;
    std::string error;
    ASSERT_TRUE(LoadEventScript(dir_ / "events.txt", script, error)) << error;
    ASSERT_TRUE(LoadEventScript(recording(), fromRecording, error)) << error;
    ASSERT_EQ(fromRecording.events.size(), script.events.size());
    for (size_t k = 0; k < script.events.size(); ++k) {
        EXPECT_EQ(fromRecording.events[k].timeMs, script.events[k].timeMs);
        EXPECT_EQ(fromRecording.events[k].kind, script.events[k].kind);
        EXPECT_EQ(fromRecording.events[k].key, script.events[k].key);
    }

    // Without --save-dir the replay's own folder is gone afterwards; one that holds files is refused.
    std::filesystem::create_directories(dir_ / "tmp");
    EXPECT_EQ(Replay(game_.path(), "").status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
    // The save folder still holds the seed and the samples from SetUp. Status 2 tells this refusal
    // from a divergence, which gives 3.
    r = Replay(game_.path(), dir_ / "save");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--replay needs an empty --save-dir"), std::string::npos) << r.err;
}

TEST_F(RecordReplay, AChangedProgramIsStoppedWhereItDiverges) {
    // The first two cases make the same edit and check the two ends of one message, leaving the
    // line number between them open. A dropped SYS_GETWINDOW leaves a recorded value unasked for;
    // a dropped SYS_VERSION shows only in the count, 8 against 9, and an added SYS_INPUTSTATE
    // makes it 10. Setting CB_RESULT changes no call, so it shows in the returned value.
    const struct {
        const char *from, *to, *why;
    } changes[] = {
        {"sys SYS_CLIPGET, R6, 32", "sys SYS_VIEWSIZE",
         "velm: replay diverges at message 7 (code 12 at 100 ms, line "},
        {"sys SYS_CLIPGET, R6, 32", "sys SYS_VIEWSIZE", "): the program asks for the window where the recording has the clipboard\n"},
        {"sys SYS_INPUTSTATE, 0xFFFF", "sys SYS_INPUTSTATE, 0xFFFF\n        sys SYS_INPUTSTATE, 1",
         "the handler made 10 system calls where the recording has 9"},
        {"sys SYS_GETWINDOW, R6", "mov.d R6, R6", "the handler did not ask for the window the recording has next"},
        {"sys SYS_VERSION, R6", "mov.d R6, R6", "the handler made 8 system calls where the recording has 9"},
        {"        add.d [count], 1\n", "        add.d [count], 1\n        mov.b [CB_RESULT], 1\n",
         "the handler returned 1 where the recording has 0"},
    };
    for (const auto& c : changes) {
        std::string source = Sampler();
        size_t at = source.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        source.replace(at, std::strlen(c.from), c.to);
        // New folders for each case, because a replay needs an empty save folder and the case
        // before may have written into its own.
        test::TempDir changed, save;
        test::AssembleToFile(source, changed / "MAIN.GX");
        test::RunResult r = Replay(changed.path(), save / "s");
        EXPECT_EQ(r.status, 3) << c.to;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.to << "\ngave: " << r.err;
    }
}

// The shipped demo, headless: the replay ends on the recorded screen.
TEST(RecordReplayDemo, TheReplayEndsOnTheRecordedScreen) {
    test::TempDir tmp;
    std::string demo = test::ShellQuote(test::BuiltTool("games/demo"));
    test::WriteFile(tmp / "events.txt", "100 keydown Right\n700 keyup Right\n900 keydown Left\n1300 keyup Left\n");
    test::RunResult r = test::RunCommand(Velm() + " --headless --run-ms 1500 --save-dir " + test::ShellQuote(tmp / "s1") +
                                         " --events " + test::ShellQuote(tmp / "events.txt") + " --screenshot " +
                                         test::ShellQuote(tmp / "run.png") + " --record " + test::ShellQuote(tmp / "run.rec") + " " + demo);
    // The demo does not end itself here, so --run-ms 1500 stops it with 124, 200 ms after the last
    // key event.
    ASSERT_EQ(r.status, 124) << r.err;
    // Neither --run-ms nor --events is passed: the recording supplies the input and the end, and
    // its recorded 124 becomes the replay's status.
    r = test::RunCommand(Velm() + " --replay " + test::ShellQuote(tmp / "run.rec") + " --save-dir " + test::ShellQuote(tmp / "s2") +
                         " --screenshot " + test::ShellQuote(tmp / "replay.png") + " " + demo);
    EXPECT_EQ(r.status, 124) << "the recorded run's own status; " << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(test::Exists(tmp / "replay.png"));
    EXPECT_EQ(test::ReadFile(tmp / "replay.png"), test::ReadFile(tmp / "run.png"));
}

}  // namespace
}  // namespace velm
