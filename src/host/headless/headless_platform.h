// The headless platform: no window and no audio device. Time is virtual and moves only when
// the run loop advances it; alerts and log lines are printed as "alert: " and "log: " lines on
// standard error (a contract automated game tests rely on) and never block.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_codec.h"
#include "host/platform.h"

namespace velm {

// ---- The virtual main window ----
// What the window operations did, for tests to look at, and the window events they caused,
// waiting for PumpWindowEvents (or the next PumpEvents) to hand them to the window handlers.
enum class WindowEvent {
    FrameChange, Resize, Move, Miniaturize, Deminiaturize, WillEnterFullScreen, DidEnterFullScreen,
    WillExitFullScreen, DidExitFullScreen, WillStartLiveResize, DidEndLiveResize, Close, Quit
};

struct VirtualWindow {
    bool exists = false, shown = false, fullScreen = false;
    std::string title;
    Frame frame;                 // the window frame, title bar included
    int32_t titleBarHeight = 28; // the decoration above the content view
    Frame windowedFrame;         // the frame that leaving full screen returns to
    int fullScreenToggles = 0;
};

// One PresentRect call: a rectangle of the screen bitmap shown in a rectangle of the view.
struct PresentedRect {
    Frame src, dst;
};

struct HeadlessOptions {
    int displayWidth = 1920;
    int displayHeight = 1080;
};

constexpr int kHeadlessAudioRate = 48000;

class HeadlessPlatform : public Platform {
public:
    explicit HeadlessPlatform(HeadlessOptions options = {}, FILE* out = stderr);

    bool IsHeadless() const override { return true; }
    void ShowAlert(const std::string& text) override;
    void SystemLog(const std::string& line) override;
    uint64_t MonotonicNanos() override { return nowNanos_; }
    LocalDateTime LocalTime() override;
    std::string GetClipboardText() override { return clipboard_; }
    void SetClipboardText(const std::string& text) override { clipboard_ = text; }
    bool OpenURL(const std::string& url) override;
    void SetCursorShape(int shape) override { cursorShape = shape; }
    void SetWindowTitle(const std::string& title) override { windowTitle = title; }
    std::vector<DisplayInfo> Displays() override;
    void InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void PumpEvents(Host& host, uint64_t deadlineNanos) override;

    // ---- The virtual main window ----
    bool CreateMainWindow(const std::string& title, const Frame& content) override;
    void ShowMainWindow() override { window.shown = true; }
    bool HasMainWindow() override { return window.exists; }
    Frame GetWindowFrame() override { return window.exists ? window.frame : Frame{}; }
    // Also what a test calls to play the user moving or sizing the window.
    void SetWindowFrame(const Frame& frame) override;
    Frame GetViewFrame() override;
    bool IsFullScreen() override { return window.fullScreen; }
    void ToggleFullScreen() override;
    void PumpWindowEvents(Host& host) override;
    void PresentRect(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst) override;
    void SleepMicros(uint32_t micros) override {
        sleptMicros += micros;
        AdvanceNanos(uint64_t(micros) * 1000);
    }
    // Without audioOut there is no output (0). With it, the source is pulled whenever the
    // virtual clock moves, as far as the clock has gone, and the frames are written to the file.
    int OpenAudioOutput(AudioSource& source) override;
    void CloseAudioOutput() override;
    // When set before the output opens, the audio output is pulled in virtual time into this
    // WAV file (--audio-out).
    std::string audioOutPath;

    VirtualWindow window;
    std::vector<WindowEvent> windowEvents;  // waiting for PumpWindowEvents
    std::vector<PresentedRect> presented;
    uint64_t sleptMicros = 0;

    // Scripted input: called by PumpEvents with the deadline; it delivers every event due at or
    // before the deadline, moving the clock to each event's time (SetNanos) before handling it.
    std::function<void(Host&, uint64_t deadlineNanos)> feedEvents;

    // The virtual clock.
    void AdvanceNanos(uint64_t ns) {
        nowNanos_ += ns;
        PullAudio();
    }
    void SetNanos(uint64_t ns) {
        nowNanos_ = ns;
        PullAudio();
    }

    // What a test can look at afterwards.
    std::vector<std::string> alerts;
    std::vector<std::string> logLines;
    std::vector<std::string> openedUrls;
    std::string windowTitle;
    int cursorShape = 0;
    int invalidations = 0;
    // When false, nothing is printed (tests that look at `alerts` directly).
    bool echo = true;

private:
    HeadlessOptions options_;
    FILE* out_;
    uint64_t nowNanos_ = 0;
    std::string clipboard_;

    // The virtual audio output.
    void PullAudio();
    AudioSource* audioSource_ = nullptr;
    uint64_t audioStartNanos_ = 0;
    uint64_t audioFrames_ = 0;  // frames pulled since the output opened
    std::unique_ptr<WavWriter> audioFile_;
};

// Formats an alert or log text for one output line: each newline becomes the two characters \n.
std::string OneLine(const std::string& text);

}  // namespace velm
