// Recordings: the reader and the line formatting of the recording lines (host/recording.h).
#include "host/recording.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/headless/event_script.h"

namespace velm {

namespace {

// Turns the text lines of a recording into a Recording structure and formats recorded values and
// states back into the same text. LoadRecording reads the whole file and hands it to
// ParseRecording, which splits each line into tokens, checks its time, lets ParseLine fill a Line,
// and then appends that to the result according to the lines before it. FormatValue and
// FormatState write the field order that ParseValue and ParseLine read, so each pair must change
// together. These names are indexed by ValueKind in both directions, so their order must match the
// enum's.
constexpr const char* kValueNames[] = {"clock", "date", "clipboard", "displays", "window", "view", "fullscreen", "listing", "filetime"};
// ParseLine accepts exactly this number, so raising it makes recordings with the former number
// unreadable.
constexpr int kFormatVersion = 1;

// from_chars must use up the whole token, so "12x" fails although it starts with a number. A minus
// sign fails for unsigned types, and a value too large for T fails through r.ec. Quoted tokens are
// refused, which keeps "12" in quotes a text.
template <typename T>
bool ParseWhole(const ScriptToken& t, T& out) {
    if (t.quoted || t.text.empty()) return false;
    auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), out);
    return r.ec == std::errc() && r.ptr == t.text.data() + t.text.size();
}

bool ParseOnOff(const ScriptToken& t, bool& out) {
    if (t.quoted || (t.text != "on" && t.text != "off")) return false;
    out = t.text == "on";
    return true;
}

// Takes two digits per byte: "4f0a" gives the bytes 0x4F and 0x0A. An odd length is refused up
// front, so the pair at i never runs past the end.
bool ParseHex(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // The end check catches a half-valid pair: for "4g" from_chars succeeds with 4 but stops
        // before the g.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return false;
        out += char(v);
    }
    return true;
}

// One parsed line: which word, and what it carries.
struct Line {
    std::string word;
    RecordedValue value;
    RecordedState state;
    Message msg;
    SavedFile file;
    int64_t a = 0, b = 0;  // recording: version; ret: result, calls; screen: size; end: status
    uint64_t digest = 0;
};

// Reads the four tokens from `at` without a bounds check; callers must have checked the token
// count first.
bool ParseFrame(const std::vector<ScriptToken>& t, size_t at, Frame& f) {
    return ParseWhole(t[at], f.x) && ParseWhole(t[at + 1], f.y) && ParseWhole(t[at + 2], f.width) &&
           ParseWhole(t[at + 3], f.height);
}

// Expects a fresh RecordedValue, because displays and listing entries are appended to whatever it
// holds. After a failure it may be partly filled.
bool ParseValue(const std::vector<ScriptToken>& t, RecordedValue& v, std::string& error) {
    // t[0] is "value", t[1] the kind.
    if (t.size() < 2 || t[1].quoted) {
        error = "value needs a kind";
        return false;
    }
    int kind = -1;
    for (int k = 0; k < int(std::size(kValueNames)); ++k)
        if (t[1].text == kValueNames[k]) kind = k;
    if (kind < 0) {
        error = "unknown value \"" + t[1].text + "\"";
        return false;
    }
    v.kind = ValueKind(kind);
    // n counts the fields after the kind. Each case tests n before it indexes t, and the
    // short-circuiting || is what keeps those accesses in range.
    size_t n = t.size() - 2;
    auto bad = [&](const char* usage) {
        error = std::string("bad value line (value ") + usage + ")";
        return false;
    };
    switch (v.kind) {
    case ValueKind::Clock:
        if (n != 1 || !ParseWhole(t[2], v.clock)) return bad("clock NANOSECONDS");
        return true;
    case ValueKind::Date: {
        LocalDateTime& d = v.date;
        if (n != 7 || !ParseWhole(t[2], d.year) || !ParseWhole(t[3], d.month) || !ParseWhole(t[4], d.day) ||
            !ParseWhole(t[5], d.hour) || !ParseWhole(t[6], d.minute) || !ParseWhole(t[7], d.second) ||
            !ParseWhole(t[8], d.weekday))
            return bad("date YEAR MONTH DAY HOUR MINUTE SECOND WEEKDAY");
        return true;
    }
    case ValueKind::Clipboard:
        if (n != 1 || !t[2].quoted) return bad("clipboard \"TEXT\"");
        v.text = t[2].text;
        return true;
    case ValueKind::Displays: {
        size_t count = 0;
        // Nine fields per display: four bounds, four visible, one scale. Two displays need n = 1 +
        // 18 = 19; the second starts at token 12, with its visible frame at 16 and its scale at
        // 20.
        if (n < 1 || !ParseWhole(t[2], count) || n != 1 + 9 * count) return bad("displays COUNT [X Y W H VX VY VW VH SCALE]...");
        for (size_t k = 0; k < count; ++k) {
            DisplayInfo d;
            size_t at = 3 + 9 * k;
            if (!ParseFrame(t, at, d.bounds) || !ParseFrame(t, at + 4, d.visible) || !ParseWhole(t[at + 8], d.scale))
                return bad("displays COUNT [X Y W H VX VY VW VH SCALE]...");
            v.displays.push_back(d);
        }
        return true;
    }
    case ValueKind::Window:
    case ValueKind::View:
        if (n != 4 || !ParseFrame(t, 2, v.frame)) return bad("window|view X Y WIDTH HEIGHT");
        return true;
    case ValueKind::FullScreen:
        if (n != 1 || !ParseOnOff(t[2], v.on)) return bad("fullscreen on|off");
        return true;
        return true;
    case ValueKind::FileTime:
        if (n != 2 || !t[2].quoted || !ParseWhole(t[3], v.seconds)) return bad("filetime \"NAME\" SECONDS");
        v.text = t[2].text;
        return true;
    case ValueKind::Listing:
        // After the pattern, entries come in threes, so n - 1 must divide by 3. A pattern alone is
        // valid and gives an empty listing.
        if (n < 1 || !t[2].quoted || (n - 1) % 3 != 0) return bad("listing \"PATTERN\" [SOURCE ATTRIBUTE \"NAME\"]...");
        v.text = t[2].text;
        for (size_t at = 3; at < t.size(); at += 3) {
            ListingEntry e;
            if (!ParseWhole(t[at], e.source) || !ParseWhole(t[at + 1], e.attribute) || !t[at + 2].quoted)
                return bad("listing \"PATTERN\" [SOURCE ATTRIBUTE \"NAME\"]...");
            e.name = t[at + 2].text;
            v.listing.push_back(e);
        }
        return true;
    }
    return false;
}

bool ParseLine(const std::vector<ScriptToken>& t, Line& out, std::string& error) {
    // `t` starts at the word, with the time already removed, and must hold at least one token.
    out.word = t[0].text;
    size_t n = t.size() - 1;
    if (out.word == "recording") {
        // The comma expression sets `error` and then yields false as the return value; the other
        // failures below use the same form.
        if (n != 1 || !ParseWhole(t[1], out.a)) return error = "bad recording line (recording VERSION)", false;
        if (out.a != kFormatVersion) return error = "recording version " + t[1].text + " is not known here", false;
        return true;
    }
    if (out.word == "savefile") {
        if (n != 2 || !t[1].quoted || t[2].quoted || !ParseHex(t[2].text, out.file.bytes))
            return error = "bad savefile line (savefile \"NAME\" HEXBYTES)", false;
        out.file.name = t[1].text;
        // Checked while parsing, so a recording with a save name that climbs out of its folder is
        // rejected as a whole before its files are used.
        if (!IsSafeSaveName(out.file.name)) return error = "save-file name \"" + out.file.name + "\" leaves the save folder", false;
        return true;
    }
    if (out.word == "state") {
        RecordedState& s = out.state;
        // Four fixed fields, then four per waiting message: with two messages n is 12, and they
        // start at tokens 5 and 9.
        if (n < 4 || (n - 4) % 4 != 0 || !ParseWhole(t[1], s.inputBits) || !ParseWhole(t[2], s.viewWidth) ||
            !ParseWhole(t[3], s.viewHeight) || !ParseOnOff(t[4], s.fullScreen))
            return error = "bad state line (state BITS VIEWW VIEWH on|off [CODE P1 P2 P3]...)", false;
        // At most kQueueSlots - 1 waiting messages are accepted; a count equal to kQueueSlots
        // already fails.
        if ((n - 4) / 4 >= kQueueSlots) return error = "state line with more messages than the queue holds", false;
        for (size_t at = 5; at < t.size(); at += 4) {
            Message m;
            if (!ParseWhole(t[at], m.code) || !ParseWhole(t[at + 1], m.p1) || !ParseWhole(t[at + 2], m.p2) ||
                !ParseWhole(t[at + 3], m.p3))
                return error = "bad state line (state BITS VIEWW VIEWH on|off [CODE P1 P2 P3]...)", false;
            s.queue.push_back(m);
        }
        return true;
    }
    if (out.word == "msg") {
        Message& m = out.msg;
        if (n != 4 || !ParseWhole(t[1], m.code) || !ParseWhole(t[2], m.p1) || !ParseWhole(t[3], m.p2) || !ParseWhole(t[4], m.p3))
            return error = "bad msg line (msg CODE P1 P2 P3)", false;
        return true;
    }
    if (out.word == "value") return ParseValue(t, out.value, error);
    if (out.word == "ret") {
        // The result range covers a byte read either as signed or as unsigned. The call count must
        // not be negative because ParseRecording casts it to uint64_t.
        if (n != 2 || !ParseWhole(t[1], out.a) || !ParseWhole(t[2], out.b) || out.a < -128 || out.a > 255 || out.b < 0)
            return error = "bad ret line (ret RESULT CALLS)", false;
        return true;
    }
    if (out.word == "screen") {
        // Exactly 16 hex digits, leading zeros included. Comparing the end pointer is enough: a
        // wrong character stops the parse early, and 16 digits cannot overflow 64 bits.
        if (n != 3 || !ParseWhole(t[1], out.a) || !ParseWhole(t[2], out.b) || t[3].quoted || t[3].text.size() != 16 ||
            std::from_chars(t[3].text.data(), t[3].text.data() + 16, out.digest, 16).ptr != t[3].text.data() + 16)
            return error = "bad screen line (screen WIDTH HEIGHT DIGEST)", false;
        return true;
    }
    if (out.word == "end") {
        if (n != 1 || !ParseWhole(t[1], out.a) || out.a < 0 || out.a > 255) return error = "bad end line (end STATUS)", false;
        return true;
    }
    return error = "unknown recording line \"" + out.word + "\"", false;
}

void AppendFrame(std::string& s, const Frame& f) {
    s += " " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.width) + " " +
         std::to_string(f.height);
}

}  // namespace

const char* ValueKindName(ValueKind kind) { return kValueNames[int(kind)]; }

bool RecordedState::operator==(const RecordedState& o) const {
    // The queue sizes are compared here so that the loop below can index both queues by the same
    // i.
    if (inputBits != o.inputBits || viewWidth != o.viewWidth || viewHeight != o.viewHeight || fullScreen != o.fullScreen ||
        queue.size() != o.queue.size())
        return false;
    for (size_t i = 0; i < queue.size(); ++i) {
        const Message &a = queue[i], &b = o.queue[i];
        if (a.code != b.code || a.p1 != b.p1 || a.p2 != b.p2 || a.p3 != b.p3) return false;
    }
    return true;
}

// Must list the same words as ParseLine's branches. ParseRecording skips a line whose word is
// missing here as an input event, without an error.
bool IsRecordingWord(const std::string& word) {
    for (const char* w : {"recording", "savefile", "state", "msg", "value", "ret", "screen", "end"})
        if (word == w) return true;
    return false;
}

// Checks one line's own form, without its time token. Rules between lines, such as a ret needing
// its msg, are left to ParseRecording.
bool CheckRecordingLine(const std::vector<ScriptToken>& tokens, std::string& error) {
    Line line;
    return ParseLine(tokens, line, error);
}

bool IsSafeSaveName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The test is <= so that a trailing slash is caught: for "a/" start becomes 2, equal to the
    // size, and the empty part is refused. "a//b" and "a/../b" fail on their middle part.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

bool ParseRecording(const std::string& text, const std::string& fileName, Recording& out, std::string& error) {
    // Clears what an earlier parse left in `out`. On failure it keeps the lines read before the
    // bad one, so callers must go by the return value.
    out = Recording{};
    std::istringstream in(text);
    std::string lineText;
    int lineNo = 0;
    uint64_t lastTime = 0;
    bool versioned = false;
    // Carried from line to line: a message without a state line of its own takes the latest one,
    // or the default state if none has come yet.
    RecordedState state;
    while (std::getline(in, lineText)) {
        ++lineNo;
        auto fail = [&](const std::string& what) {
            error = fileName + ":" + std::to_string(lineNo) + ": " + what;
            return false;
        };
        std::vector<ScriptToken> tokens;
        std::string e;
        if (!SplitScriptLine(lineText, tokens, e)) return fail(e);
        // Lines without tokens are skipped, but they still count in lineNo, so error positions
        // match the file.
        if (tokens.empty()) continue;
        uint64_t time = 0;
        if (!ParseWhole(tokens[0], time)) return fail("a line starts with its time in milliseconds, not \"" + tokens[0].text + "\"");
        // Equal times are allowed, since a message, its values and its ret can share a
        // millisecond. Input event lines take part in this order too.
        if (time < lastTime) return fail("time " + tokens[0].text + " is earlier than the line before");
        lastTime = time;
        if (tokens.size() < 2) return fail("no event after the time");
        std::vector<ScriptToken> rest(tokens.begin() + 1, tokens.end());
        // Skipped before the version and end checks, so input events may stand before the
        // "recording" line or after the end line.
        if (rest[0].quoted || !IsRecordingWord(rest[0].text)) continue;  // an input event: its messages are recorded
        Line line;
        if (!ParseLine(rest, line, e)) return fail(e);
        if (line.word == "recording") {
            versioned = true;
            continue;
        }
        if (!versioned) return fail("a recording starts with its \"recording\" line");
        if (out.hasEnd) return fail("nothing follows the end line");
        if (line.word == "savefile") {
            out.saveFiles.push_back(std::move(line.file));
        } else if (line.word == "state") {
            state = std::move(line.state);
        } else if (line.word == "msg") {
            RecordedMessage m;
            m.timeMs = time;
            m.line = lineNo;
            m.code = line.msg.code;
            m.p1 = line.msg.p1;
            m.p2 = line.msg.p2;
            m.p3 = line.msg.p3;
            // Copied rather than moved, because the next message may need the same state again.
            m.state = state;
            out.messages.push_back(std::move(m));
        } else if (line.word == "value") {
            (out.messages.empty() ? out.startValues : out.messages.back().values).push_back(std::move(line.value));
        } else if (line.word == "ret") {
            // Each message takes at most one ret; a second one, or one before any message, is an
            // error.
            if (out.messages.empty() || out.messages.back().hasRet) return fail("a ret line follows its msg line");
            out.messages.back().hasRet = true;
            out.messages.back().result = int32_t(line.a);
            out.messages.back().calls = uint64_t(line.b);
        } else if (line.word == "screen") {
            out.hasScreen = true;
            out.screenWidth = uint32_t(line.a);
            out.screenHeight = uint32_t(line.b);
            out.screenDigest = line.digest;
        } else if (line.word == "end") {
            out.hasEnd = true;
            out.endStatus = int(line.a);
            out.endTimeMs = time;
        }
    }
    // Also reached for an empty file. A missing end line is no error: hasEnd stays false and the
    // caller can tell.
    if (!versioned) {
        error = fileName + ": not a recording (no \"recording\" line)";
        return false;
    }
    return true;
}

bool LoadRecording(const std::string& path, Recording& out, std::string& error) {
    // Binary mode keeps the bytes as stored, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the recording";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseRecording(text.str(), path, out, error);
}

// Line breaks must be escaped because ParseRecording reads line by line. A # becomes \x23 and byte
// 7 becomes \x07.
std::string QuoteScriptText(const std::string& text) {
    std::string s = "\"";
    // Taken as unsigned char so that bytes from 0x80 up, such as UTF-8 parts, do not compare as
    // below 0x20; they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"') s += "\\\"";
        else if (c == '\\') s += "\\\\";
        else if (c == '\n') s += "\\n";
        else if (c == '\t') s += "\\t";
        else if (c == '\r') s += "\\r";
        else if (c < 0x20 || c == 0x7F || c == '#') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        } else {
            s += char(c);
        }
    }
    return s + "\"";
}

std::string FormatValue(const RecordedValue& v) {
    std::string s = std::string("value ") + ValueKindName(v.kind);
    switch (v.kind) {
    case ValueKind::Clock: s += " " + std::to_string(v.clock); break;
    case ValueKind::Date: {
        const LocalDateTime& d = v.date;
        for (int x : {d.year, d.month, d.day, d.hour, d.minute, d.second, d.weekday}) s += " " + std::to_string(x);
        break;
    }
    case ValueKind::Clipboard: s += " " + QuoteScriptText(v.text); break;
    case ValueKind::Displays:
        // The count goes first because ParseValue uses it to check the number of fields that
        // follow.
        s += " " + std::to_string(v.displays.size());
        for (const DisplayInfo& d : v.displays) {
            AppendFrame(s, d.bounds);
            AppendFrame(s, d.visible);
            char scale[40];
            // to_chars writes no terminating zero, so the string is built from the range up to
            // r.ptr. The shortest form reads back through from_chars as the same number, whatever
            // the locale.
            auto r = std::to_chars(scale, scale + sizeof scale, d.scale);  // shortest exact form
            s += " " + std::string(scale, r.ptr);
        }
        break;
    case ValueKind::Window:
    case ValueKind::View: AppendFrame(s, v.frame); break;
    case ValueKind::FullScreen: s += v.on ? " on" : " off"; break;
        break;
    case ValueKind::FileTime: s += " " + QuoteScriptText(v.text) + " " + std::to_string(v.seconds); break;
    case ValueKind::Listing:
        s += " " + QuoteScriptText(v.text);
        for (const ListingEntry& e : v.listing)
            s += " " + std::to_string(e.source) + " " + std::to_string(e.attribute) + " " + QuoteScriptText(e.name);
        break;
    }
    return s;
}

std::string FormatState(const RecordedState& st) {
    std::string s = "state " + std::to_string(st.inputBits) + " " + std::to_string(st.viewWidth) + " " +
                    std::to_string(st.viewHeight) + (st.fullScreen ? " on" : " off");
    // An empty queue adds nothing, leaving the four fixed fields that ParseLine accepts as n = 4.
    for (const Message& m : st.queue)
        s += " " + std::to_string(m.code) + " " + std::to_string(m.p1) + " " + std::to_string(m.p2) + " " + std::to_string(m.p3);
    return s;
}

}  // namespace velm
