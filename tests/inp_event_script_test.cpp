// Headless event scripts: the parser's reading of each event and its report of a bad line, the
// command line's exit status 2 for a bad script, and playback at the events' virtual times.
#include <gtest/gtest.h>

#include "host/headless/event_script.h"
#include "host/window.h"
#include "inp_support.h"
#include "support/test_support.h"

namespace velm {
namespace {

// The nineteen lines hold seventeen events: the comment and the blank line give none, yet they
// still count as lines. The checks after the parse pick out one detail of most events rather than
// every field.
TEST(EventScript, ReadsEveryEvent) {
    const char* text =
        "# comment line\n"
        "\n"
        "0 keydown A\n"
        "5 keydown quote \"\"        # a dead key: types nothing\n"
        "5 keydown E \"\\xC3\\xA9\"\n"
        "10 keyup a\n"
        "12 text \"say \\\"hi\\\"\"\n"
        "20 mousemove 10.5 20\n"
        "30 mousedown right 1 2 2\n"
        "31 mouseup 3 1 2\n"
        "40 wheel 0 -0.35\n"
        "50 resize 800 500\n"
        "60 move 30 -20\n"
        "70 minimise\n"
        "71 restore\n"
        "80 fullscreen on\n"
        "90 activate\n"
        "100 close\n"
        "110 quit\n";
    EventScript s;
    std::string error;
    ASSERT_TRUE(ParseEventScript(text, "e.txt", s, error)) << error;
    // This has to be an ASSERT, because the checks below index the list up to e[16].
    ASSERT_EQ(s.events.size(), 17u);
    const ScriptEvent* e = s.events.data();
    EXPECT_EQ(e[0].kind, ScriptEventKind::KeyDown);
    EXPECT_EQ(e[0].key, KeyPosition::A);
    EXPECT_FALSE(e[0].hasText);
    // hasText tells a press with no text given, as here, from one whose text is given but empty,
    // as in e[1]. Only the second says that the key types nothing, which is how a dead key is
    // written.
    EXPECT_EQ(e[0].line, 3);
    // The script spells this key "quote", and "a" further down: key names are matched without
    // regard to case.
    EXPECT_EQ(e[1].key, KeyPosition::Quote);
    EXPECT_TRUE(e[1].hasText);
    EXPECT_EQ(e[1].text, "");
    // The C++ literal doubles its backslashes, so the parser receives the characters \xC3\xA9 and
    // must turn them into two bytes itself.
    EXPECT_EQ(e[2].text, "\xC3\xA9");
    EXPECT_EQ(e[3].kind, ScriptEventKind::KeyUp);
    EXPECT_EQ(e[4].text, "say \"hi\"");
    EXPECT_EQ(e[5].x, 10.5);
    // The named button "right" becomes number 1, and the optional last argument gives the click
    // count, 2.
    EXPECT_EQ(e[6].button, 1);
    EXPECT_EQ(e[6].clicks, 2);
    // A button written as a number is taken as it stands.
    EXPECT_EQ(e[7].button, 3);
    EXPECT_EQ(e[8].y, -0.35);
    EXPECT_EQ(e[10].y, -20);
    EXPECT_TRUE(e[13].on);
    EXPECT_EQ(e[16].kind, ScriptEventKind::Quit);
    EXPECT_EQ(e[16].timeMs, 110u);
}

TEST(EventScript, BadLinesAreNamedWithTheirLineNumber) {
    struct Case {
        const char* line;
        const char* error;
    } const cases[] = {
        {"keydown A", "e.txt:2: a line starts with its time in milliseconds, not \"keydown\""},
        {"-5 keydown A", "e.txt:2: a line starts with its time in milliseconds, not \"-5\""},
        {"5", "e.txt:2: no event after the time"},
        {"5 keypress A", "e.txt:2: unknown event \"keypress\""},
        {"5 keydown Shfit", "e.txt:2: unknown key \"Shfit\""},
        {"5 keydown A a", "e.txt:2: the text must be in double quotes (keydown KEY [\"TEXT\"])"},
        {"5 text \"abc", "e.txt:2: unterminated string"},
        {"5 text \"\\q\"", "e.txt:2: unknown escape \\q"},
        {"5 mousemove 1", "e.txt:2: wrong number of arguments (mousemove X Y)"},
        {"5 mousemove 1 y", "e.txt:2: \"y\" is not a number (mousemove X Y)"},
        {"5 mousedown thumb 1 2", "e.txt:2: unknown button \"thumb\" (left, right, middle or a number 0..31)"},
        {"5 fullscreen maybe", "e.txt:2: expected on or off (fullscreen on|off)"},
        {"1 quit", "e.txt:2: time 1 is earlier than the line before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EventScript s;
        std::string error;
        EXPECT_FALSE(ParseEventScript(std::string("2 activate\n") + c.line + "\n", "e.txt", s, error));
        EXPECT_EQ(error, c.error);
    }
}

// The game folder passed here is never created. As the whole of stderr is compared, the script's
// error must be the one thing reported, with nothing said about the missing game.
TEST(EventScript, BadScriptIsAUsageErrorOnTheCommandLine) {
    test::TempDir dir;
    test::WriteFile(dir / "events.txt", "0 keydown A\n10 wiggle\n");
    test::RunResult r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) + " --headless --events " +
                                         test::ShellQuote(dir / "events.txt") + " " + test::ShellQuote(dir / "game"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velm: " + (dir / "events.txt") + ":2: unknown event \"wiggle\"\n");

    // A file that cannot be read gives the same status 2, but its message has no line number, as
    // there is no line to name.
    r = test::RunCommand(test::ShellQuote(test::BuiltTool("velm")) + " --headless --events " +
                         test::ShellQuote(dir / "missing.txt") + " " + test::ShellQuote(dir / "game"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velm: " + (dir / "missing.txt") + ": cannot read the events file\n");
}

// Each pump plays the events due by its deadline and no later one; the clock reads each
// event's time while it is handled.
TEST(EventScript, PlaysEventsAtTheirVirtualTimes) {
    test::InputHost h;
    EventScript s;
    std::string error;
    ASSERT_TRUE(ParseEventScript("5 keydown Shift\n20 mousedown left 1 1\n20 keyup Shift\n", "e", s, error));
    InstallEventScript(h.platform, s);
    // Deadlines are in nanoseconds and script times in milliseconds: 4'000'000 is 4 ms, just
    // before the Shift press at 5 ms.
    h.platform.PumpEvents(h.host, 4'000'000);
    EXPECT_EQ(h.host.input.bits, 0u);
    h.platform.PumpEvents(h.host, 10'000'000);
    EXPECT_EQ(h.host.input.bits, kInputShift);
    // The clock must end at the pump's deadline of 10 ms, not stay at 5 ms where the last event
    // was played.
    EXPECT_EQ(h.platform.MonotonicNanos(), 10'000'000u);
    // This deadline is one nanosecond short of 20 ms, so neither of the two events at 20 ms may
    // play yet.
    h.platform.PumpEvents(h.host, 19'999'999);
    EXPECT_EQ(h.host.input.bits, kInputShift);
    // Both 20 ms events play in this one pump: the press sets the left button's bit and the
    // release clears Shift, so only the button is left.
    h.platform.PumpEvents(h.host, 30'000'000);
    EXPECT_EQ(h.host.input.bits, kInputLeftButton);
}

// Window events move and size the virtual window; its notifications reach the window handlers,
// which keep the view size and send the program its window messages.
TEST(EventScript, WindowEventsReachTheWindowHandlers) {
    test::RecordingHost r;
    Host& host = *r.t.host;
    ASSERT_TRUE(CreateMainWindow(host));
    host.launch.startupDone = true;
    // The program's log only grows and Received() reads all of it, so this notes the length first
    // and returns just the messages that the given line added.
    auto play = [&](const std::string& line) {
        size_t before = r.Received().size();
        r.Play(line);
        std::vector<Message> all = r.Received();
        return std::vector<Message>(all.begin() + std::ptrdiff_t(before), all.end());
    };
    std::vector<Message> resized = play("0 resize 800 500");
    ASSERT_FALSE(resized.empty());
    // Only the first message is checked, as a resize may be followed by others. The ASSERT before
    // it is needed because front() on an empty vector is undefined.
    EXPECT_EQ(resized.front(), (Message{9, 800, 500, 0}));
    EXPECT_EQ(host.shell.viewWidth, 800u);
    EXPECT_EQ(host.shell.viewHeight, 500u);
    Frame f = r.t.platform.GetWindowFrame();
    // Frame positions count upward from the bottom, so y + height is the top edge. It must still
    // equal that of a 600-high view standing at y 100, although the view is now 500 high: the
    // bottom edge moves, not the top.
    EXPECT_EQ(f.y + f.height, 100 + 600 + r.t.platform.window.titleBarHeight) << "the top edge stays";
    EXPECT_EQ(play("0 move 30 40"), (std::vector<Message>{{8, 30, 40, 0}}));
    EXPECT_EQ(play("0 minimise\n0 restore"), (std::vector<Message>{{7, 1, 0, 0}, {7, 0, 0, 0}}));
    std::vector<Message> full = play("0 fullscreen on");
    ASSERT_FALSE(full.empty());
    // The third value of message 9 is 2 in full screen, where the plain resize above gave 0.
    EXPECT_EQ(full.back(), (Message{9, 1920, 1080, 2}));
    EXPECT_TRUE(r.t.platform.IsFullScreen());
    // The recorder answers message 3 with 0: the window stays and the program goes on.
    EXPECT_EQ(play("0 close\n0 quit"), (std::vector<Message>{{3, 0, 0, 0}, {3, 0, 0, 0}}));
    EXPECT_FALSE(host.exitRequested);
}

}  // namespace
}  // namespace velm
