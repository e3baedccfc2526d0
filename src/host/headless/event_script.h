// Headless event scripts (velm --headless --events FILE): timed input and window events, each
// at a virtual time in milliseconds, handed to the same handlers as the window's own events.
// The file format is described in README.md ("Headless event scripts").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/keyboard.h"

namespace velm {

struct Host;
class HeadlessPlatform;

enum class ScriptEventKind {
    KeyDown, KeyUp, Text, MouseMove, MouseDown, MouseUp, Wheel,
    Resize, Move, Minimise, Restore, FullScreen, Close, Quit, Activate
};

struct ScriptEvent {
    uint64_t timeMs = 0;
    ScriptEventKind kind = ScriptEventKind::KeyDown;
    int line = 0;
    KeyPosition key = KeyPosition::None;
    bool hasText = false;         // keydown: the text was given (else the US layout's)
    std::string text;
    int32_t button = 0;           // mouse buttons: the platform's button number
    int32_t clicks = 1;
    double x = 0, y = 0;          // pointer: view points, origin top left, y down; wheel: dx, dy;
                                  // resize: width, height; move: window x, y
    bool on = false;              // fullscreen on / off
};

struct EventScript {
    std::vector<ScriptEvent> events;  // in time order
};

// One line split into words and double-quoted strings (escapes \" \\ \n \t \r \xHH); '#' outside a
// string starts a comment. False with `error` for a bad string. Recordings share the syntax.
struct ScriptToken {
    std::string text;
    bool quoted = false;
};
bool SplitScriptLine(const std::string& line, std::vector<ScriptToken>& out, std::string& error);

// Parses a script. Lines a recording adds (host/recording.h) are accepted and not played.
// On a bad line: false, and `error` names the file and line and says what is
// wrong ("events.txt:3: unknown key \"Shfit\"").
bool ParseEventScript(const std::string& text, const std::string& fileName, EventScript& out, std::string& error);
bool LoadEventScript(const std::string& path, EventScript& out, std::string& error);

// What playing a script remembers between events: the pointer and the held modifier keys.
struct ScriptPlayer {
    double pointerX = 0, pointerY = 0;
    int shiftKeys = 0, commandKeys = 0, optionKeys = 0;
};

// Hands one event to its handler now. Window events change the platform's virtual window, whose
// notifications then reach the window handlers.
void PlayScriptEvent(Host& host, HeadlessPlatform& platform, ScriptPlayer& player, const ScriptEvent& event);

// Installs the script as the platform's feedEvents: each PumpEvents plays every event due by
// its deadline, the virtual clock set to the event's time first.
void InstallEventScript(HeadlessPlatform& platform, EventScript script);

}  // namespace velm
