// Keyboard input through headless event scripts (the same handlers the window's events reach):
// the messages 12, 13 and 14 each sequence of presses, releases and modifier changes posts,
// and InputState's modifier bits.
#include <gtest/gtest.h>

#include "host/headless/event_script.h"
#include "host/keyboard.h"
#include "inp_support.h"

namespace velm {
namespace {

// Plays a script (times are irrelevant here) and returns what it posted.
std::vector<Message> Posted(test::InputHost& h, const std::string& script) {
    // The player is new on each call, but the host belongs to the caller. A test can therefore
    // press a key in one call and release it in the next, and the host's input state carries over.
    EventScript s;
    std::string error;
    // ASSERT_TRUE would not compile here, since it returns without a value from a function that
    // must return a vector. After a parse error the events that were read, if any, are still
    // played.
    EXPECT_TRUE(ParseEventScript(script, "case", s, error)) << error;
    ScriptPlayer player;
    for (const ScriptEvent& e : s.events) PlayScriptEvent(h.host, h.platform, player, e);
    // Draining also empties the queue, so a second call on the same host returns only what its own
    // script posted.
    return h.Drain();
}

// The whole list is compared in order, so a message too many fails a case just as a missing one
// does.
struct KeyCase {
    const char* what;
    const char* script;
    std::vector<Message> posted;
    uint32_t inputState;  // InputState afterwards
};

// Presses (12) and releases (13) carry the key code, then 1 for ordinary keys and 0 for modifiers.
// Message 14 packs up to eight bytes of text into two words, lowest byte first: C3 A9 becomes
// 0xA9C3. Longer text is cut between characters. Three euro signs are nine bytes, so the first
// message takes two of them (six bytes) and the second takes the last. "abcdefg" with a four-byte
// character after it breaks after the g, because that character would not fit in the one byte
// left.
const KeyCase kKeyCases[] = {
    {"the A key", "0 keydown A\n0 keyup A", {{12, 0x41, 1, 0}, {14, 0x61, 0, 0}, {13, 0x41, 1, 0}}, 0},
    {"A with Shift held",
     "0 keydown Shift\n0 keydown A\n0 keyup A\n0 keyup Shift",
     {{12, 0x10, 0, 0}, {12, 0x41, 1, 0}, {14, 0x41, 0, 0}, {13, 0x41, 1, 0}, {13, 0x10, 0, 0}},
     0},
    {"a dead key, then a letter composing with it",
     "0 keydown Quote \"\"\n0 keyup Quote\n0 keydown E \"\\xC3\\xA9\"\n0 keyup E",
     {{12, 0x45, 1, 0}, {14, 0xA9C3, 0, 0}, {13, 0x45, 1, 0}},
     0},
    {"the left arrow types its control character",
     "0 keydown Left\n0 keyup Left",
     {{12, 0x25, 1, 0}, {14, 0x1C, 0, 0}, {13, 0x25, 1, 0}},
     0},
    {"keys that type control characters",
     "0 keydown Return\n0 keydown Escape\n0 keydown Delete\n0 keydown Home\n0 keydown F1\n0 keydown KPEnter",
     {{12, 0x0D, 1, 0}, {14, 0x0D, 0, 0}, {12, 0x1B, 1, 0}, {14, 0x1B, 0, 0}, {12, 0x2E, 1, 0}, {14, 0x7F, 0, 0},
      {12, 0x24, 1, 0}, {14, 0x01, 0, 0}, {12, 0x70, 1, 0}, {14, 0x10, 0, 0}, {12, 0x0D, 1, 0}, {14, 0x03, 0, 0}},
     0},
    {"keypad digits and the keys in F13..F15's places",
     "0 keydown KP7\n0 keydown PrintScreen\n0 keydown Insert",
     {{12, 0x67, 1, 0}, {14, '7', 0, 0}, {12, 0x2C, 1, 0}, {14, 0x10, 0, 0}, {12, 0x2D, 1, 0}, {14, 0x05, 0, 0}},
     0},
    {"Command (Control) pressed and released",
     "0 keydown Control\n0 keyup Control",
     {{12, 17, 0, 0}, {13, 17, 0, 0}},
     0},
    {"Option (Alt) pressed, both Shift keys, one released",
     "0 keydown Alt\n0 keydown Shift\n0 keydown RightShift\n0 keyup Shift",
     {{12, 18, 0, 0}, {12, 16, 0, 0}},
     kInputOption | kInputShift},
    {"Command with a letter types the key's own character",
     "0 keydown Control\n0 keydown Q\n0 keydown Shift\n0 keydown Q",
     {{12, 17, 0, 0}, {12, 0x51, 1, 0}, {14, 'q', 0, 0}, {12, 16, 0, 0}, {12, 0x51, 1, 0}, {14, 'Q', 0, 0}},
     kInputCommand | kInputShift},
    {"switching away with Command held reports its release on return",
     "0 keydown Control\n0 activate\n0 keyup Control\n0 activate",
     {{12, 17, 0, 0}, {13, 17, 0, 0}},
     0},
    {"the key in Control's place (Super) and Caps Lock post nothing",
     "0 keydown Super\n0 keyup Super\n0 keydown CapsLock\n0 keyup CapsLock\n0 keydown RightSuper",
     {},
     0},
    {"a held key repeats its press", "0 keydown Z\n0 keydown Z\n0 keyup Z",
     {{12, 0x5A, 1, 0}, {14, 'z', 0, 0}, {12, 0x5A, 1, 0}, {14, 'z', 0, 0}, {13, 0x5A, 1, 0}},
     0},
    {"a release without its press posts nothing", "0 keyup A", {}, 0},
    {"a key with no program code still posts 12 with 0", "0 keydown VolumeUp \"v\"\n0 keyup VolumeUp",
     {{12, 0, 1, 0}, {14, 'v', 0, 0}, {13, 0, 1, 0}},
     0},
    {"exactly eight bytes of text: one message, no NUL", "0 keydown A \"abcdefgh\"",
     {{12, 0x41, 1, 0}, {14, 0x64636261, 0x68676665, 0}},
     0},
    {"more than eight bytes: several messages of whole characters after the one 12",
     "0 keydown A \"\\xE2\\x82\\xAC\\xE2\\x82\\xAC\\xE2\\x82\\xAC\"",
     {{12, 0x41, 1, 0}, {14, 0xE2AC82E2, 0xAC82, 0}, {14, 0xAC82E2, 0, 0}},
     0},
    {"text from an input method without a key", "0 text \"\\xC3\\xA4\"", {{14, 0xA4C3, 0, 0}}, 0},
    {"a long input-method text, with a four-byte character at a boundary",
     "0 text \"abcdefg\\xF0\\x9F\\x98\\x80hij\"",
     {{14, 0x64636261, 0x00676665, 0}, {14, 0x80989FF0, 0x006A6968, 0}},
     0},
};

TEST(Keyboard, PressesReleasesAndModifiers) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh host, so that a key or modifier left down by one, such as the Z
        // or Control cases, cannot change what the next one posts.
        test::InputHost h;
        EXPECT_EQ(Posted(h, c.script), c.posted);
        // The state is read after the whole script. With both Shift keys down and one released,
        // kInputShift must still be set, and no 13 is posted for it.
        EXPECT_EQ(h.host.input.bits, c.inputState);
    }
}

// The table above looks at the state only when a script has ended. This test stops between press
// and release to see the bit set and then cleared.
TEST(Keyboard, CommandBitOnlyWhileHeld) {
    test::InputHost h;
    Posted(h, "0 keydown Control");
    EXPECT_EQ(h.host.input.bits, kInputCommand);
    Posted(h, "0 keyup Control");
    EXPECT_EQ(h.host.input.bits, 0u);
}

// The event is handed straight to keyDown, because position and text are separate fields there:
// the code 0x41 must come from the position A and the 'q' from the text. The loop then checks the
// whole table of positions, starting at 1 and so leaving out position 0.
TEST(Keyboard, KeyCodesFollowThePositionNotTheLayout) {
    // A French layout types "q" on the A position: the program still sees the A key's code.
    test::InputHost h;
    KeyEvent e;
    e.key = KeyPosition::A;
    e.text = "q";
    keyDown(h.host, e);
    EXPECT_EQ(h.Drain(), (std::vector<Message>{{12, 0x41, 1, 0}, {14, 'q', 0, 0}}));
    // Every position maps through KeyCodeTable; each name reads back as its position.
    for (size_t i = 1; i < size_t(KeyPosition::Count); ++i) {
        const KeyInfo& k = KeyInfoOf(KeyPosition(i));
        // If two positions shared a name, the lookup could return only one of them and the other
        // would fail here.
        EXPECT_EQ(KeyPositionNamed(k.name), KeyPosition(i)) << k.name;
        // A platform code of 128 or more would lose its top bit in ProgramKeyCode and be taken for
        // another key.
        EXPECT_LT(k.platformCode, 128) << k.name;
    }
    EXPECT_EQ(ProgramKeyCode(0x7B), 0x25);  // Left
    // 0x80 | 0x7B is 0xFB, and its low 7 bits are 0x7B again, the left arrow.
    EXPECT_EQ(ProgramKeyCode(0x80 | 0x7B), 0x25) << "only the low 7 bits are used";
}

}  // namespace
}  // namespace velm
