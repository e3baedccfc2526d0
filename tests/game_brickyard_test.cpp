// Brickyard, the game shipped with the host, played as a player would: build/velm headless with
// the scripted game in tests/golden/brickyard_events.txt. Its screen at fixed virtual times must
// equal the checked-in pictures tests/golden/brickyard-*.png pixel for pixel, and the high-score
// table it saves must be the expected bytes. On a mismatch the actual picture is written to
// build/golden-out/. After an intended change to the game, rebaseline and look at every picture:
//     VELM_REBASELINE=1 build/tests/velm_tests --gtest_filter='Brickyard.GoldenRun'
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "gfx/font_face.h"
#include "support/test_support.h"
#include "support/png_picture.h"
#include "support/xvfb.h"

namespace velm {
namespace {

using test::Picture;
using test::ReadPng;

// The w x h part of `p` at (x, y).
Picture Crop(const Picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Picture out{w, h, {}};
    for (uint32_t row = y; row < y + h && row < p.height; ++row)
        out.rgba.insert(out.rgba.end(), p.rgba.begin() + (size_t(row) * p.width + x) * 4,
                        p.rgba.begin() + (size_t(row) * p.width + x + w) * 4);
    return out;
}

const std::string kSource = VELM_SOURCE_DIR;
std::string Velm() { return test::ShellQuote(test::BuiltTool("velm")); }
std::string Game() { return test::BuiltTool("games/brickyard"); }
std::string Events() { return kSource + "/tests/golden/brickyard_events.txt"; }
std::string Golden(const std::string& name) { return kSource + "/tests/golden/brickyard-" + name + ".png"; }

// The game's view in the scripted run is 960 x 600 points (the script's first event), and the
// play field of 640 x 480 sits in its middle.
constexpr uint32_t kViewW = 960, kViewH = 600, kFieldX = 160, kFieldY = 60;

struct GameRun {
    test::RunResult result;
    Picture screen;
};

// Runs the game headless for `ms` of virtual time with the events in `events` and the save
// folder `save`; `extra` goes on the command line before the game. `game` empty: no GAME
// argument, the built-in default.
GameRun Play(const test::TempDir& tmp, int64_t ms, const std::string& events, const std::string& save,
         const std::string& extra = "", const std::string& game = Game()) {
    std::string shot = tmp / ("shot" + std::to_string(ms) + ".png");
    std::filesystem::remove(shot);
    GameRun run;
    run.result = test::RunCommand(Velm() + " --headless --run-ms " + std::to_string(ms) + " --events " +
                                  test::ShellQuote(events) + " --save-dir " + test::ShellQuote(save) + " --screenshot " +
                                  test::ShellQuote(shot) + " " + extra + (game.empty() ? "" : " " + test::ShellQuote(game)));
    ReadPng(shot, run.screen);
    return run;
}

std::string Alerts(const std::string& err) {
    std::string out;
    for (size_t at = err.find("alert: "); at != std::string::npos; at = err.find("alert: ", at + 1))
        out += err.substr(at, err.find('\n', at) - at) + "\n";
    return out;
}

// How many pixels of `got` (RGBA, or RGB when `step` is 3) differ from `want`, and how many
// by more than the bound a change of font library may bring.
struct Difference {
    size_t differing = 0, beyondBound = 0;
};
Difference Compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t step) {
    Difference d;
    for (size_t i = 0; i + step <= std::min(got.size(), want.size()); i += step) {
        int most = 0;
        for (size_t c = 0; c < step; ++c) most = std::max(most, std::abs(int(got[i + c]) - int(want[i + c])));
        d.differing += most != 0;
        d.beyondBound += most > 96;
    }
    return d;
}

// The pictures were made with the font libraries named in tests/golden/textcard.versions, as the
// text card was. With those the screens must be the same pixels; with others glyph edges may
// move by a little coverage: at most 0.5% of the pixels may differ, none by more than 96.
bool PinnedFontLibraries() {
    return test::ReadFile(kSource + "/tests/golden/textcard.versions") == FontLibraryVersions() + "\n";
}
bool Matches(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t step) {
    if (got.size() != want.size()) return false;
    if (PinnedFontLibraries()) return got == want;
    Difference d = Compare(got, want, step);
    return d.beyondBound == 0 && d.differing * 200 <= got.size() / step;
}

void ExpectGolden(const Picture& actual, const std::string& name) {
    Picture golden;
    ASSERT_TRUE(ReadPng(Golden(name), golden)) << Golden(name);
    ASSERT_EQ(actual.width, golden.width) << name;
    ASSERT_EQ(actual.height, golden.height) << name;
    EXPECT_TRUE(Matches(actual.rgba, golden.rgba, 4))
        << Compare(actual.rgba, golden.rgba, 4).differing << " pixels of the " << name << " screen differ from "
        << Golden(name) << (PinnedFontLibraries() ? "" : " (bounded comparison: other font libraries)");
}

// The table saved by the scripted game: ADA's 120 points come fourth, the defaults around it.
// The checksum in the header is the section's, as the host computes it on saving.
const char kSavedTable[] =
    "[0x2002A284=SCORES]\n"
    "1= \"VELM\" 250\n"
    "2= \"VELM\" 200\n"
    "3= \"VELM\" 150\n"
    "4= \"ADA\" 120\n"
    "5= \"VELM\" 100\n";

// The scripted game from the title to the high-score table: four screens, then the end of the
// game by Escape with the table saved. The title comes from a run without a GAME argument
// (Brickyard is the default), the play screen also from a run with every loop interpreted.
TEST(Brickyard, GoldenRun) {
    test::TempDir tmp;
    const std::string display = "--display " + std::to_string(kViewW) + "x" + std::to_string(kViewH);
    struct Shot {
        int64_t ms;
        const char* name;
        const char* extra;
        bool defaultGame;
    } shots[] = {
        {400, "title", "", true},
        {2400, "play", "", false},
        {2400, "play", "--no-jit", false},
        {18400, "name", "", false},
        {19400, "scores", "", false},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(std::string(s.name) + " " + s.extra);
        std::string save = tmp / ("save-" + std::to_string(s.ms) + s.extra);
        GameRun run = Play(tmp, s.ms, Events(), save, display + " " + s.extra, s.defaultGame ? "" : Game());
        EXPECT_EQ(run.result.status, 124) << run.result.err;
        EXPECT_EQ(Alerts(run.result.err), "");
        ASSERT_EQ(run.screen.width, kViewW) << "no screenshot: " << run.result.err;
        if (std::getenv("VELM_REBASELINE")) {
            std::filesystem::copy_file(tmp / ("shot" + std::to_string(s.ms) + ".png"), Golden(s.name),
                                       std::filesystem::copy_options::overwrite_existing);
            continue;
        }
        ExpectGolden(run.screen, s.name);
    }

    std::string save = tmp / "save-all";
    GameRun all = Play(tmp, 40000, Events(), save, display);
    EXPECT_EQ(all.result.status, 0) << "Escape on the title screen ends the game; " << all.result.err;
    EXPECT_EQ(test::ReadFile(save + "/scores.txt"), kSavedTable);
    EXPECT_FALSE(test::Exists(Game() + "/scores.txt")) << "the game's own folder is never written";
}

// The table is read back at the start: a saved table whose every score beats the scripted game
// asks for no name, and the file stays as it was. A file without the table's section, or
// with entries the game cannot read, leaves the defaults, and the game's table replaces it.
TEST(Brickyard, TheSavedTableIsReadAtTheStart) {
    const std::string high =
        "[0x00000000=SCORES]\n1= \"ZOE\" 900\n2= \"YAN\" 800\n3= \"XIA\" 700\n4= \"WES\" 600\n5= \"VIC\" 500\n";
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"every entry beats the game", high, high},
        {"no table in the file", "[0x00000000=OTHER]\nk=1\n", std::string("[0xED8FE306=OTHER]\nk=1\n") + kSavedTable},
        {"unreadable entries", "[0x00000000=SCORES]\n1=250\n2= \"NAME THAT IS FAR TOO LONG\" 999\n", kSavedTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        test::WriteFile(tmp / "save/scores.txt", c.before);
        GameRun run = Play(tmp, 40000, Events(), tmp / "save", "--display 960x600");
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(test::ReadFile(tmp / "save/scores.txt"), c.after);
    }
}

// Closing the window or quitting asks the game first (message 3). A game in progress is not
// lost unasked: the game says no and asks the player, Y quits and N plays on. A high score
// whose name is being typed is saved as it stands before the game lets the window close.
TEST(Brickyard, QuittingAsksBeforeAGameIsLost) {
    const std::string serving = "0 resize 960 600\n500 keydown Space\n510 keyup Space\n";
    struct Case {
        const char* what;
        std::string events;
        int64_t ms;
        int status;
    } cases[] = {
        {"close on the title screen", "300 close\n", 5000, 0},
        {"quit while serving: the game asks and goes on", serving + "1500 quit\n", 5000, 124},
        {"close, then Y", serving + "800 keydown Space\n1500 close\n1600 keydown Y\n", 5000, 0},
        {"Escape, then N, then close and Y", serving + "1500 keydown Escape\n1600 keydown N\n2000 close\n2100 keydown Y\n",
         5000, 0},
        {"Escape, then N: play goes on", serving + "1500 keydown Escape\n1600 keydown N\n", 5000, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        test::WriteFile(tmp / "events.txt", c.events);
        GameRun run = Play(tmp, c.ms, tmp / "events.txt", tmp / "save", "--display 960x600");
        EXPECT_EQ(run.result.status, c.status) << run.result.err;
        EXPECT_EQ(Alerts(run.result.err), "");
    }

    // The scripted game up to the typed name, then the window is closed.
    test::TempDir tmp;
    std::string events = test::ReadFile(Events());
    events = events.substr(0, events.find("18600")) + "17900 close\n";
    test::WriteFile(tmp / "events.txt", events);
    GameRun run = Play(tmp, 40000, tmp / "events.txt", tmp / "save", "--display 960x600");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(test::ReadFile(tmp / "save/scores.txt"), kSavedTable);
}

// P stops the world and P again lets it go on: the paused screen stays as it is, however long
// the pause, and after the second P the ball moves again.
TEST(Brickyard, PauseHoldsTheWorld) {
    const std::string play = "0 resize 960 600\n500 keydown Space\n510 keyup Space\n800 keydown Space\n810 keyup Space\n";
    test::TempDir tmp;
    test::WriteFile(tmp / "paused.txt", play + "1500 keydown P\n1510 keyup P\n");
    test::WriteFile(tmp / "resumed.txt", play + "1500 keydown P\n1510 keyup P\n3000 keydown P\n3010 keyup P\n");
    GameRun early = Play(tmp, 1800, tmp / "paused.txt", tmp / "s1", "--display 960x600");
    GameRun late = Play(tmp, 2900, tmp / "paused.txt", tmp / "s2", "--display 960x600");
    GameRun resumed = Play(tmp, 3500, tmp / "resumed.txt", tmp / "s3", "--display 960x600");
    ASSERT_EQ(early.screen.width, kViewW) << early.result.err;
    EXPECT_EQ(early.screen.rgba, late.screen.rgba) << "nothing moves while paused";
    EXPECT_NE(resumed.screen.rgba, late.screen.rgba) << "the game goes on after the second P";
}

// The field stays whole and centred in the view: after a resize and in full screen it is the
// same picture at the new place, and the border around it is cleared.
TEST(Brickyard, TheFieldFollowsTheViewSize) {
    test::TempDir first;
    Picture title = Play(first, 400, Events(), first / "save", "--display 960x600").screen;
    ASSERT_EQ(title.width, kViewW);
    Picture field = Crop(title, kFieldX, kFieldY, 640, 480);
    struct Case {
        const char* what;
        const char* events;
        uint32_t x, y;
        uint32_t viewWidth;  // the screenshot holds what the view shows
    } cases[] = {
        // Before any resize the field is placed in the window as it opened (its frame, with the
        // headless window's 28-point title bar), not in the host's start-up view size.
        {"the window as it opens", "", (1000 - 640) / 2, (628 - 480) / 2, 1000},
        {"a larger window", "0 resize 960 600\n200 resize 1200 800\n", (1200 - 640) / 2, (800 - 480) / 2, 1200},
        {"full screen", "0 resize 960 600\n200 fullscreen on\n", (1920 - 640) / 2, (1080 - 480) / 2, 1920},
        {"a window smaller than the field", "0 resize 700 420\n", 30, 0, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        test::WriteFile(tmp / "events.txt", c.events);
        GameRun run = Play(tmp, 400, tmp / "events.txt", tmp / "save");
        ASSERT_EQ(run.screen.width, c.viewWidth) << run.result.err;
        if (c.y == 0) {
            // A view lower than the field shows its top part; the window keeps at least 600 x 400.
            Picture top = Crop(title, kFieldX, kFieldY, 640, 400);
            EXPECT_EQ(Crop(run.screen, c.x, 0, 640, 400).rgba, top.rgba);
            continue;
        }
        EXPECT_EQ(Crop(run.screen, c.x, c.y, 640, 480).rgba, field.rgba);
        EXPECT_EQ(Crop(run.screen, 0, 0, 4, 4).rgba, Crop(title, 0, 0, 4, 4).rgba) << "the border colour";
    }
}

// The peak of each 10 ms of a 16-bit PCM WAV file (all channels), or nothing when it is not one.
std::vector<int> PeaksPer10ms(const std::string& path) {
    std::string b = test::ReadFile(path);
    std::vector<int> peaks;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return peaks;
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t channels = 0, rate = 0;
    for (size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
        if (b.compare(at, 4, "fmt ") == 0) {
            channels = u16(at + 10);
            rate = u32(at + 12);
            if (u16(at + 22) != 16) return peaks;
        } else if (b.compare(at, 4, "data") == 0 && channels && rate) {
            size_t frames = std::min<size_t>(u32(at + 4), b.size() - at - 8) / (2 * channels);
            size_t window = rate / 100;
            for (size_t f = 0; f + window <= frames; f += window) {
                int peak = 0;
                for (size_t i = f * channels; i < (f + window) * channels; ++i)
                    peak = std::max(peak, std::abs(int(int16_t(u16(at + 8 + 2 * i)))));
                peaks.push_back(peak);
            }
            break;
        }
    }
    return peaks;
}

// What the scripted game sounds like: each effect starts when its event happens (heard through a
// copy of the game without music), and the music plays throughout, the second piece following
// the first when message 10 reports its end.
TEST(Brickyard, SoundsAndMusic) {
    constexpr int kQuiet = 200;  // of 32767: below this a 10 ms stretch counts as silence
    test::TempDir tmp;
    std::filesystem::copy(Game(), tmp / "NoMusic", std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(tmp / "NoMusic/MUSIC");
    GameRun fx = Play(tmp, 20000, Events(), tmp / "save1", "--display 960x600 --audio-out " + test::ShellQuote(tmp / "fx.wav"),
                      tmp / "NoMusic");
    EXPECT_EQ(fx.result.status, 0) << fx.result.err;
    std::vector<int> peaks = PeaksPer10ms(tmp / "fx.wav");
    ASSERT_GE(peaks.size(), 1900u) << "no audio output written: " << fx.result.err;
    std::vector<int> onsets;  // ms at which sound starts after silence
    for (size_t i = 1; i < peaks.size(); ++i)
        if (peaks[i] > kQuiet && peaks[i - 1] <= kQuiet) onsets.push_back(int(i) * 10);
    // brick, paddle, brick, paddle, brick, ball lost, brick, ball lost, brick, the last ball lost
    const std::vector<int> want = {2140, 3470, 4830, 6160, 7510, 9120, 11410, 13120, 15260, 16980};
    ASSERT_EQ(onsets.size(), want.size()) << ::testing::PrintToString(onsets);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(onsets[i], want[i], 20) << "effect " << i;

    GameRun all = Play(tmp, 20000, Events(), tmp / "save2", "--display 960x600 --audio-out " + test::ShellQuote(tmp / "all.wav"));
    EXPECT_EQ(all.result.status, 0) << all.result.err;
    peaks = PeaksPer10ms(tmp / "all.wav");
    ASSERT_GE(peaks.size(), 1900u);
    // The first piece lasts 16 s and ends one beat later; every half second of it, and of the
    // second piece after it, has sound.
    for (auto [from, to] : {std::pair{0, 15500}, std::pair{16600, 19500}})
        for (int ms = from; ms < to; ms += 500)
            EXPECT_GT(*std::max_element(peaks.begin() + ms / 10, peaks.begin() + ms / 10 + 50), kQuiet)
                << "no music at " << ms << " ms";
}

TEST(Brickyard, AMissingPictureIsSaidInAnAlert) {
    test::TempDir tmp;
    std::filesystem::copy(Game(), tmp / "Brickyard", std::filesystem::copy_options::recursive);
    std::filesystem::remove(tmp / "Brickyard/ball.png");
    test::WriteFile(tmp / "events.txt", "");
    GameRun run = Play(tmp, 1000, tmp / "events.txt", tmp / "save", "", tmp / "Brickyard");
    EXPECT_EQ(run.result.status, 0) << "the game ends itself";
    EXPECT_EQ(Alerts(run.result.err),
              "alert: Brickyard cannot find its pictures (backdrop.bmp, bricks.png, paddle.png, ball.png).\n");
}

// The same scripted game in a real window on a virtual X server: xdotool plays the script's
// events at their times, and at the three screens that stay put until the next input (the title,
// the typed name, the table) the window shows exactly the golden pictures. The moments of the
// inputs are not exact here, which the script allows for; the play screen in between is taken at
// a moment only the virtual clock can hit, so it is left to the headless run.
TEST(BrickyardWindow, TheScriptedGameShowsTheSameScreens) {
#if defined(__SANITIZE_ADDRESS__)
    // The script plays in real time: the sanitizer build's machine falls behind the clock, the
    // inputs then meet a different moment of the game, and the game (rightly) goes otherwise.
    GTEST_SKIP() << "the real-time script needs a build that keeps up with the clock (not the sanitizer build)";
#endif
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert"})
        if (test::RunCommand(std::string("command -v ") + tool + " >/dev/null").status != 0)
            GTEST_SKIP() << tool << " is not installed: no real-window test";
    test::TempDir dir;
    test::Xvfb xvfb(dir);
    const std::string& display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    test::Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", Game()},
                     {"DISPLAY=" + display, "LSAN_OPTIONS=exitcode=0", "SDL_AUDIODRIVER=dummy"}, dir / "velm.log");
    ASSERT_TRUE(velm.started());
    const std::string xdo = "DISPLAY=" + display + " xdotool ";
    std::string window;
    for (auto end = test::Clock::now() + test::kPatience; test::Clock::now() < end && window.empty(); test::Nap()) {
        test::RunResult r = test::RunCommand(xdo + "search --name '^Brickyard$'");
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");
    // No window manager runs: the test gives the window the keyboard focus itself, once mapped.
    bool focused = false;
    for (auto end = test::Clock::now() + test::kPatience; test::Clock::now() < end && !focused; test::Nap())
        focused = test::RunCommand(xdo + "windowfocus --sync " + window).status == 0;
    ASSERT_TRUE(focused);

    auto shot = [&](std::vector<uint8_t>& rgb) {
        std::string xwd = dir / "shot.xwd", raw = dir / "shot.rgb";
        rgb.clear();
        if (test::RunCommand("xwd -silent -display " + display + " -id " + window + " -out " + test::ShellQuote(xwd) +
                             " && convert " + test::ShellQuote(xwd) + " -depth 8 rgb:" + test::ShellQuote(raw))
                .status != 0)
            return;
        std::string bytes = test::ReadFile(raw);
        rgb.assign(bytes.begin(), bytes.end());
    };
    auto expectScreen = [&](const std::string& name) {
        Picture golden;
        ASSERT_TRUE(ReadPng(Golden(name), golden));
        std::vector<uint8_t> want, got;
        for (size_t i = 0; i < golden.rgba.size(); i += 4) want.insert(want.end(), &golden.rgba[i], &golden.rgba[i] + 3);
        for (auto end = test::Clock::now() + test::kPatience; test::Clock::now() < end; test::Nap()) {
            shot(got);
            if (Matches(got, want, 3)) return;
        }
        ADD_FAILURE() << "the window never showed the " << name << " screen: " << got.size() / 3 << " pixels, "
                      << Compare(got, want, 3).differing << " differing; " << test::ReadFile(dir / "velm.log");
    };

    // The script's events as xdotool commands; the screens are checked where nothing moves.
    std::map<std::string, std::string> keys = {{"space", "space"}, {"right", "Right"},   {"left", "Left"},   {"shift", "shift"},
                                               {"a", "a"},         {"d", "d"},           {"return", "Return"},
                                               {"escape", "Escape"}};
    std::istringstream script(test::ReadFile(Events()));
    auto start = test::Clock::now();
    for (std::string line; std::getline(script, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        int64_t ms;
        std::string event, a, b, c;
        if (!(in >> ms >> event)) continue;
        in >> a >> b >> c;
        for (char& ch : a) ch = char(std::tolower(uint8_t(ch)));
        if (ms == 500) {  // the title screen stays until the first key: the clock starts there
            expectScreen("title");
            start = test::Clock::now() - std::chrono::milliseconds(500);
        }
        if (ms == 18600) expectScreen("name");
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        std::string cmd;
        if (event == "resize") cmd = "windowsize --sync " + window + " " + a + " " + b;
        else if (event == "keydown" || event == "keyup") cmd = event + " " + keys.at(a);
        else if (event == "mousemove") cmd = "mousemove --window " + window + " " + a + " " + b;
        else if (event == "mousedown") cmd = "mousemove --window " + window + " " + b + " " + c + " mousedown 1";
        else if (event == "mouseup") cmd = "mouseup 1";
        else if (event == "wheel") cmd = std::string("click ") + (std::stoi(b) < 0 ? "5" : "4");
        ASSERT_FALSE(cmd.empty()) << "no xdotool form for: " << line;
        if (ms == 20000) expectScreen("scores");
        ASSERT_EQ(test::RunCommand(xdo + cmd).status, 0) << cmd;
    }
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "Escape did not end the game: " << test::ReadFile(dir / "velm.log");
    EXPECT_EQ(status, 0) << test::ReadFile(dir / "velm.log");
    EXPECT_EQ(test::ReadFile(dir / "save/scores.txt"), kSavedTable);
}

}  // namespace
}  // namespace velm
