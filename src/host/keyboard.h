// Keyboard input: key positions and their program key codes (through KeyCodeTable), the text a
// key press types, and the handlers that turn presses, releases and modifier changes into
// messages 12, 13 and 14. Every front end (the window, headless event scripts, tests) hands
// the same records to the same handlers; the platform only names the key by its position and
// supplies the text its own layout translation produced.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

struct Host;

// What a key does besides being a key: the three tracked modifiers arrive as modifier changes
// (flagsChanged), never as presses; untracked ones (the key in Control's place, Caps Lock) are
// not reported at all. On this platform Control plays Command and Alt plays Option.
enum class KeyRole : uint8_t { Key, Shift, Command, Option, Untracked };

// The key positions, ORDER KEYPOS. Columns: position, name in event scripts, platform key code
// (the position's code in KeyCodeTable's index), text on a US layout unshifted / shifted, the
// key's own text when the layout types nothing for it (control characters, keypad characters),
// role.
#define VELM_KEY_POSITIONS(ROW)                                             \
    ROW(A, "A", 0x00, "a", "A", "", Key)                                    \
    ROW(B, "B", 0x0B, "b", "B", "", Key)                                    \
    ROW(C, "C", 0x08, "c", "C", "", Key)                                    \
    ROW(D, "D", 0x02, "d", "D", "", Key)                                    \
    ROW(E, "E", 0x0E, "e", "E", "", Key)                                    \
    ROW(F, "F", 0x03, "f", "F", "", Key)                                    \
    ROW(G, "G", 0x05, "g", "G", "", Key)                                    \
    ROW(H, "H", 0x04, "h", "H", "", Key)                                    \
    ROW(I, "I", 0x22, "i", "I", "", Key)                                    \
    ROW(J, "J", 0x26, "j", "J", "", Key)                                    \
    ROW(K, "K", 0x28, "k", "K", "", Key)                                   \
    ROW(L, "L", 0x25, "l", "L", "", Key)                                    \
    ROW(M, "M", 0x2E, "m", "M", "", Key)                                    \
    ROW(N, "N", 0x2D, "n", "N", "", Key)                                    \
    ROW(O, "O", 0x1F, "o", "O", "", Key)                                    \
    ROW(P, "P", 0x23, "p", "P", "", Key)                                    \
    ROW(Q, "Q", 0x0C, "q", "Q", "", Key)                                    \
    ROW(R, "R", 0x0F, "r", "R", "", Key)                                    \
    ROW(S, "S", 0x01, "s", "S", "", Key)                                    \
    ROW(T, "T", 0x11, "t", "T", "", Key)                                    \
    ROW(U, "U", 0x20, "u", "U", "", Key)                                    \
    ROW(V, "V", 0x09, "v", "V", "", Key)                                    \
    ROW(W, "W", 0x0D, "w", "W", "", Key)                                    \
    ROW(X, "X", 0x07, "x", "X", "", Key)                                    \
    ROW(Y, "Y", 0x10, "y", "Y", "", Key)                                    \
    ROW(Z, "Z", 0x06, "z", "Z", "", Key)                                    \
    ROW(Digit1, "1", 0x12, "1", "!", "", Key)                               \
    ROW(Digit2, "2", 0x13, "2", "@", "", Key)                               \
    ROW(Digit3, "3", 0x14, "3", "#", "", Key)                               \
    ROW(Digit4, "4", 0x15, "4", "$", "", Key)                               \
    ROW(Digit5, "5", 0x17, "5", "%", "", Key)                               \
    ROW(Digit6, "6", 0x16, "6", "^", "", Key)                               \
    ROW(Digit7, "7", 0x1A, "7", "&", "", Key)                               \
    ROW(Digit8, "8", 0x1C, "8", "*", "", Key)                               \
    ROW(Digit9, "9", 0x19, "9", "(", "", Key)                               \
    ROW(Digit0, "0", 0x1D, "0", ")", "", Key)                               \
    ROW(Return, "Return", 0x24, "", "", "\r", Key)                          \
    ROW(Escape, "Escape", 0x35, "", "", "\x1b", Key)                        \
    ROW(Backspace, "Backspace", 0x33, "", "", "\b", Key)                    \
    ROW(Tab, "Tab", 0x30, "", "", "\t", Key)                                \
    ROW(Space, "Space", 0x31, " ", " ", " ", Key)                           \
    ROW(Minus, "Minus", 0x1B, "-", "_", "", Key)                            \
    ROW(Equals, "Equals", 0x18, "=", "+", "", Key)                          \
    ROW(LeftBracket, "LeftBracket", 0x21, "[", "{", "", Key)                \
    ROW(RightBracket, "RightBracket", 0x1E, "]", "}", "", Key)              \
    ROW(Backslash, "Backslash", 0x2A, "\\", "|", "", Key)                   \
    ROW(Semicolon, "Semicolon", 0x29, ";", ":", "", Key)                    \
    ROW(Quote, "Quote", 0x27, "'", "\"", "", Key)                           \
    ROW(Grave, "Grave", 0x32, "`", "~", "", Key)                            \
    ROW(Comma, "Comma", 0x2B, ",", "<", "", Key)                            \
    ROW(Period, "Period", 0x2F, ".", ">", "", Key)                          \
    ROW(Slash, "Slash", 0x2C, "/", "?", "", Key)                            \
    ROW(NonUSBackslash, "NonUSBackslash", 0x0A, "\\", "|", "", Key)         \
    ROW(F1, "F1", 0x7A, "", "", "\x10", Key)                                \
    ROW(F2, "F2", 0x78, "", "", "\x10", Key)                                \
    ROW(F3, "F3", 0x63, "", "", "\x10", Key)                                \
    ROW(F4, "F4", 0x76, "", "", "\x10", Key)                                \
    ROW(F5, "F5", 0x60, "", "", "\x10", Key)                                \
    ROW(F6, "F6", 0x61, "", "", "\x10", Key)                                \
    ROW(F7, "F7", 0x62, "", "", "\x10", Key)                                \
    ROW(F8, "F8", 0x64, "", "", "\x10", Key)                                \
    ROW(F9, "F9", 0x65, "", "", "\x10", Key)                                \
    ROW(F10, "F10", 0x6D, "", "", "\x10", Key)                              \
    ROW(F11, "F11", 0x67, "", "", "\x10", Key)                              \
    ROW(F12, "F12", 0x6F, "", "", "\x10", Key)                              \
    ROW(F13, "F13", 0x69, "", "", "\x10", Key)                              \
    ROW(F14, "F14", 0x6B, "", "", "\x10", Key)                              \
    ROW(F15, "F15", 0x71, "", "", "\x10", Key)                              \
    ROW(F16, "F16", 0x6A, "", "", "\x10", Key)                              \
    ROW(F17, "F17", 0x40, "", "", "\x10", Key)                              \
    ROW(F18, "F18", 0x4F, "", "", "\x10", Key)                              \
    ROW(F19, "F19", 0x50, "", "", "\x10", Key)                              \
    ROW(F20, "F20", 0x5A, "", "", "\x10", Key)                              \
    ROW(PrintScreen, "PrintScreen", 0x69, "", "", "\x10", Key)              \
    ROW(ScrollLock, "ScrollLock", 0x6B, "", "", "\x10", Key)                \
    ROW(Pause, "Pause", 0x71, "", "", "\x10", Key)                          \
    ROW(Insert, "Insert", 0x72, "", "", "\x05", Key)                        \
    ROW(Home, "Home", 0x73, "", "", "\x01", Key)                            \
    ROW(PageUp, "PageUp", 0x74, "", "", "\x0b", Key)                        \
    ROW(Delete, "Delete", 0x75, "", "", "\x7f", Key)                        \
    ROW(End, "End", 0x77, "", "", "\x04", Key)                              \
    ROW(PageDown, "PageDown", 0x79, "", "", "\x0c", Key)                    \
    ROW(Left, "Left", 0x7B, "", "", "\x1c", Key)                            \
    ROW(Right, "Right", 0x7C, "", "", "\x1d", Key)                          \
    ROW(Down, "Down", 0x7D, "", "", "\x1f", Key)                            \
    ROW(Up, "Up", 0x7E, "", "", "\x1e", Key)                                \
    ROW(NumLock, "NumLock", 0x47, "", "", "\x1b", Key)                      \
    ROW(KPDivide, "KPDivide", 0x4B, "", "", "/", Key)                       \
    ROW(KPMultiply, "KPMultiply", 0x43, "", "", "*", Key)                   \
    ROW(KPMinus, "KPMinus", 0x4E, "", "", "-", Key)                         \
    ROW(KPPlus, "KPPlus", 0x45, "", "", "+", Key)                           \
    ROW(KPEnter, "KPEnter", 0x4C, "", "", "\x03", Key)                      \
    ROW(KP1, "KP1", 0x53, "", "", "1", Key)                                 \
    ROW(KP2, "KP2", 0x54, "", "", "2", Key)                                 \
    ROW(KP3, "KP3", 0x55, "", "", "3", Key)                                 \
    ROW(KP4, "KP4", 0x56, "", "", "4", Key)                                 \
    ROW(KP5, "KP5", 0x57, "", "", "5", Key)                                 \
    ROW(KP6, "KP6", 0x58, "", "", "6", Key)                                 \
    ROW(KP7, "KP7", 0x59, "", "", "7", Key)                                 \
    ROW(KP8, "KP8", 0x5B, "", "", "8", Key)                                 \
    ROW(KP9, "KP9", 0x5C, "", "", "9", Key)                                 \
    ROW(KP0, "KP0", 0x52, "", "", "0", Key)                                 \
    ROW(KPPeriod, "KPPeriod", 0x41, "", "", ".", Key)                       \
    ROW(KPEquals, "KPEquals", 0x51, "", "", "=", Key)                       \
    ROW(KPComma, "KPComma", 0x5F, "", "", ",", Key)                         \
    ROW(Menu, "Menu", 0x6E, "", "", "", Key)                                \
    ROW(VolumeUp, "VolumeUp", 0x48, "", "", "", Key)                        \
    ROW(VolumeDown, "VolumeDown", 0x49, "", "", "", Key)                    \
    ROW(Mute, "Mute", 0x4A, "", "", "", Key)                                \
    ROW(Ro, "Ro", 0x5E, "", "", "", Key)                                    \
    ROW(Yen, "Yen", 0x5D, "", "", "", Key)                                  \
    ROW(Kana, "Kana", 0x68, "", "", "", Key)                                \
    ROW(Eisu, "Eisu", 0x66, "", "", "", Key)                                \
    ROW(Shift, "Shift", 0x38, "", "", "", Shift)                            \
    ROW(RightShift, "RightShift", 0x3C, "", "", "", Shift)                  \
    ROW(Control, "Control", 0x3B, "", "", "", Command)                      \
    ROW(RightControl, "RightControl", 0x3E, "", "", "", Command)            \
    ROW(Alt, "Alt", 0x3A, "", "", "", Option)                               \
    ROW(RightAlt, "RightAlt", 0x3D, "", "", "", Option)                     \
    ROW(Super, "Super", 0x37, "", "", "", Untracked)                        \
    ROW(RightSuper, "RightSuper", 0x36, "", "", "", Untracked)              \
    ROW(CapsLock, "CapsLock", 0x39, "", "", "", Untracked)

enum class KeyPosition : uint8_t {
    None,  // a key the platform could not place
#define VELM_KEY_ENUM(id, name, code, us, usShift, own, role) id,
    VELM_KEY_POSITIONS(VELM_KEY_ENUM)
#undef VELM_KEY_ENUM
    Count
};

struct KeyInfo {
    const char* name;
    uint8_t platformCode;
    const char* usText;       // what a US layout types, Shift up
    const char* usShiftText;  // ... Shift down
    const char* ownText;      // typed when the layout types nothing for the key
    KeyRole role;
};

const KeyInfo& KeyInfoOf(KeyPosition key);
// The position with this name (letters in either case), or None.
KeyPosition KeyPositionNamed(std::string_view name);

// KeyCodeTable: platform key code (low 7 bits used) -> program key code; 0 for none.
uint8_t ProgramKeyCode(uint8_t platformCode);

// Modifiers held with an event (kMod...), in the platform's roles: Control gives kModCommand,
// Alt gives kModOption.
constexpr uint32_t kModShift = 1;
constexpr uint32_t kModCommand = 2;
constexpr uint32_t kModOption = 4;

// One key press or release.
struct KeyEvent {
    KeyPosition key = KeyPosition::None;
    // The UTF-8 text the press typed in the player's layout, dead keys composed; "" for a dead
    // key and for keys whose text the layout does not deliver (Return, arrows, keys with
    // Command held, ...). Only presses carry text.
    std::string text;
    // The key's character in the layout without modifiers (a Unicode scalar; 0 for none). It
    // stands in for the text while Command or Option is held.
    uint32_t layoutChar = 0;
    uint32_t modifiers = 0;  // kMod... held with the key
};

// The text a press types, as KeyText will hold it: the layout's text, else the key's own
// character while Command or Option is held, else the key's own text; cut before the first byte
// that is not UTF-8 (or a NUL).
std::string TextOfKeyPress(const KeyEvent& event);

// The handlers. A press posts 12 (key code, 1, 0) unless DisplayHold is up, then 14 with the
// text; a release posts 13 (key code, 1, 0) when its press typed text.
void keyDown(Host& host, const KeyEvent& event);
void keyUp(Host& host, const KeyEvent& event);
// The held modifiers changed: 12 / 13 with 16 (Shift), 17 (Command), 18 (Option).
void flagsChanged(Host& host, uint32_t modifiers);
// The application comes to the front: a Command key held while the player switched away is
// reported released.
void applicationWillBecomeActive(Host& host);
// Text an input method delivered without a key press of its own: message 14 only.
void insertText(Host& host, std::string_view text);

}  // namespace velm
