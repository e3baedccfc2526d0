// Recordings (velm --record FILE, velm --replay FILE): everything that entered the machine from
// outside during one run, in the line format of the headless event scripts (host/headless/
// event_script.h), extended by the lines below. Every line starts with its time in milliseconds
// since the start; README.md ("Headless event scripts", "Recordings") describes them.
//
//   0 recording 1                      the format's version
//   0 savefile "NAME" HEX              a file of the save folder as it was at the start
//   T state BITS VIEWW VIEWH on|off [CODE P1 P2 P3]...
//                                      what the player's input left for the program to read
//                                      before the next message: InputState, the view size,
//                                      full screen, and the messages waiting in the queue
//   T msg CODE P1 P2 P3                a delivered message
//   T value KIND ...                   an outside value the program read (clock, date,
//                                      clipboard, displays, window, view, fullscreen, listing,
//                                      filetime)
//   T ret RESULT CALLS                 what the message's handler returned, and how many system
//                                      calls it made
//   T screen WIDTH HEIGHT DIGEST       the screen bitmap when the run ended (its size, and a
//                                      64-bit FNV-1a digest of its pixel rows in hexadecimal)
//   T end STATUS                       the run ended with this exit status
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/platform.h"
#include "msg/queue.h"
#include "sys/services_state.h"

namespace velm {

struct ScriptToken;

enum class ValueKind { Clock, Date, Clipboard, Displays, Window, View, FullScreen, Listing, FileTime };
const char* ValueKindName(ValueKind kind);

struct RecordedValue {
    ValueKind kind = ValueKind::Clock;
    uint64_t clock = 0;                 // Clock: the platform's monotonic nanoseconds
    LocalDateTime date;                 // Date
    std::string text;                   // Clipboard; Listing: the pattern; FileTime: the name
    uint32_t seconds = 0;               // FileTime: seconds since 1970 (low 32 bits), 0 for none
    std::vector<DisplayInfo> displays;  // Displays
    Frame frame;                        // Window, View
    bool on = false;                    // FullScreen
    std::vector<ListingEntry> listing;  // Listing: the entries found, in order
};

// What the player's input left for the program between two messages.
struct RecordedState {
    uint32_t inputBits = 0;
    uint32_t viewWidth = 0, viewHeight = 0;
    bool fullScreen = false;
    std::vector<Message> queue;
    bool operator==(const RecordedState& o) const;
};

struct RecordedMessage {
    uint64_t timeMs = 0;
    int line = 0;
    uint32_t code = 0, p1 = 0, p2 = 0, p3 = 0;
    RecordedState state;                // the state in force when it was delivered
    std::vector<RecordedValue> values;  // read while its handler ran, in order
    bool hasRet = false;
    int32_t result = 0;
    uint64_t calls = 0;
};

struct SavedFile {
    std::string name;  // relative to the save folder, '/' between folders
    std::string bytes;
};

struct Recording {
    std::vector<SavedFile> saveFiles;
    std::vector<RecordedValue> startValues;  // read during start-up, before the first message
    std::vector<RecordedMessage> messages;
    bool hasScreen = false;
    uint32_t screenWidth = 0, screenHeight = 0;
    uint64_t screenDigest = 0;
    bool hasEnd = false;
    int endStatus = 0;
    uint64_t endTimeMs = 0;
};

// True for the words of the lines a recording adds to an event script.
bool IsRecordingWord(const std::string& word);

// Checks one recording line's arguments (tokens after the time) the way ParseRecording reads
// them; false with `error`.
bool CheckRecordingLine(const std::vector<ScriptToken>& tokens, std::string& error);

// Reads a recording. Event lines are accepted and skipped (a replay repeats the messages they
// caused). False with `error` naming the file and line for a bad line, a file with no
// "recording" line, or a save-file name that would leave the save folder.
bool ParseRecording(const std::string& text, const std::string& fileName, Recording& out, std::string& error);
bool LoadRecording(const std::string& path, Recording& out, std::string& error);

// The text of each line (without the time), newline-terminated by the caller.
std::string QuoteScriptText(const std::string& text);
std::string FormatValue(const RecordedValue& value);
std::string FormatState(const RecordedState& state);

// A save-file name that stays inside the save folder: relative, no empty, "." or ".." part.
bool IsSafeSaveName(const std::string& name);

}  // namespace velm
