// Record and replay: the recorder and its platform wrapper, the replayer and its platform, and
// the command-line glue (host/record_replay.h).
#include "host/record_replay.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/headless/event_script.h"
#include "host/host.h"
#include "msg/delivery.h"
#include "vm/control_block.h"

namespace velm {

namespace fs = std::filesystem;

namespace {

// The result is one signed byte of the program's memory, so a stored 0xFF reads as -1. The
// recorder writes it and the replayer compares it through this same function, which keeps both on
// the same narrowing.
int32_t HandlerResult(const Host& host) { return int32_t(int8_t(host.vm.base[cb::kResult])); }

std::string MessageText(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    return std::to_string(code) + " (" + std::to_string(p1) + " " + std::to_string(p2) + " " + std::to_string(p3) + ")";
}

// Two upper-case digits per byte, no separator; empty input gives an empty string. The loop
// variable is unsigned because a negative char would index in front of `digits`: 0xE9 must give
// "E9".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

}  // namespace

// The queue is copied oldest first by walking the ring from head to tail. With head on the last
// slot and tail at 1, it yields the last slot and then slot 0; head equal to tail yields nothing.
RecordedState CaptureRecordedState(const Host& host) {
    RecordedState s;
    s.inputBits = host.input.bits;
    s.viewWidth = host.shell.viewWidth;
    s.viewHeight = host.shell.viewHeight;
    s.fullScreen = host.shell.isFullScreen;
    for (uint32_t i = host.msg.head; i != host.msg.tail; i = (i + 1) % kQueueSlots) s.queue.push_back(host.msg.queue[i]);
    return s;
}

// The queue is laid out again from slot 0, so its order matches the recorded one though head and
// tail may not.
void RestoreRecordedState(Host& host, const RecordedState& s) {
    host.input.bits = s.inputBits;
    host.shell.viewWidth = s.viewWidth;
    host.shell.viewHeight = s.viewHeight;
    host.shell.isFullScreen = s.fullScreen;
    // One slot stays unused: tail must remain a valid index, and a tail that wrapped round onto
    // head would read as an empty queue.
    size_t n = std::min<size_t>(s.queue.size(), kQueueSlots - 1);
    for (size_t i = 0; i < n; ++i) host.msg.queue[i] = s.queue[i];
    host.msg.head = 0;
    host.msg.tail = uint32_t(n);
}

// Each byte is XORed in and then multiplied through, so the order of the bytes counts. A missing
// bitmap gives 0. The size is not mixed in, which is why it is recorded and compared beside the
// digest.
uint64_t ScreenDigest(const Host& host) {
    const HostBitmap& screen = host.gfx.screen;
    if (!screen.pixels) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t y = 0; y < screen.info.height; ++y) {
        const uint8_t* row = screen.pixels.get() + size_t(y) * screen.info.pitch;
        // Stops after width * 4 bytes: whatever the pitch adds at the end of a row is not picture
        // and must not change the digest.
        for (size_t x = 0; x < size_t(screen.info.width) * 4; ++x) h = (h ^ row[x]) * 0x100000001B3ull;
    }
    return h;
}

// ---- Recorder ----

Recorder::Recorder(FILE* out, Platform& clock) : out_(out), clock_(clock), startNanos_(clock.MonotonicNanos()) {
    // Written before AddScriptLine can have been called, so the header stays the first line even
    // when the script has input at time 0.
    Line("recording 1");
}

// The observer already installed is kept in `next_`, and each callback is passed on to it;
// dropping a forward would silence it. `host.outside` has no such chain: the recorder takes its
// place.
void Recorder::Attach(Host& host) {
    host_ = &host;
    next_ = host.callObserver;
    host.callObserver = this;
    host.outside = this;
}

// A replay can only answer what is asked at the same points, so values read between deliveries,
// such as the run loop's clock, are left out. Before Attach nothing is watched.
// Replayer::Answering must keep the same condition.
bool Recorder::Watching() const { return host_ && (host_->msg.inGX || !host_->launch.hostReady); }

// Whole milliseconds, rounded down: 2,999,999 ns after the start is 2. A clock not past the start
// gives 0 instead of wrapping round.
uint64_t Recorder::NowMs() {
    uint64_t now = clock_.MonotonicNanos();
    return now > startNanos_ ? (now - startNanos_) / 1000000u : 0;
}

// The time is read once and used for both steps, so script lines due by then come out in front of
// this one and the file stays in time order.
void Recorder::Line(const std::string& text) {
    uint64_t now = NowMs();
    ScriptLinesUpTo(now);
    std::fprintf(out_, "%llu %s\n", (unsigned long long)now, text.c_str());
}

void Recorder::AddScriptLine(uint64_t timeMs, std::string line) { scriptLines_.emplace_back(timeMs, std::move(line)); }

// Expects the lines in time order, since it stops at the first later one. A line due exactly at
// `timeMs` is written. The index only moves forward, so no line is written twice, and input timed
// after the last recorded line is left out.
void Recorder::ScriptLinesUpTo(uint64_t timeMs) {
    for (; nextScriptLine_ < scriptLines_.size() && scriptLines_[nextScriptLine_].first <= timeMs; ++nextScriptLine_)
        std::fprintf(out_, "%s\n", scriptLines_[nextScriptLine_].second.c_str());
}

void Recorder::Value(const RecordedValue& value) { Line(FormatValue(value)); }

// Runs when the next message begins or the run finishes, not when the handler returns. The result
// byte and `calls_` must therefore still be those of the open message.
void Recorder::CloseMessage() {
    if (!messageOpen_) return;
    messageOpen_ = false;
    Line("ret " + std::to_string(HandlerResult(*host_)) + " " + std::to_string(calls_));
}

// The save folder's files as the game finds them at its first message (nothing of the
// program has run yet): every regular file below it, by its path inside the folder.
void Recorder::SaveFolderFiles() {
    // Set before the early returns, so a missing or empty folder is not looked at again on each
    // later message.
    savedFiles_ = true;
    std::string folder = host_->folders.saveFolder;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // Relative, with forward slashes, so that a replay can put the file below a different
        // folder.
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    // Directory iteration has no defined order; sorting gives the same folder the same lines each
    // time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(fs::path(folder) / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened leaves the stream failed without reaching its end. It is
        // named on stderr and skipped, and the rest are still recorded.
        if (!in && !in.eof()) {
            std::fprintf(stderr, "velm: the recording leaves out the save file %s: it cannot be read\n", name.c_str());
            continue;
        }
        Line("savefile " + QuoteScriptText(name) + " " + Hex(bytes));
    }
}

// The last message has no successor to close it, so its "ret" line is written here, ahead of the
// screen and end lines. Without a host only the end line is written.
bool Recorder::Finish(int status) {
    if (host_) {
        CloseMessage();
        const HostBitmap& screen = host_->gfx.screen;
        if (screen.pixels) {
            char digest[20];
            std::snprintf(digest, sizeof digest, "%016llX", (unsigned long long)ScreenDigest(*host_));
            Line("screen " + std::to_string(screen.info.width) + " " + std::to_string(screen.info.height) + " " + digest);
        }
    }
    Line("end " + std::to_string(status));
    // The stream's error flag stays set once a write has failed, so this one check also covers the
    // earlier lines, whose fprintf results are not looked at.
    return std::fflush(out_) == 0 && !std::ferror(out_);
}

void Recorder::BeforeInstruction(Host& host, uint32_t pc) {
    if (next_) next_->BeforeInstruction(host, pc);
}
void Recorder::RunEnded(Host& host) {
    if (next_) next_->RunEnded(host);
}
void Recorder::BeforeSys(Host& host) {
    // Counted on entry, so a call that never gets to AfterSys is counted too. The replayer counts
    // at the same point, and the two totals must agree.
    ++calls_;
    if (next_) next_->BeforeSys(host);
}
void Recorder::AfterSys(Host& host) {
    if (next_) next_->AfterSys(host);
}

void Recorder::BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    // Comes first because the result byte and call count still belong to the previous message;
    // `calls_` is reset further down.
    CloseMessage();
    if (!savedFiles_) SaveFolderFiles();
    RecordedState now = CaptureRecordedState(host);
    // The state is written only when it differs from the last one written, and the first time
    // regardless. It is taken before the handler runs, which is also when the replayer restores
    // it.
    if (!haveState_ || !(now == state_)) {
        state_ = std::move(now);
        haveState_ = true;
        Line(FormatState(state_));
    }
    Line("msg " + std::to_string(code) + " " + std::to_string(p1) + " " + std::to_string(p2) + " " + std::to_string(p3));
    messageOpen_ = true;
    calls_ = 0;
    if (next_) next_->BeforeMessage(host, code, p1, p2, p3);
}

// The list is only read here, so the program gets the live listing. The pattern is kept so that a
// replay can check that the same listing was asked for.
void Recorder::Listing(Host&, const char* pattern, FindList& list) {
    RecordedValue v;
    v.kind = ValueKind::Listing;
    v.text = pattern;
    v.listing = list.entries;
    Value(v);
}

void Recorder::FileTime(Host&, const char* name, uint32_t& modTime) {
    RecordedValue v;
    v.kind = ValueKind::FileTime;
    v.text = name;
    v.seconds = modTime;
    Value(v);
}

// ---- RecordingPlatform ----

namespace {

// Passes a value the inner platform gave back through, recording it as a value of the given kind
// while the recorder watches (inside a delivery, or before the host is ready).
template <class T>
T Watched(Recorder& rec, ValueKind kind, T RecordedValue::*field, T value) {
    // The inner platform has already been asked when this runs, since its answer is an argument;
    // watching decides only whether it is recorded. The member pointer picks the field of
    // RecordedValue that suits the kind.
    if (rec.Watching()) {
        RecordedValue v;
        v.kind = kind;
        v.*field = value;
        rec.Value(v);
    }
    return value;
}

}  // namespace

// Each read within a delivery becomes a value of its own, so a handler that polls the clock five
// times records five, and its replay must ask five times.
uint64_t RecordingPlatform::MonotonicNanos() {
    return Watched(rec_, ValueKind::Clock, &RecordedValue::clock, inner_.MonotonicNanos());
}

LocalDateTime RecordingPlatform::LocalTime() {
    return Watched(rec_, ValueKind::Date, &RecordedValue::date, inner_.LocalTime());
}

std::string RecordingPlatform::GetClipboardText() {
    return Watched(rec_, ValueKind::Clipboard, &RecordedValue::text, inner_.GetClipboardText());
}

std::vector<DisplayInfo> RecordingPlatform::Displays() {
    return Watched(rec_, ValueKind::Displays, &RecordedValue::displays, inner_.Displays());
}

Frame RecordingPlatform::GetWindowFrame() {
    return Watched(rec_, ValueKind::Window, &RecordedValue::frame, inner_.GetWindowFrame());
}

// Shares the `frame` field with the window's frame; only the kind tells the two apart.
Frame RecordingPlatform::GetViewFrame() {
    return Watched(rec_, ValueKind::View, &RecordedValue::frame, inner_.GetViewFrame());
}

bool RecordingPlatform::IsFullScreen() {
    return Watched(rec_, ValueKind::FullScreen, &RecordedValue::on, inner_.IsFullScreen());
}

// ---- Replayer ----

void Replayer::Attach(Host& host) {
    host_ = &host;
    next_ = host.callObserver;
    host.callObserver = this;
    host.outside = this;
}

// Once the replay has diverged the recorded values no longer fit, so the platform falls back to
// its own while the run winds down.
bool Replayer::Answering() const { return host_ && !diverged() && (host_->msg.inGX || !host_->launch.hostReady); }

std::string Replayer::Where() const {
    if (current_ < 0) return "start-up";
    const RecordedMessage& m = rec_.messages[size_t(current_)];
    return "message " + std::to_string(current_ + 1) + " (code " + std::to_string(m.code) + " at " + std::to_string(m.timeMs) +
           " ms, line " + std::to_string(m.line) + ")";
}

// Keeps the first reason only, as later mismatches tend to follow from it. This requests the exit
// but does not stop the caller, which must return or test diverged() itself.
void Replayer::Diverge(const std::string& why) {
    if (diverged()) return;
    divergence_ = "replay diverges at " + Where() + ": " + why;
    std::fprintf(stderr, "velm: %s\n", divergence_.c_str());
    if (host_) RequestExit(*host_, kExitDiverged);
}

// Values are handed out strictly in recorded order. With a clock then a date recorded, a first
// clock request gets its value and a second one diverges at the date. The cursor moves only on a
// match, and the pointer leads into the recording itself.
const RecordedValue* Replayer::Next(ValueKind kind) {
    if (diverged()) return nullptr;
    const std::vector<RecordedValue>& values = current_ < 0 ? rec_.startValues : rec_.messages[size_t(current_)].values;
    if (nextValue_ >= values.size()) {
        Diverge(std::string("the program asks for the ") + ValueKindName(kind) + ", where the recording has no further value");
        return nullptr;
    }
    const RecordedValue& v = values[nextValue_];
    if (v.kind != kind) {
        Diverge(std::string("the program asks for the ") + ValueKindName(kind) + " where the recording has the " +
                ValueKindName(v.kind));
        return nullptr;
    }
    ++nextValue_;
    return &v;
}

void Replayer::CloseMessage() {
    // `closed_` lets BeforeMessage, DeliverAll and others call this repeatedly while the message
    // is checked once.
    if (closed_ || diverged()) return;
    closed_ = true;
    const RecordedMessage& m = rec_.messages[size_t(current_)];
    // Checked before the result, because a value the handler never asked for is usually the
    // earlier sign that it took another path.
    if (nextValue_ < m.values.size()) {
        Diverge(std::string("the handler did not ask for the ") + ValueKindName(m.values[nextValue_].kind) +
                " the recording has next");
        return;
    }
    // A recording that broke off inside this handler has no result or call count to compare.
    if (!m.hasRet) return;
    if (HandlerResult(*host_) != m.result)
        Diverge("the handler returned " + std::to_string(HandlerResult(*host_)) + " where the recording has " + std::to_string(m.result));
    else if (calls_ != m.calls)
        Diverge("the handler made " + std::to_string(calls_) + " system calls where the recording has " + std::to_string(m.calls));
}

void Replayer::BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    if (!diverged()) {
        // Start-up values the program never asked for are a divergence before its first message.
        if (current_ < 0 && nextValue_ < rec_.startValues.size())
            Diverge(std::string("start-up did not ask for the ") + ValueKindName(rec_.startValues[nextValue_].kind) +
                    " the recording has next");
        CloseMessage();
    }
    // Tested again because either check above may just have diverged; the new message is then not
    // matched at all.
    if (!diverged()) {
        size_t k = size_t(current_ + 1);
        if (k >= rec_.messages.size()) {
            Diverge("message " + MessageText(code, p1, p2, p3) + " is delivered after the recording's last");
        } else {
            const RecordedMessage& m = rec_.messages[k];
            if (m.code != code || m.p1 != p1 || m.p2 != p2 || m.p3 != p3) {
                Diverge("message " + MessageText(code, p1, p2, p3) + " is delivered where the recording has message " +
                        std::to_string(k + 1) + ", " + MessageText(m.code, m.p1, m.p2, m.p3));
            } else {
                // Advances only when code and all three parameters match. DeliverAll relies on
                // this: an unchanged `current_` tells it that the message was not taken.
                current_ = long(k);
                nextValue_ = 0;
                calls_ = 0;
                closed_ = false;
                // Gives the handler the recorded buttons, view size and waiting messages. The
                // queue is there for the program to see; DeliverAll takes its messages from the
                // recording.
                RestoreRecordedState(host, m.state);
            }
        }
    }
    if (next_) next_->BeforeMessage(host, code, p1, p2, p3);
}

void Replayer::Listing(Host&, const char* pattern, FindList& list) {
    const RecordedValue* v = Next(ValueKind::Listing);
    if (!v) return;
    if (v->text != pattern) {
        Diverge("the program lists " + QuoteScriptText(pattern) + " where the recording lists " + QuoteScriptText(v->text));
        return;
    }
    list.entries = v->listing;
    // The old cursor belonged to the live listing, so reading starts again at the first recorded
    // entry.
    list.cursor = 0;
}

void Replayer::FileTime(Host&, const char* name, uint32_t& modTime) {
    const RecordedValue* v = Next(ValueKind::FileTime);
    if (!v) return;
    if (v->text != name) {
        Diverge("the program asks for the time of " + QuoteScriptText(name) + " where the recording has the time of " +
                QuoteScriptText(v->text));
        return;
    }
    modTime = v->seconds;
}

void Replayer::BeforeInstruction(Host& host, uint32_t pc) {
    if (next_) next_->BeforeInstruction(host, pc);
}
void Replayer::RunEnded(Host& host) {
    if (next_) next_->RunEnded(host);
}
void Replayer::BeforeSys(Host& host) {
    ++calls_;
    if (next_) next_->BeforeSys(host);
}
void Replayer::AfterSys(Host& host) {
    if (next_) next_->AfterSys(host);
}

void Replayer::DeliverAll(Host& host, HeadlessPlatform& clock) {
    while (!host.exitRequested && size_t(current_ + 1) < rec_.messages.size()) {
        const RecordedMessage& m = rec_.messages[size_t(current_ + 1)];
        // Moves the clock to the message's time but never back: 1500 ms becomes 1,500,000,000 ns
        // unless the clock is already past it. The qualified call reads the headless clock
        // directly, where the override could use up a recorded value.
        clock.SetNanos(std::max(clock.HeadlessPlatform::MonotonicNanos(), m.timeMs * 1000000u));
        long before = current_;
        GXmsg(host, m.code, m.p1, m.p2, m.p3);
        // GXmsg may return without delivering. Without this test the loop would offer the same
        // message for ever.
        if (!host.exitRequested && current_ == before)
            Diverge("the host does not deliver message " + std::to_string(before + 2) + " (its quit sequence has begun)");
    }
    if (diverged()) return;
    if (size_t(current_ + 1) < rec_.messages.size()) {
        Diverge("the run ended (status " + std::to_string(host.exitStatus) + ") where the recording goes on to message " +
                std::to_string(current_ + 2));
        return;
    }
    if (current_ < 0 && nextValue_ < rec_.startValues.size())
        Diverge(std::string("start-up did not ask for the ") + ValueKindName(rec_.startValues[nextValue_].kind) +
                " the recording has next");
    // No further message will close the last one, so its result is checked here, before the end
    // status is compared.
    CloseMessage();
    if (diverged()) return;
    if (host.exitRequested && rec_.hasEnd && host.exitStatus != rec_.endStatus) {
        Diverge("the run ended with status " + std::to_string(host.exitStatus) + " where the recording ends with " +
                std::to_string(rec_.endStatus));
        return;
    }
    // Every message is delivered: the run ends as the recorded one did (a close button, a time
    // limit or the program's own end).
    RequestExit(host, rec_.hasEnd ? rec_.endStatus : kExitOk);
}

int Replayer::Finish(int status) {
    // Repeats DeliverAll's test for a run that ended without getting there, for example during
    // start-up.
    if (!diverged() && size_t(current_ + 1) < rec_.messages.size())
        Diverge("the run ended (status " + std::to_string(status) + ") where the recording goes on to message " +
                std::to_string(current_ + 2));
    if (!diverged() && rec_.hasScreen && host_) {
        const HostBitmap& screen = host_->gfx.screen;
        // Size is compared apart from the digest, which covers bytes alone: an all-black 2 by 4
        // bitmap has the same digest as a 4 by 2 one.
        if (!screen.pixels || screen.info.width != rec_.screenWidth || screen.info.height != rec_.screenHeight ||
            ScreenDigest(*host_) != rec_.screenDigest)
            Diverge("the final screen is not the recorded one");
    }
    return diverged() ? kExitDiverged : status;
}

// ---- ReplayPlatform ----

uint64_t ReplayPlatform::MonotonicNanos() {
    // When Next finds a mismatch it returns null and the headless value is used, so the caller
    // still gets an answer. The overrides below work the same way.
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::Clock)) return v->clock;
    return HeadlessPlatform::MonotonicNanos();
}

LocalDateTime ReplayPlatform::LocalTime() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::Date)) return v->date;
    return HeadlessPlatform::LocalTime();
}

std::string ReplayPlatform::GetClipboardText() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::Clipboard)) return v->text;
    return HeadlessPlatform::GetClipboardText();
}

std::vector<DisplayInfo> ReplayPlatform::Displays() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::Displays)) return v->displays;
    return HeadlessPlatform::Displays();
}

Frame ReplayPlatform::GetWindowFrame() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::Window)) return v->frame;
    return HeadlessPlatform::GetWindowFrame();
}

Frame ReplayPlatform::GetViewFrame() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::View)) return v->frame;
    return HeadlessPlatform::GetViewFrame();
}

bool ReplayPlatform::IsFullScreen() {
    if (rep_.Answering())
        if (const RecordedValue* v = rep_.Next(ValueKind::FullScreen)) return v->on;
    return HeadlessPlatform::IsFullScreen();
}

void ReplayPlatform::PumpEvents(Host& host, uint64_t deadlineNanos) {
    // The whole recording is played within this one wait; the deadline matters only if no exit was
    // requested by the end of it.
    rep_.DeliverAll(host, *this);
    if (!host.exitRequested) SetNanos(std::max(HeadlessPlatform::MonotonicNanos(), deadlineNanos));
}

// ---- Command line ----

bool ParseReplayOption(int argc, char** argv, int& i, ReplayOptions& options, std::string& error) {
    std::string arg = argv[i];
    if (arg != "--record" && arg != "--replay") return false;
    // An empty name is refused like a missing one. The result is still true, since it means that
    // the argument was recognised; the caller has to look at `error` as well.
    if (i + 1 >= argc || !*argv[i + 1]) {
        error = arg + " needs a file name";
        return true;
    }
    (arg == "--record" ? options.recordFile : options.replayFile) = argv[++i];
    return true;
}

ReplaySession::ReplaySession(ReplayOptions options) : o_(std::move(options)) {}

// The file is still open here only if Finish did not close it. Only a save folder made by Prepare
// is removed, never one given by the user.
ReplaySession::~ReplaySession() {
    if (out_) std::fclose(out_);
    if (!tempSaveDir_.empty()) {
        std::error_code ec;
        fs::remove_all(tempSaveDir_, ec);
    }
}

// Must succeed before MakeHeadlessPlatform and Wrap, which choose by the replayer and the open
// file made here. For a replay it may also fill in `options.saveDir`, so the host must read the
// options afterwards.
bool ReplaySession::Prepare(HostOptions& options, std::string& error) {
    if (!o_.recordFile.empty() && replaying()) {
        error = "--record and --replay cannot be given together";
        return false;
    }
    if (!o_.recordFile.empty()) {
        out_ = std::fopen(o_.recordFile.c_str(), "wb");
        if (!out_) {
            error = "cannot write the recording " + o_.recordFile + ": " + std::strerror(errno);
            return false;
        }
        // The input lines of a headless run's script go into the recording at their times (in
        // the script's order, which is time order); a bad script is reported when it is loaded.
        if (!options.eventsFile.empty()) {
            std::ifstream in(options.eventsFile, std::ios::binary);
            std::string line;
            uint64_t time = 0;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::vector<ScriptToken> tokens;
                std::string ignored;
                // Keeps lines that start with an unquoted time and word. When the script is itself
                // a recording, its recorded lines are dropped, as this run writes its own.
                if (!SplitScriptLine(line, tokens, ignored) || tokens.size() < 2 || tokens[0].quoted || tokens[1].quoted ||
                    IsRecordingWord(tokens[1].text))
                    continue;
                auto r = std::from_chars(tokens[0].text.data(), tokens[0].text.data() + tokens[0].text.size(), time);
                // The whole token must be a number: "12x" parses as 12 but stops before the end,
                // so the line is skipped.
                if (r.ec != std::errc() || r.ptr != tokens[0].text.data() + tokens[0].text.size()) continue;
                scriptLines_.emplace_back(time, line);
            }
        }
        return true;
    }
    if (!replaying()) return true;
    if (!options.eventsFile.empty()) {
        error = "--replay plays its recording's messages; it takes no --events";
        return false;
    }
    Recording rec;
    if (!LoadRecording(o_.replayFile, rec, error)) return false;
    std::error_code ec;
    std::string folder = options.saveDir;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velm-replay-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            error = "cannot make a save folder for the replay: " + std::string(std::strerror(errno));
            return false;
        }
        // Noted before any file is written, so the destructor also clears the folder when a later
        // step fails.
        folder = tempSaveDir_ = buf.data();
        options.saveDir = folder;
    } else if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
        // The recorded files would overwrite what is there: a player's saves are never replaced.
        error = "--replay needs an empty --save-dir (" + folder + " holds files)";
        return false;
    }
    for (const SavedFile& f : rec.saveFiles) {
        fs::path path = fs::path(folder) / f.name;
        // Names may contain subfolders. A failure here is not tested on its own: the file below
        // then cannot be opened and is reported.
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary);
        out.write(f.bytes.data(), std::streamsize(f.bytes.size()));
        if (!out) {
            error = "cannot write the recorded save file " + path.string();
            return false;
        }
    }
    // Moves the recording away, so the save files above have to be written first.
    replayer_ = std::make_unique<Replayer>(std::move(rec));
    return true;
}

std::unique_ptr<HeadlessPlatform> ReplaySession::MakeHeadlessPlatform(const HeadlessOptions& options) {
    // The platform uses the session's replayer, so the session must outlive it.
    if (replayer_) return std::make_unique<ReplayPlatform>(options, *replayer_);
    return std::make_unique<HeadlessPlatform>(options);
}

Platform& ReplaySession::Wrap(Platform& platform) {
    if (!out_) return platform;
    // The recorder gets the bare platform as its clock. Through the wrapper, stamping a line would
    // record a clock value, which would need a line of its own, without end.
    recorder_ = std::make_unique<Recorder>(out_, platform);
    for (auto& line : scriptLines_) recorder_->AddScriptLine(line.first, std::move(line.second));
    recordingPlatform_ = std::make_unique<RecordingPlatform>(platform, *recorder_);
    return *recordingPlatform_;
}

void ReplaySession::Attach(Host& host) {
    if (recorder_) recorder_->Attach(host);
    if (replayer_) replayer_->Attach(host);
}

int ReplaySession::Finish(Host&, int status) {
    if (recorder_) {
        bool ok = recorder_->Finish(status);
        if (std::fclose(out_) != 0) ok = false;
        // Cleared whether or not fclose succeeded, so the destructor does not close the file
        // again. A failed recording is reported but leaves the exit status as it was.
        out_ = nullptr;
        if (!ok) std::fprintf(stderr, "velm: could not write the recording %s\n", o_.recordFile.c_str());
    }
    if (replayer_) return replayer_->Finish(status);
    return status;
}

}  // namespace velm
