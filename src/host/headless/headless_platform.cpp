// Headless platform: printed alerts and log lines, a virtual clock, a virtual display.
#include "host/headless/headless_platform.h"

#include "host/window.h"

#include <algorithm>
#include <chrono>

namespace velm {

// Stands in for a desktop by changing fields and filling lists. Window methods update the window
// record and append to windowEvents; handlers run later, when PumpWindowEvents drains that queue
// in order. PumpEvents ties the parts together: waiting window events, then scripted input, then
// the clock, then sound. Audio follows nowNanos_ rather than real time, so a source opened with
// OpenAudioOutput is asked for as many frames as virtual time has covered, until CloseAudioOutput
// finishes the file.
HeadlessPlatform::HeadlessPlatform(HeadlessOptions options, FILE* out) : options_(options), out_(out) {}

std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else line += c;
    }
    return line;
}

void HeadlessPlatform::ShowAlert(const std::string& text) {
    // The list keeps the full text with its real newlines, even when echo is off or there is no
    // stream; only the printed copy is flattened.
    alerts.push_back(text);
    if (echo && out_) {
        std::fprintf(out_, "alert: %s\n", OneLine(text).c_str());
        // Flushed at once, so a program reading the stream sees the alert while the run goes on.
        std::fflush(out_);
    }
}

void HeadlessPlatform::SystemLog(const std::string& line) {
    logLines.push_back(line);
    if (echo && out_) {
        std::fprintf(out_, "log: %s\n", OneLine(line).c_str());
        std::fflush(out_);
    }
}

LocalDateTime HeadlessPlatform::LocalTime() {
    // A fixed calendar start, 2000-01-01 00:00:00 (a Saturday), moved on by the virtual clock
    // through days, months and years, keeps runs repeatable.
    using namespace std::chrono;
    constexpr sys_days kStart = year{2000} / January / 1;
    // Fractions of a second are dropped. For example, 90061 seconds is one day and 3661 seconds,
    // giving 2000-01-02 01:01:01 with weekday 0.
    uint64_t secs = nowNanos_ / 1000000000ull;
    sys_days day = kStart + days(int64_t(secs / 86400));
    year_month_day date(day);
    LocalDateTime t;
    t.year = int(date.year());
    t.month = int(unsigned(date.month()));
    t.day = int(unsigned(date.day()));
    t.hour = int(secs / 3600 % 24);
    t.minute = int(secs / 60 % 60);
    t.second = int(secs % 60);
    t.weekday = int(weekday(day).c_encoding());  // 0 = Sunday
    return t;
}

bool HeadlessPlatform::OpenURL(const std::string& url) {
    openedUrls.push_back(url);
    return true;
}

std::vector<DisplayInfo> HeadlessPlatform::Displays() {
    DisplayInfo d;
    d.bounds = {0, 0, options_.displayWidth, options_.displayHeight};
    // No space is held back for a menu or task bar, so the usable area equals the whole display.
    d.visible = d.bounds;
    std::vector<DisplayInfo> list{d};
    for (const Frame& f : moreDisplays_) {
        d.bounds = d.visible = f;
        list.push_back(d);
    }
    return list;
}

void HeadlessPlatform::PumpEvents(Host& host, uint64_t deadlineNanos) {
    PumpWindowEvents(host);  // the virtual window's events come first, as they happened before
    if (feedEvents) feedEvents(host, deadlineNanos);
    // The clock never goes back here: a deadline already passed, perhaps because feedEvents moved
    // time beyond it, leaves it alone.
    if (deadlineNanos > nowNanos_) nowNanos_ = deadlineNanos;
    PullAudio();
}

// ---- The virtual audio output ----

int HeadlessPlatform::OpenAudioOutput(AudioSource& source) {
    // A return of 0 means no output. Only one source can be open at a time, and it is held by
    // plain pointer, so it must outlive the matching CloseAudioOutput.
    if (audioOutPath.empty() || audioSource_) return 0;
    auto file = std::make_unique<WavWriter>();
    std::string error;
    if (!file->Open(audioOutPath, kHeadlessAudioRate, error)) {
        SystemLog("cannot write the audio output " + audioOutPath + ": " + error);
        return 0;
    }
    audioFile_ = std::move(file);
    audioSource_ = &source;
    // Frames are counted from this moment, so time that passed before opening produces no sound.
    audioStartNanos_ = nowNanos_;
    audioFrames_ = 0;
    source.Prepare(kHeadlessAudioRate);
    return kHeadlessAudioRate;
}

void HeadlessPlatform::PullAudio() {
    if (!audioSource_) return;
    // The min gives zero when SetNanos has put the clock before the opening time; a bare unsigned
    // subtraction would wrap to a huge value.
    uint64_t elapsed = nowNanos_ - std::min(nowNanos_, audioStartNanos_);
    // Frames due by now: whole seconds and the rest apart, so the product cannot overflow.
    uint64_t due = elapsed / 1000000000 * kHeadlessAudioRate + elapsed % 1000000000 * kHeadlessAudioRate / 1000000000;
    constexpr uint32_t kChunk = 1024;
    // Two floats per frame.
    float buffer[kChunk * 2];
    // The total due is worked out from the start each time, so rounding does not build up: ten
    // steps of 10 microseconds end at 4 frames, though each alone would round to 0. A backlog of
    // 2500 frames goes out as 1024, 1024 and 452.
    while (audioFrames_ < due) {
        uint32_t n = uint32_t(std::min<uint64_t>(kChunk, due - audioFrames_));
        audioSource_->Pull(buffer, n);
        audioFile_->Write(buffer, n);
        audioFrames_ += n;
    }
}

void HeadlessPlatform::CloseAudioOutput() {
    if (!audioSource_) return;
    // Must run before the source is cleared, since PullAudio does nothing without one and the last
    // frames would be lost.
    PullAudio();
    audioSource_ = nullptr;
    std::string error;
    if (!audioFile_->Finish(error)) SystemLog("cannot write the audio output " + audioOutPath + ": " + error);
    audioFile_.reset();
}

void HeadlessPlatform::InvalidateRect(int32_t, int32_t, int32_t, int32_t) { ++invalidations; }

// ---- The virtual main window ----

bool HeadlessPlatform::CreateMainWindow(const std::string& title, const Frame& content) {
    window.exists = true;
    window.title = title;
    windowTitle = title;
    // The caller gives the content size, the record holds the outer frame: a content height of 600
    // is stored as 628 with the default title bar.
    window.frame = {content.x, content.y, content.width, content.height + window.titleBarHeight};
    window.windowedFrame = window.frame;
    return true;
}

void HeadlessPlatform::SetWindowFrame(const Frame& f) {
    if (!window.exists) return;
    // In full screen the request only replaces the frame to return to; the visible frame stays and
    // no event is queued.
    if (window.fullScreen) {
        window.windowedFrame = f;
        return;
    }
    Frame old = window.frame;
    window.frame = f;
    // An unchanged frame queues nothing. When both size and position change, the size events come
    // before Move.
    if (f.width != old.width || f.height != old.height) {
        windowEvents.push_back(WindowEvent::FrameChange);
        windowEvents.push_back(WindowEvent::Resize);
    }
    if (f.x != old.x || f.y != old.y) windowEvents.push_back(WindowEvent::Move);
}

Frame HeadlessPlatform::GetViewFrame() {
    if (!window.exists) return {};
    if (window.fullScreen) return {0, 0, window.frame.width, window.frame.height};
    // A frame shorter than its title bar gives a view height of 0, not a negative one.
    return {0, 0, window.frame.width, std::max(window.frame.height - window.titleBarHeight, 0)};
}

void HeadlessPlatform::ToggleFullScreen() {
    if (!window.exists) return;
    ++window.fullScreenToggles;
    if (!window.fullScreen) {
        windowEvents.push_back(WindowEvent::WillEnterFullScreen);
        // Saved before the frame is overwritten below, or leaving full screen would have no
        // windowed frame to restore.
        window.windowedFrame = window.frame;
        window.fullScreen = true;
        // Full screen covers the display that holds the window.
        std::vector<DisplayInfo> displays = Displays();
        window.frame = DisplayHolding(displays, window.frame)->bounds;
        windowEvents.push_back(WindowEvent::FrameChange);
        windowEvents.push_back(WindowEvent::Resize);
        windowEvents.push_back(WindowEvent::DidEnterFullScreen);
    } else {
        windowEvents.push_back(WindowEvent::WillExitFullScreen);
        window.fullScreen = false;
        window.frame = window.windowedFrame;
        windowEvents.push_back(WindowEvent::FrameChange);
        windowEvents.push_back(WindowEvent::Resize);
        windowEvents.push_back(WindowEvent::Move);
        windowEvents.push_back(WindowEvent::DidExitFullScreen);
    }
}

void HeadlessPlatform::PumpWindowEvents(Host& host) {
    // A handler may change the window again; the events that causes are handled in turn.
    while (!windowEvents.empty()) {
        WindowEvent e = windowEvents.front();
        // Taken off the queue before its handler runs, so a handler that queues more events or
        // pumps again does not meet this one twice.
        windowEvents.erase(windowEvents.begin());
        switch (e) {
        case WindowEvent::FrameChange: didFrameChangeNotification(host); break;
        case WindowEvent::Resize: didResizeNotification(host); break;
        case WindowEvent::Move: didMoveNotification(host); break;
        case WindowEvent::Miniaturize: didMiniaturizeNotification(host); break;
        case WindowEvent::Deminiaturize: didDeminiaturizeNotification(host); break;
        case WindowEvent::WillEnterFullScreen: willEnterFullScreenNotification(host); break;
        case WindowEvent::DidEnterFullScreen: didEnterFullScreenNotification(host); break;
        case WindowEvent::WillExitFullScreen: willExitFullScreenNotification(host); break;
        case WindowEvent::DidExitFullScreen: didExitFullScreenNotification(host); break;
        case WindowEvent::WillStartLiveResize: willStartLiveResizeNotification(host); break;
        case WindowEvent::DidEndLiveResize: didEndLiveResizeNotification(host); break;
        case WindowEvent::Close: CloseRequested(host); break;
        case WindowEvent::Quit: QuitRequested(host); break;
        }
    }
}

void HeadlessPlatform::PresentRect(const uint8_t*, uint32_t, const Frame& src, const Frame& dst) {
    ++presentCount;
    // The count keeps rising after the list stops at kKeptPresents, so the list holds the earliest
    // calls. Pixels are not stored.
    if (presented.size() < kKeptPresents) presented.push_back({src, dst});
}

}  // namespace velm
