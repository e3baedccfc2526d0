// Record and replay (velm --record FILE, velm --replay FILE). A recording keeps everything that
// enters the machine from outside: each delivered message with its time and parameters, the
// state the player's input left for the program before it (InputState, the view size, full
// screen, the waiting messages), each outside value the program read through the platform or a
// file listing, and the save folder's files at the start. A replay runs the same program
// headless, delivers the recorded messages in order and answers every outside value from the
// recording, so the run repeats exactly; where the program asks for something else, or its
// handler returns differently, it stops and says at which message and why.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/headless/headless_platform.h"
#include "host/outside_values.h"
#include "host/platform.h"
#include "host/recording.h"
#include "vm/observer.h"

namespace velm {

struct Host;
struct HostOptions;

// Exit status of a replay that diverged from its recording.
constexpr int kExitDiverged = 3;

// The state a recording keeps before each message, read from the host or put back into it.
RecordedState CaptureRecordedState(const Host& host);
void RestoreRecordedState(Host& host, const RecordedState& state);
// The 64-bit FNV-1a digest of the screen bitmap's pixel rows (0 without a screen).
uint64_t ScreenDigest(const Host& host);

// Writes a recording as the run goes. Attach it to the Host whose platform is the
// RecordingPlatform made with it; it sits in front of the tools' call observer.
class Recorder final : public MachineObserver, public OutsideValues {
  public:
    // `clock` is the real platform, whose time stamps the lines.
    Recorder(FILE* out, Platform& clock);
    void Attach(Host& host);
    // True while a value read belongs to the run: during start-up and while a handler runs.
    bool Watching() const;
    void Value(const RecordedValue& value);
    // Input event lines of the run's event script (headless), each written among the lines of
    // its time, so that the recording plays as the same script.
    void AddScriptLine(uint64_t timeMs, std::string line);
    // The last message's outcome, the final screen and the end line; flushes the file. Called
    // while the Host still lives. False when writing failed.
    bool Finish(int status);

    void BeforeInstruction(Host& host, uint32_t pc) override;
    void RunEnded(Host& host) override;
    void BeforeSys(Host& host) override;
    void AfterSys(Host& host) override;
    void BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) override;
    void Listing(Host& host, const char* pattern, FindList& list) override;
    void FileTime(Host& host, const char* name, uint32_t& modTime) override;

  private:
    uint64_t NowMs();
    void Line(const std::string& text);
    void CloseMessage();
    void SaveFolderFiles();
    void ScriptLinesUpTo(uint64_t timeMs);

    FILE* out_;
    Platform& clock_;
    uint64_t startNanos_;
    Host* host_ = nullptr;
    MachineObserver* next_ = nullptr;
    bool messageOpen_ = false, savedFiles_ = false, haveState_ = false;
    uint64_t calls_ = 0;
    RecordedState state_;
    std::vector<std::pair<uint64_t, std::string>> scriptLines_;
    size_t nextScriptLine_ = 0;
};

// A platform in front of the real one that hands each outside value it answers to a Recorder.
class RecordingPlatform final : public Platform {
  public:
    RecordingPlatform(Platform& inner, Recorder& recorder) : inner_(inner), rec_(recorder) {}

    bool IsHeadless() const override { return inner_.IsHeadless(); }
    void ShowAlert(const std::string& text) override { inner_.ShowAlert(text); }
    void SystemLog(const std::string& line) override { inner_.SystemLog(line); }
    uint64_t MonotonicNanos() override;
    LocalDateTime LocalTime() override;
    std::string GetClipboardText() override;
    void SetClipboardText(const std::string& text) override { inner_.SetClipboardText(text); }
    bool OpenURL(const std::string& url) override { return inner_.OpenURL(url); }
    void SetCursorShape(int shape) override { inner_.SetCursorShape(shape); }
    void SetWindowTitle(const std::string& title) override { inner_.SetWindowTitle(title); }
    std::vector<DisplayInfo> Displays() override;
    void InvalidateRect(int32_t x, int32_t y, int32_t w, int32_t h) override { inner_.InvalidateRect(x, y, w, h); }
    void PumpEvents(Host& host, uint64_t deadlineNanos) override { inner_.PumpEvents(host, deadlineNanos); }
    bool CreateMainWindow(const std::string& title, const Frame& content) override {
        return inner_.CreateMainWindow(title, content);
    }
    void ShowMainWindow() override { inner_.ShowMainWindow(); }
    bool HasMainWindow() override { return inner_.HasMainWindow(); }
    Frame GetWindowFrame() override;
    void SetWindowFrame(const Frame& frame) override { inner_.SetWindowFrame(frame); }
    Frame GetViewFrame() override;
    bool IsFullScreen() override;
    void ToggleFullScreen() override { inner_.ToggleFullScreen(); }
    void PumpWindowEvents(Host& host) override { inner_.PumpWindowEvents(host); }
    void PresentRect(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst) override {
        inner_.PresentRect(pixels, pitch, src, dst);
    }
    void SleepMicros(uint32_t micros) override { inner_.SleepMicros(micros); }
    void SetZoom(int zoom) override { inner_.SetZoom(zoom); }

  private:
    Platform& inner_;
    Recorder& rec_;
};

// Plays a recording back into a Host whose platform is a ReplayPlatform made with it.
class Replayer final : public MachineObserver, public OutsideValues {
  public:
    explicit Replayer(Recording recording) : rec_(std::move(recording)) {}
    void Attach(Host& host);
    // True while a value read is answered from the recording (start-up, and handlers).
    bool Answering() const;
    // The next recorded value, which must be of `kind`; null (and the replay stops) otherwise.
    const RecordedValue* Next(ValueKind kind);
    // Delivers every recorded message in order at its time on `clock`, then ends the run with
    // the recorded exit status (or stops at a divergence).
    void DeliverAll(Host& host, HeadlessPlatform& clock);
    bool diverged() const { return !divergence_.empty(); }
    // "replay diverges at message 7 (code 12 at 480 ms): ...", empty while it matches.
    const std::string& divergence() const { return divergence_; }
    // The exit status of the replay: the run's own, or kExitDiverged (also when the final
    // screen is not the recorded one). Called while the Host still lives.
    int Finish(int status);

    void BeforeInstruction(Host& host, uint32_t pc) override;
    void RunEnded(Host& host) override;
    void BeforeSys(Host& host) override;
    void AfterSys(Host& host) override;
    void BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) override;
    void Listing(Host& host, const char* pattern, FindList& list) override;
    void FileTime(Host& host, const char* name, uint32_t& modTime) override;

  private:
    std::string Where() const;
    void Diverge(const std::string& why);
    void CloseMessage();

    Recording rec_;
    Host* host_ = nullptr;
    MachineObserver* next_ = nullptr;
    long current_ = -1;  // the message whose handler runs or ran last; -1 during start-up
    size_t nextValue_ = 0;
    bool closed_ = true;
    uint64_t calls_ = 0;
    std::string divergence_;
};

// The headless platform of a replay: its value reads answered by the Replayer, its run loop's
// wait replaced by the recorded messages.
class ReplayPlatform final : public HeadlessPlatform {
  public:
    ReplayPlatform(HeadlessOptions options, Replayer& replayer) : HeadlessPlatform(options), rep_(replayer) {}
    uint64_t MonotonicNanos() override;
    LocalDateTime LocalTime() override;
    std::string GetClipboardText() override;
    std::vector<DisplayInfo> Displays() override;
    Frame GetWindowFrame() override;
    Frame GetViewFrame() override;
    bool IsFullScreen() override;
    void PumpEvents(Host& host, uint64_t deadlineNanos) override;

  private:
    Replayer& rep_;
};

// ---- velm's command line: --record FILE, --replay FILE ----
struct ReplayOptions {
    std::string recordFile, replayFile;
};

// When argv[i] is --record or --replay, consumes it and its value and returns true; a missing
// value sets `error`.
bool ParseReplayOption(int argc, char** argv, int& i, ReplayOptions& options, std::string& error);

// One run's recorder or replayer, made by main around the Host.
class ReplaySession {
  public:
    explicit ReplaySession(ReplayOptions options);
    ~ReplaySession();
    bool replaying() const { return !o_.replayFile.empty(); }
    // Recording: opens the file. Replay: reads the recording and lays its save files into the
    // save folder (--save-dir, which must hold nothing yet, or a new temporary folder that is
    // removed afterwards). False with a usage error.
    bool Prepare(HostOptions& options, std::string& error);
    // The headless platform of this run: a ReplayPlatform when replaying.
    std::unique_ptr<HeadlessPlatform> MakeHeadlessPlatform(const HeadlessOptions& options);
    // The platform the Host is to use: the recording wrapper around `platform` when recording.
    Platform& Wrap(Platform& platform);
    void Attach(Host& host);
    // The run's exit status, after the recording's end line or the replay's verdict; called
    // while `host` still lives.
    int Finish(Host& host, int status);

  private:
    ReplayOptions o_;
    FILE* out_ = nullptr;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<RecordingPlatform> recordingPlatform_;
    std::unique_ptr<Replayer> replayer_;
    std::string tempSaveDir_;
    std::vector<std::pair<uint64_t, std::string>> scriptLines_;
};

}  // namespace velm
