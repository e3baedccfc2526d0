// The host keys and the screenshots they save: which presses are the host's, the pictures
// folder as the user's folder list names it, numbered file names that never replace a file,
// and the PNG holding exactly the visible part of the screen bitmap.
#include <gtest/gtest.h>

#include "gfx/png_codec.h"
#include "host/host_keys.h"
#include "host/screenshots.h"
#include "win_support.h"

namespace velm::test {
namespace {

// One press and the action it must give; HostAction::None means the host leaves the key to the
// game.
struct KeyCase {
    KeyPosition key;
    uint32_t modifiers;
    HostAction action;
};

// The near misses matter as much as the hits: Return needs Option and is refused once Command is
// held too, and Minus without Option stays with the game.
const KeyCase kKeys[] = {
    {KeyPosition::F12, 0, HostAction::Screenshot},
    {KeyPosition::F12, kModShift, HostAction::Screenshot},  // Shift does not matter
    {KeyPosition::F12, kModCommand, HostAction::None},      // Ctrl+F12 is the game's
    {KeyPosition::F11, 0, HostAction::FullScreen},
    {KeyPosition::Return, kModOption, HostAction::FullScreen},
    {KeyPosition::KPEnter, kModOption, HostAction::FullScreen},
    {KeyPosition::Return, 0, HostAction::None},
    {KeyPosition::Return, kModOption | kModCommand, HostAction::None},
    {KeyPosition::Equals, kModOption | kModShift, HostAction::ZoomIn},
    {KeyPosition::Minus, kModOption, HostAction::ZoomOut},
    {KeyPosition::Minus, 0, HostAction::None},
    {KeyPosition::A, kModOption, HostAction::None},
};

TEST(PlayerKeys, WhichPressesAreTheHosts) {
    for (const KeyCase& c : kKeys)
        EXPECT_EQ(HostActionFor(c.key, c.modifiers), c.action)
            << KeyInfoOf(c.key).name << " with modifiers " << c.modifiers;
}

TEST(PlayerKeys, ZoomStepsWithinItsRangeAndTheGameSeesNothing) {
    WinHost w;
    w.QueuePosts();
    RunHostAction(*w.host, HostAction::ZoomOut);
    EXPECT_EQ(w.host->shell.zoom, 1);
    // Five steps up from 1 would give 6, so ending at 4 proves the upper limit, as the step down
    // before it proves the lower one.
    for (int i = 0; i < 5; ++i) RunHostAction(*w.host, HostAction::ZoomIn);
    EXPECT_EQ(w.host->shell.zoom, 4);
    // No message may be queued for the game by these zoom steps, and the settingFrame mark must be
    // down again after the last one.
    EXPECT_EQ(w.QueuedText(), "");
    EXPECT_FALSE(w.host->shell.settingFrame);
    // In full screen the zoom stays.
    ToggleFullScreenByPlayer(*w.host);
    // The switch to full screen shows in the host's state once the window events are pumped, so
    // this has to come before the check.
    w.platform.PumpWindowEvents(*w.host);
    ASSERT_TRUE(w.host->shell.isFullScreen);
    RunHostAction(*w.host, HostAction::ZoomOut);
    EXPECT_EQ(w.host->shell.zoom, 4);
}

// A folder counts only when it is quoted and either absolute or under $HOME; otherwise the result
// is Pictures in the home folder. A trailing slash is cut, and of two valid lines the later one
// wins.
TEST(PlayerKeys, PicturesFolder) {
    struct Case {
        const char* userDirs;
        const char* folder;
    } cases[] = {
        {"", "/home/pat/Pictures"},
        {"# xdg-user-dirs\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/pat/Bilder"},
        {"XDG_PICTURES_DIR=\"/srv/shots/\"\n", "/srv/shots"},
        {"XDG_PICTURES_DIR=\"relative\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/pat/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/pat/B"},
        {"XDG_PICTURES_DIR=$HOME/Unquoted\n", "/home/pat/Pictures"},
    };
    for (const Case& c : cases) EXPECT_EQ(PicturesFolderFrom(c.userDirs, "/home/pat"), c.folder) << c.userDirs;
    EXPECT_EQ(ScreenshotName("Paddle", 7), "Paddle-0007.png");
    // Dots, slashes and the control character are removed, so a game's name cannot lead out of the
    // folder; a name with nothing in it becomes velm.
    EXPECT_EQ(ScreenshotName("../a/b\x01", 1), "ab-0001.png");
    EXPECT_EQ(ScreenshotName("", 12), "velm-0012.png");
}

TEST(PlayerKeys, ScreenshotIsTheVisiblePartNumberedAndNeverReplacesAFile) {
    WinHost w(640, 480);
    HostBitmap& screen = w.host->gfx.screen;
    // Each pixel's bytes depend on its column and row, so a picture shifted by a few pixels or
    // with swapped channels fails the comparison. Rows are pitch bytes apart, which need not equal
    // width times 4.
    for (uint32_t y = 0; y < screen.info.height; ++y)
        for (uint32_t x = 0; x < screen.info.width; ++x) {
            uint8_t* p = screen.pixels.get() + y * screen.info.pitch + x * 4;
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
        }
    w.UserSetsFrame(Frame{100, 100, 300, 228});  // a view of 300 x 200 points
    w.host->folders.gameName = "Pattern";
    TempDir dir;
    std::string folder = dir / "Pictures/velm";  // made when missing
    WriteFile(folder + "/Pattern-0001.png", "a player's own file");
    // Number 1 is taken by the player's file, so the first save gets 2 and the second, further
    // down, gets 3.
    std::string path = SaveScreenshotInto(*w.host, folder);
    EXPECT_EQ(path, folder + "/Pattern-0002.png");
    EXPECT_EQ(ReadFile(folder + "/Pattern-0001.png"), "a player's own file");
    EXPECT_EQ(w.platform.logLines.back(), "screenshot saved: " + path);
    EXPECT_EQ(SaveScreenshotInto(*w.host, folder), folder + "/Pattern-0003.png");

    std::string bytes = ReadFile(path);
    RgbaImage image;
    ASSERT_TRUE(DecodePNGBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                [](uint32_t, uint32_t) { return true; }, image));
    // The size must be right before the rows are compared, since the loop reads 200 rows of 300
    // pixels from the decoded image.
    ASSERT_EQ(image.width, 300u);
    ASSERT_EQ(image.height, 200u);
    // Decoded rows follow each other without gaps, 300 * 4 = 1200 bytes each, while the screen's
    // rows are stepped by its pitch.
    for (uint32_t y = 0; y < 200; ++y)
        ASSERT_EQ(0, std::memcmp(image.pixels.get() + y * 300 * 4, screen.pixels.get() + y * screen.info.pitch, 1200))
            << "row " << y;

    // A folder that cannot be made: nothing written, the reason logged.
    WriteFile(dir / "file", "x");
    // The parent of this path is an ordinary file, so creating the folder must fail and the empty
    // path reports it.
    EXPECT_EQ(SaveScreenshotInto(*w.host, dir / "file/sub"), "");
    EXPECT_EQ(w.platform.logLines.back(), "screenshot not saved: cannot make the folder " + dir / "file/sub");
}

}  // namespace
}  // namespace velm::test
