// Keyboard input: key positions, KeyCodeTable, the text of a key press, and the key and modifier
// handlers. Messages go out through PostMessage, which queues, delivers at once or drops them.
#include "host/keyboard.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"

namespace velm {

namespace {

constexpr uint32_t kMsgKeyDown = uint32_t(MsgCode::MSG_KEYDOWN);
constexpr uint32_t kMsgKeyUp = uint32_t(MsgCode::MSG_KEYUP);
constexpr uint32_t kMsgKeyText = uint32_t(MsgCode::MSG_TEXT);
constexpr uint32_t kShiftKeyCode = 16;    // the Shift key's code in KeyCodeTable
constexpr uint32_t kCommandKeyCode = 17;  // Command is reported with Control's code
constexpr uint32_t kOptionKeyCode = 18;   // Option is reported with Alt's code
constexpr size_t kKeyTextMessageBytes = 8; // the text bytes one message 14 carries

const KeyInfo kKeyInfo[] = {
    {"", 0x7F, "", "", "", KeyRole::Key},  // None: a platform code that KeyCodeTable maps to 0
#define VELM_KEY_INFO(id, name, code, us, usShift, own, role) {name, code, us, usShift, own, KeyRole::role},
    VELM_KEY_POSITIONS(VELM_KEY_INFO)
#undef VELM_KEY_INFO
};
static_assert(sizeof kKeyInfo / sizeof kKeyInfo[0] == size_t(KeyPosition::Count), "ORDER KEYPOS");

// KeyCodeTable, one row per 16 platform key codes. The values are the virtual-key codes the
// program knows: letters and digits as ASCII, keypad digits 0x60.., F1..F12 0x70..0x7B; F13,
// F14, F15 give Print Screen, Scroll Lock and Pause, Help gives Insert.
constexpr uint8_t kKeyCodeTable[128] = {
    0x41, 0x53, 0x44, 0x46, 0x48, 0x47, 0x5A, 0x58, 0x43, 0x56, 0x00, 0x42, 0x51, 0x57, 0x45, 0x52,  // 0x00
    0x59, 0x54, 0x31, 0x32, 0x33, 0x34, 0x36, 0x35, 0xBB, 0x39, 0x37, 0xBD, 0x38, 0x30, 0xDD, 0x4F,  // 0x10
    0x55, 0xDB, 0x49, 0x50, 0x0D, 0x4C, 0x4A, 0xDE, 0x4B, 0xBA, 0xDC, 0xBC, 0xBF, 0x4E, 0x4D, 0xBE,  // 0x20
    0x09, 0x20, 0xC0, 0x08, 0x00, 0x1B, 0x00, 0x00, 0x10, 0x14, 0x12, 0x11, 0x00, 0x00, 0x00, 0x00,  // 0x30
    0x00, 0x6E, 0x00, 0x6A, 0x00, 0x6B, 0x00, 0x90, 0x00, 0x00, 0x00, 0x6F, 0x0D, 0x00, 0x6D, 0x00,  // 0x40
    0x00, 0xBB, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x00, 0x68, 0x69, 0x00, 0x00, 0x00,  // 0x50
    0x74, 0x75, 0x76, 0x72, 0x77, 0x78, 0x00, 0x7A, 0x00, 0x2C, 0x00, 0x91, 0x00, 0x79, 0x00, 0x7B,  // 0x60
    0x00, 0x13, 0x2D, 0x24, 0x21, 0x2E, 0x73, 0x23, 0x71, 0x22, 0x70, 0x25, 0x27, 0x28, 0x26, 0x00,  // 0x70
};

bool HoldDisplay(const Host& host) { return host.shell.displayHold; }

void AppendUtf8(std::string& out, uint32_t c) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, int32_t(sizeof buf), UChar32(c), error);
    if (!error) out.append(buf, size_t(n));
}

bool IsTypedChar(uint32_t c) { return c >= 0x20 && c != 0x7F && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// The typed-key bit of a platform key code.
uint64_t& TypedWord(Host& host, uint8_t code) { return host.input.typedKeys[(code & 127) >> 6]; }
uint64_t TypedBit(uint8_t code) { return uint64_t(1) << (code & 63); }

// Posts the text (whole UTF-8 characters) in messages 14 of up to 8 bytes each, in order, each
// holding whole characters: a text that fits is one message, a longer one from an input method
// is neither cut nor split inside a character. KeyText holds the last part with its NUL.
void PostKeyText(Host& host, const std::string& text) {
    size_t at = 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size()) {
            int32_t i = int32_t(end);
            UChar32 c = 0;
            U8_NEXT(s, i, int32_t(text.size()), c);
            if (size_t(i) - at > kKeyTextMessageBytes) break;
            end = size_t(i);
        }
        std::memset(host.input.keyText, 0, kKeyTextBytes);
        std::memcpy(host.input.keyText, text.data() + at, end - at);
        PostMessage(host, kMsgKeyText, LoadU32(host.input.keyText), LoadU32(host.input.keyText + 4), 0);
        at = end;
    }
}

}  // namespace

const KeyInfo& KeyInfoOf(KeyPosition key) {
    size_t i = size_t(key);
    return kKeyInfo[i < size_t(KeyPosition::Count) ? i : 0];
}

KeyPosition KeyPositionNamed(std::string_view name) {
    for (size_t i = 1; i < size_t(KeyPosition::Count); ++i) {
        const char* n = kKeyInfo[i].name;
        if (std::strlen(n) != name.size()) continue;
        bool same = true;
        for (size_t j = 0; j < name.size() && same; ++j) {
            char a = n[j], b = name[j];
            if (a >= 'a' && a <= 'z') a = char(a - 32);
            if (b >= 'a' && b <= 'z') b = char(b - 32);
            same = a == b;
        }
        if (same) return KeyPosition(i);
    }
    return KeyPosition::None;
}

uint8_t ProgramKeyCode(uint8_t platformCode) { return kKeyCodeTable[platformCode & 127]; }

std::string TextOfKeyPress(const KeyEvent& event) {
    std::string raw = event.text;
    if (raw.empty() && (event.modifiers & (kModCommand | kModOption)) && IsTypedChar(event.layoutChar)) {
        uint32_t c = event.layoutChar;
        if ((event.modifiers & kModShift) && c >= 'a' && c <= 'z') c -= 32;
        AppendUtf8(raw, c);
    }
    if (raw.empty()) raw = KeyInfoOf(event.key).ownText;
    // Whole characters, up to the first byte that is not UTF-8 or a NUL.
    int32_t i = 0, length = int32_t(raw.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(raw.data());
    while (i < length) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c <= 0) return raw.substr(0, size_t(start));
    }
    return raw;
}

void keyDown(Host& host, const KeyEvent& event) {
    const KeyInfo& key = KeyInfoOf(event.key);
    if (key.role != KeyRole::Key) return;  // modifiers arrive as flagsChanged
    std::string text = TextOfKeyPress(event);
    if (text.empty()) {
        TypedWord(host, key.platformCode) &= ~TypedBit(key.platformCode);
        return;
    }
    TypedWord(host, key.platformCode) |= TypedBit(key.platformCode);
    if (!HoldDisplay(host)) PostMessage(host, kMsgKeyDown, ProgramKeyCode(key.platformCode), 1, 0);
    PostKeyText(host, text);
}

void keyUp(Host& host, const KeyEvent& event) {
    const KeyInfo& key = KeyInfoOf(event.key);
    if (key.role != KeyRole::Key) return;
    uint64_t& word = TypedWord(host, key.platformCode);
    if (!(word & TypedBit(key.platformCode))) return;  // its press typed nothing
    word &= ~TypedBit(key.platformCode);
    if (!HoldDisplay(host)) PostMessage(host, kMsgKeyUp, ProgramKeyCode(key.platformCode), 1, 0);
}

void flagsChanged(Host& host, uint32_t modifiers) {
    uint32_t shift = (modifiers & kModShift) ? kInputShift : 0;
    uint32_t command = (modifiers & kModCommand) ? kInputCommand : 0;
    uint32_t option = (modifiers & kModOption) ? kInputOption : 0;
    uint32_t entry = host.input.bits;
    // A post may deliver at once, and the program may raise DisplayHold while it runs; the hold
    // is looked at again before each further post.
    struct Change {
        uint32_t now, mask, code;
    };
    const Change changes[] = {{shift, kInputShift, kShiftKeyCode},
                              {command, kInputCommand, kCommandKeyCode},
                              {option, kInputOption, kOptionKeyCode}};
    for (const Change& c : changes) {
        if (HoldDisplay(host)) break;
        if (c.now != (entry & c.mask)) PostMessage(host, c.now ? kMsgKeyDown : kMsgKeyUp, c.code, 0, 0);
    }
    host.input.bits = (entry & ~(kInputShift | kInputCommand | kInputOption)) | shift | command | option;
}

void applicationWillBecomeActive(Host& host) {
    if (!(host.input.bits & kInputCommand)) return;
    host.input.bits &= ~kInputCommand;
    PostMessage(host, kMsgKeyUp, kCommandKeyCode, 0, 0);
}

void insertText(Host& host, std::string_view text) {
    KeyEvent event;
    event.text = std::string(text);
    std::string typed = TextOfKeyPress(event);
    PostKeyText(host, typed);
}

}  // namespace velm
