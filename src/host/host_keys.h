// The host's own keys: the few key presses that the host answers itself and that never reach
// the game (zoom, screenshot, full screen). One table, read by the window's key handling, by
// `velm --help` and by the tests; the README and the man page list the same keys. The player
// turns them all off with --no-host-keys (or `host-keys = off`), since games use Alt+Enter and
// the function keys themselves.
#pragma once
#include <cstdint>
#include <string>

#include "host/keyboard.h"

namespace velm {

struct Host;

enum class HostAction { None, ZoomIn, ZoomOut, Screenshot, FullScreen };

struct HostKey {
    KeyPosition key;
    uint32_t modifiers;  // kModCommand / kModOption that must be held (Shift does not matter)
    HostAction action;
    const char* keys;    // as the player reads it
    const char* what;
};

// ORDER HOSTKEYS: the help lists them in this order.
constexpr HostKey kHostKeys[] = {
    {KeyPosition::Equals, kModOption, HostAction::ZoomIn, "Alt+=", "zoom in (up to 4x)"},
    {KeyPosition::KPPlus, kModOption, HostAction::ZoomIn, "Alt+keypad +", "zoom in"},
    {KeyPosition::Minus, kModOption, HostAction::ZoomOut, "Alt+-", "zoom out (down to 1x)"},
    {KeyPosition::KPMinus, kModOption, HostAction::ZoomOut, "Alt+keypad -", "zoom out"},
    {KeyPosition::F12, 0, HostAction::Screenshot, "F12", "save a screenshot to the pictures folder"},
    {KeyPosition::Return, kModOption, HostAction::FullScreen, "Alt+Enter", "full screen on or off"},
    {KeyPosition::KPEnter, kModOption, HostAction::FullScreen, "Alt+keypad Enter", "full screen on or off"},
    {KeyPosition::F11, 0, HostAction::FullScreen, "F11", "full screen on or off"},
};

// The action of a key pressed with `modifiers` (kMod...), None for a key the game gets.
HostAction HostActionFor(KeyPosition key, uint32_t modifiers);

// The lines `velm --help` prints about the host keys.
std::string HostKeysHelp();

// Carries out a host key's action: the zoom steps through 1..4 in a window (the window keeps its
// size in points, so the game sees no change; in full screen the zoom stays), the screenshot is saved (screenshots.h), full screen is
// toggled as the program's own request would.
void RunHostAction(Host& host, HostAction action);

}  // namespace velm
