// Keyboard and mouse state: InputState (held buttons and modifiers), KeyText, and what the
// translation of keys remembers between a press and its release.
#pragma once
#include <cstdint>

namespace velm {

// InputState bits, as the program reads them in messages 15 and through SYS_INPUTSTATE.
constexpr uint32_t kInputLeftButton = 0x0001;   // left mouse button held
constexpr uint32_t kInputRightButton = 0x0002;  // right mouse button held
constexpr uint32_t kInputShift = 0x0004;        // Shift held
constexpr uint32_t kInputCommand = 0x0008;      // Command held
constexpr uint32_t kInputButton2 = 0x0010;      // middle button (button number 2) held
constexpr uint32_t kInputButton3 = 0x0020;      // button number 3 held
constexpr uint32_t kInputButton4 = 0x0040;      // button number 4 or higher held
constexpr uint32_t kInputOption = 0x8000;       // Option held

constexpr uint32_t kKeyTextBytes = 16;

struct InputState {
    uint32_t bits = 0;                   // InputState
    uint8_t keyText[kKeyTextBytes] = {}; // KeyText: UTF-8 text of the last key press and its NUL
    // One bit per platform key code (0..127): the key's last press typed text, so its release
    // is reported with message 13. Set also while DisplayHold kept the press's 12 back.
    uint64_t typedKeys[2] = {};
};

}  // namespace velm
