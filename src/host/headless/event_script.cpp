// Headless event scripts: the parser of the line format and the player that hands each event,
// at its virtual time, to the keyboard, mouse and window handlers.
#include "host/headless/event_script.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "host/mouse.h"
#include "host/recording.h"

namespace velm {

namespace {

// The view height that script positions (top-left origin) are converted against: the virtual
// window's view, or ViewHeight while there is no window.
double ScriptViewHeight(Host& host, HeadlessPlatform& platform) {
    // A height of zero or less is taken to mean that there is no view to measure, and the host's
    // own view height is used.
    Frame view = platform.GetViewFrame();
    return view.height > 0 ? double(view.height) : double(host.shell.viewHeight);
}

// At this limit the conversion to nanoseconds gives 10^18, which still fits in 64 bits; the player
// multiplies without checking.
constexpr int64_t kMaxScriptTimeMs = 1'000'000'000'000;  // some 31 years of virtual time

using Token = ScriptToken;

// Splits a line into words and double-quoted strings (escapes \" \\ \n \t \r \xHH); '#' outside
// a string starts a comment.
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
    // i is the next unread byte throughout. Each pass of the outer loop skips one blank, ends at a
    // comment, or reads one whole token. Tokens found before an error stay in out, so the caller
    // must go by the return value.
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Carriage returns count as blanks, so lines ending in CR LF parse like plain ones.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Only a '#' where a token could start opens a comment. Inside a bare word it is an
        // ordinary character, as is a double quote: a#b is one word.
        if (c == '#') break;
        Token t;
        if (c != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
            out.push_back(t);
            continue;
        }
        // The quoted mark lets later checks tell the string "12" from the number 12. An empty
        // string "" still yields a token, with empty text.
        t.quoted = true;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char d = line[i++];
            if (d == '"') {
                closed = true;
                break;
            }
            if (d != '\\') {
                t.text += d;
                continue;
            }
            // A backslash at the very end of the line leaves closed false, so it is reported as an
            // unterminated string.
            if (i >= line.size()) break;
            char e = line[i++];
            switch (e) {
            case '"': t.text += '"'; break;
            case '\\': t.text += '\\'; break;
            case 'n': t.text += '\n'; break;
            case 't': t.text += '\t'; break;
            case 'r': t.text += '\r'; break;
            case 'x': {
                unsigned v = 0;
                // Exactly two digits must be consumed. In "\x4" the parse stops at the quote after
                // one digit, the end pointer falls short and the line is refused. Each escape adds
                // one byte, so a character such as é is written as its two UTF-8 bytes, \xC3\xA9.
                auto r = i + 2 <= line.size() ? std::from_chars(line.data() + i, line.data() + i + 2, v, 16)
                                              : std::from_chars_result{nullptr, std::errc::invalid_argument};
                if (r.ec != std::errc() || r.ptr != line.data() + i + 2) {
                    error = "\\x needs two hexadecimal digits";
                    return false;
                }
                t.text += char(v);
                i += 2;
                break;
            }
            default: error = std::string("unknown escape \\") + e; return false;
            }
        }
        if (!closed) {
            error = "unterminated string";
            return false;
        }
        out.push_back(t);
    }
    return true;
}

// Accepts the text only when from_chars consumes all of it, so "12px" fails. The decimal point
// does not depend on the locale, and a leading '+' or blank is refused.
bool ParseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The same whole-string rule for integers: "1.5" stops at the point and fails, and a value beyond
// 64 bits is reported as out of range.
bool ParseInteger(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// One row of the event table. The argument counts exclude the time and the event name, and
// ParseArguments indexes its arguments relying on them, so a row's counts and its case there must
// change together.
struct EventSyntax {
    const char* name;
    ScriptEventKind kind;
    int minArgs, maxArgs;
    const char* usage;
};

// The events, with their arguments.
const EventSyntax kEvents[] = {
    {"keydown", ScriptEventKind::KeyDown, 1, 2, "keydown KEY [\"TEXT\"]"},
    {"keyup", ScriptEventKind::KeyUp, 1, 1, "keyup KEY"},
    {"text", ScriptEventKind::Text, 1, 1, "text \"TEXT\""},
    {"mousemove", ScriptEventKind::MouseMove, 2, 2, "mousemove X Y"},
    {"mousedown", ScriptEventKind::MouseDown, 3, 4, "mousedown BUTTON X Y [CLICKS]"},
    {"mouseup", ScriptEventKind::MouseUp, 3, 3, "mouseup BUTTON X Y"},
    {"wheel", ScriptEventKind::Wheel, 2, 2, "wheel DX DY"},
    {"resize", ScriptEventKind::Resize, 2, 2, "resize WIDTH HEIGHT"},
    {"move", ScriptEventKind::Move, 2, 2, "move X Y"},
    {"minimise", ScriptEventKind::Minimise, 0, 0, "minimise"},
    {"restore", ScriptEventKind::Restore, 0, 0, "restore"},
    {"fullscreen", ScriptEventKind::FullScreen, 1, 1, "fullscreen on|off"},
    {"close", ScriptEventKind::Close, 0, 0, "close"},
    {"quit", ScriptEventKind::Quit, 0, 0, "quit"},
    {"activate", ScriptEventKind::Activate, 0, 0, "activate"},
};

// Names and numbers share one range: "middle" and "2" both give button 2. The output is left
// untouched on failure.
bool ParseButton(const std::string& s, int32_t& out) {
    if (s == "left") out = 0;
    else if (s == "right") out = 1;
    else if (s == "middle") out = 2;
    else {
        int64_t n = 0;
        if (!ParseInteger(s, n) || n < 0 || n > 31) return false;
        out = int32_t(n);
    }
    return true;
}

// Parses the arguments of one event line (after the time and the event name).
bool ParseArguments(const EventSyntax& syntax, const std::vector<Token>& args, ScriptEvent& ev, std::string& error) {
    // Reads argument k into a coordinate or reports it with the event's usage text. k must be
    // within the counts already checked against the table.
    auto number = [&](size_t k, double& out) {
        if (args[k].quoted || !ParseNumber(args[k].text, out)) {
            error = "\"" + args[k].text + "\" is not a number (" + syntax.usage + ")";
            return false;
        }
        return true;
    };
    switch (syntax.kind) {
    case ScriptEventKind::KeyDown:
    case ScriptEventKind::KeyUp:
        // Key names are bare words; a quoted one is mapped to None and so refused as unknown.
        ev.key = args[0].quoted ? KeyPosition::None : KeyPositionNamed(args[0].text);
        if (ev.key == KeyPosition::None) {
            error = "unknown key \"" + args[0].text + "\"";
            return false;
        }
        // Only keydown can get here with a second argument, since the table allows keyup just one.
        // hasText records that text was given, so that an explicit "" differs from no text.
        if (args.size() > 1) {
            if (!args[1].quoted) {
                error = std::string("the text must be in double quotes (") + syntax.usage + ")";
                return false;
            }
            ev.hasText = true;
            ev.text = args[1].text;
        }
        return true;
    case ScriptEventKind::Text:
        if (!args[0].quoted) {
            error = std::string("the text must be in double quotes (") + syntax.usage + ")";
            return false;
        }
        ev.text = args[0].text;
        return true;
    case ScriptEventKind::MouseDown:
    case ScriptEventKind::MouseUp: {
        if (!ParseButton(args[0].text, ev.button)) {
            error = "unknown button \"" + args[0].text + "\" (left, right, middle or a number 0..31)";
            return false;
        }
        if (!number(1, ev.x) || !number(2, ev.y)) return false;
        // Only mousedown may carry the fourth argument; otherwise clicks keeps the default of
        // ScriptEvent.
        if (args.size() > 3) {
            int64_t clicks = 0;
            if (!ParseInteger(args[3].text, clicks) || clicks < 0 || clicks > 1000) {
                error = "\"" + args[3].text + "\" is not a click count";
                return false;
            }
            ev.clicks = int32_t(clicks);
        }
        return true;
    }
    case ScriptEventKind::MouseMove:
    case ScriptEventKind::Wheel:
    case ScriptEventKind::Resize:
    case ScriptEventKind::Move: return number(0, ev.x) && number(1, ev.y);
    case ScriptEventKind::FullScreen:
        if (args[0].text != "on" && args[0].text != "off") {
            error = std::string("expected on or off (") + syntax.usage + ")";
            return false;
        }
        ev.on = args[0].text == "on";
        return true;
    // The remaining events take no arguments, which the count check has already enforced.
    default: return true;
    }
}

// Builds the modifier mask from the counts of held keys; a modifier is set while at least one of
// its keys is down.
uint32_t HeldModifiers(const ScriptPlayer& p) {
    return (p.shiftKeys > 0 ? kModShift : 0) | (p.commandKeys > 0 ? kModCommand : 0) |
           (p.optionKeys > 0 ? kModOption : 0);
}

// A modifier key went down or up: the held modifiers change as the window system reports them.
void ModifierKey(Host& host, ScriptPlayer& p, KeyRole role, bool down) {
    int delta = down ? 1 : -1;
    // Keys are counted rather than flagged: with both Shift keys down the count is 2, and
    // releasing one leaves 1, so Shift stays held. The floor at zero keeps a keyup without a
    // keydown from cancelling a later press.
    auto bump = [&](int& n) { n = std::max(0, n + delta); };
    if (role == KeyRole::Shift) bump(p.shiftKeys);
    else if (role == KeyRole::Command) bump(p.commandKeys);
    else if (role == KeyRole::Option) bump(p.optionKeys);
    // Sent for each modifier event, even when the mask is unchanged, as with a second Shift key.
    // The counts must be updated first because the mask is computed from them.
    flagsChanged(host, HeldModifiers(p));
}

// A press as the window system would report it with a US layout: the layout's text unless
// Command or Option is held (then only the key's own character), or the text the script gave.
KeyEvent ScriptKeyEvent(const ScriptPlayer& p, const ScriptEvent& ev) {
    KeyEvent k;
    k.key = ev.key;
    k.modifiers = HeldModifiers(p);
    const KeyInfo& info = KeyInfoOf(ev.key);
    // The unshifted character is reported whatever modifiers are held. Going through uint8_t keeps
    // a byte above 127 from becoming negative.
    k.layoutChar = uint8_t(info.usText[0]);
    // Text given by the script wins over the layout, even when it is empty or Command is held.
    // Without it, a press with Command or Option leaves the text empty.
    if (ev.hasText) k.text = ev.text;
    else if (!(k.modifiers & (kModCommand | kModOption))) k.text = (k.modifiers & kModShift) ? info.usShiftText : info.usText;
    return k;
}

// Makes a mouse event at the last pointer position, so the caller must store a new position first.
// Scripts measure y downwards from the top and the handlers get it from the bottom: in a view 480
// high, y 100 becomes 380.
MouseEvent ScriptMouseEvent(Host& host, HeadlessPlatform& platform, const ScriptPlayer& p) {
    MouseEvent m;
    m.viewHeight = ScriptViewHeight(host, platform);
    m.x = p.pointerX;
    m.y = m.viewHeight - p.pointerY;
    return m;
}

}  // namespace

bool SplitScriptLine(const std::string& line, std::vector<ScriptToken>& out, std::string& error) {
    return Tokenize(line, out, error);
}

// Reads the script line by line and stops at the first error, reported as file:line: reason.
// Recording lines are only checked here and add nothing to the events. On failure the events
// parsed so far remain in out, so it is complete only when the result is true.
bool ParseEventScript(const std::string& text, const std::string& fileName, EventScript& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    uint64_t lastTime = 0;
    out.events.clear();
    while (std::getline(in, line)) {
        ++lineNo;
        auto fail = [&](const std::string& what) {
            error = fileName + ":" + std::to_string(lineNo) + ": " + what;
            return false;
        };
        std::vector<Token> tokens;
        std::string tokenError;
        if (!Tokenize(line, tokens, tokenError)) return fail(tokenError);
        // Blank and comment lines yield no tokens; they are skipped but still counted, so line
        // numbers in errors match the file.
        if (tokens.empty()) continue;
        int64_t time = 0;
        if (tokens[0].quoted || !ParseInteger(tokens[0].text, time) || time < 0)
            return fail("a line starts with its time in milliseconds, not \"" + tokens[0].text + "\"");
        if (time > kMaxScriptTimeMs) return fail("time " + tokens[0].text + " is too far ahead");
        // Equal times are allowed and keep their file order. The player relies on this ordering,
        // because it stops at the first event that is not yet due.
        if (uint64_t(time) < lastTime) return fail("time " + tokens[0].text + " is earlier than the line before");
        if (tokens.size() < 2) return fail("no event after the time");
        if (!tokens[1].quoted && IsRecordingWord(tokens[1].text)) {
            std::string lineError;
            // The check receives the words from the recording word onwards, without the time.
            if (!CheckRecordingLine(std::vector<ScriptToken>(tokens.begin() + 1, tokens.end()), lineError)) return fail(lineError);
            // Recording lines take part in the time order too: after one at 500, an event at 400
            // is refused.
            lastTime = uint64_t(time);
            continue;
        }
        const EventSyntax* syntax = nullptr;
        for (const EventSyntax& s : kEvents)
            if (!tokens[1].quoted && tokens[1].text == s.name) syntax = &s;
        if (!syntax) return fail("unknown event \"" + tokens[1].text + "\"");
        std::vector<Token> args(tokens.begin() + 2, tokens.end());
        // This must come before ParseArguments, which reads its arguments without checking how
        // many there are.
        if (int(args.size()) < syntax->minArgs || int(args.size()) > syntax->maxArgs)
            return fail(std::string("wrong number of arguments (") + syntax->usage + ")");
        ScriptEvent ev;
        ev.timeMs = uint64_t(time);
        ev.kind = syntax->kind;
        ev.line = lineNo;
        std::string argError;
        if (!ParseArguments(*syntax, args, ev, argError)) return fail(argError);
        out.events.push_back(ev);
        lastTime = ev.timeMs;
    }
    return true;
}

// The path doubles as the file name in parse errors. An empty file is a valid script with no
// events.
bool LoadEventScript(const std::string& path, EventScript& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the events file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseEventScript(text.str(), path, out, error);
}

// The player changes the window: the window system moves it and reports the change.
void WindowChanged(Host& host, HeadlessPlatform& platform, const ScriptEvent& ev) {
    Frame f = platform.GetWindowFrame();
    switch (ev.kind) {
    case ScriptEventKind::Resize: {
        // Sized from the bottom-right corner: the top edge stays where it is.
        int32_t width = int32_t(std::clamp(ev.x, 0.0, 65535.0));
        // The script gives the height of the view, while the frame includes the title bar, so that
        // is added. Frame y is the bottom edge: a frame at y 100 and 520 high has its top at 620;
        // resized to a view of 300 under a 20-pixel bar it is 320 high, and y becomes 620 - 320 =
        // 300.
        int32_t height = int32_t(std::clamp(ev.y, 0.0, 65535.0)) + platform.window.titleBarHeight;
        platform.SetWindowFrame({f.x, f.y + f.height - height, width, height});
        break;
    }
    case ScriptEventKind::Move:
        platform.SetWindowFrame({int32_t(std::clamp(ev.x, -65535.0, 65535.0)), int32_t(std::clamp(ev.y, -65535.0, 65535.0)),
                                 f.width, f.height});
        break;
    case ScriptEventKind::Minimise: platform.windowEvents.push_back(WindowEvent::Miniaturize); break;
    case ScriptEventKind::Restore: platform.windowEvents.push_back(WindowEvent::Deminiaturize); break;
    case ScriptEventKind::FullScreen:
        // The platform offers only a toggle, so it is used just when the state differs; a second
        // "fullscreen on" does not switch back.
        if (platform.IsFullScreen() != ev.on) platform.ToggleFullScreen();
        break;
    case ScriptEventKind::Close: platform.windowEvents.push_back(WindowEvent::Close); break;
    case ScriptEventKind::Quit: platform.windowEvents.push_back(WindowEvent::Quit); break;
    default: return;
    }
    // Pumped at once, so that window events queued above need not wait until later script events
    // have been played.
    platform.PumpWindowEvents(host);
}

void PlayScriptEvent(Host& host, HeadlessPlatform& platform, ScriptPlayer& p, const ScriptEvent& ev) {
    switch (ev.kind) {
    case ScriptEventKind::KeyDown:
    case ScriptEventKind::KeyUp: {
        bool down = ev.kind == ScriptEventKind::KeyDown;
        KeyRole role = KeyInfoOf(ev.key).role;
        // Modifier keys only change the held state and never reach keyDown or keyUp; text given
        // with one is not used.
        if (role != KeyRole::Key) return ModifierKey(host, p, role, down);
        KeyEvent k = ScriptKeyEvent(p, ev);
        if (down) keyDown(host, k);
        else keyUp(host, k);
        return;
    }
    case ScriptEventKind::Text: return insertText(host, ev.text);
    case ScriptEventKind::MouseMove:
        // The position is kept in the player because a wheel event has no coordinates of its own
        // and happens wherever the pointer was last put.
        p.pointerX = ev.x, p.pointerY = ev.y;
        return MouseMovedTo(host, ScriptMouseEvent(host, platform, p));
    case ScriptEventKind::MouseDown:
    case ScriptEventKind::MouseUp: {
        p.pointerX = ev.x, p.pointerY = ev.y;
        MouseEvent m = ScriptMouseEvent(host, platform, p);
        m.buttonNumber = ev.button;
        m.clickCount = ev.clicks;
        if (ev.kind == ScriptEventKind::MouseDown) MouseButtonPressed(host, m);
        else MouseButtonReleased(host, m);
        return;
    }
    case ScriptEventKind::Wheel: {
        MouseEvent m = ScriptMouseEvent(host, platform, p);
        m.deltaX = ev.x;
        m.deltaY = ev.y;
        return scrollWheel(host, m);
    }
    case ScriptEventKind::Activate: return applicationWillBecomeActive(host);
    // What is left are the window events: resize, move, minimise, restore, fullscreen, close and
    // quit.
    default: return WindowChanged(host, platform, ev);
    }
}

void InstallEventScript(HeadlessPlatform& platform, EventScript script) {
    struct Playback {
        EventScript script;
        size_t next = 0;
        ScriptPlayer player;
    };
    // The script, the position in it and the player's held keys live in one shared object, so
    // copies of the callback carry on from the same place. The platform is held by plain pointer
    // and must outlive the callback.
    auto playback = std::make_shared<Playback>();
    playback->script = std::move(script);
    HeadlessPlatform* clock = &platform;
    platform.feedEvents = [playback, clock](Host& host, uint64_t deadlineNanos) {
        std::vector<ScriptEvent>& events = playback->script.events;
        // The exit flag is tested before each event, so once an event has requested the exit the
        // rest of the script is not played.
        while (playback->next < events.size() && !host.exitRequested) {
            const ScriptEvent& ev = events[playback->next];
            uint64_t at = ev.timeMs * 1000000ull;
            // Events due exactly at the deadline are still played. A later one stays in place for
            // the next call, and everything after it is at least as late.
            if (at > deadlineNanos) break;
            // Advanced before playing, so that a handler that leads back into this callback goes
            // on with the following event instead of repeating this one.
            ++playback->next;
            // The clock only moves forward. An event at 250 ms sets a clock at 240 ms to
            // 250,000,000 ns; if the clock already shows 260 ms, the event is played late at that
            // time.
            if (at > clock->MonotonicNanos()) clock->SetNanos(at);
            PlayScriptEvent(host, *clock, playback->player, ev);
        }
    };
}

}  // namespace velm
