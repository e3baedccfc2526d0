// The SDL2 platform: the main window, its events, presentation, message boxes, the cursor, the
// clipboard and the clock. It only translates between SDL and the core: each SDL event kind has
// one small handler that calls the core's handler of that name.
#pragma once
#include <SDL.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "host/platform.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/sdl_present.h"
#include "host/zoom.h"

namespace velm {

struct HostOptions;

class SdlPlatform : public Platform {
  public:
    SdlPlatform();
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    // The host whose handlers the window's events reach (the full-screen transition starts
    // outside any event pump).
    void AttachHost(Host& host) { host_ = &host; }

    bool IsHeadless() const override { return false; }
    void ShowAlert(const std::string& text) override;
    void SystemLog(const std::string& line) override;
    uint64_t MonotonicNanos() override;
    LocalDateTime LocalTime() override;
    std::string GetClipboardText() override;
    void SetClipboardText(const std::string& text) override;
    bool OpenURL(const std::string& url) override;
    void SetCursorShape(int shape) override;
    void SetWindowTitle(const std::string& title) override;
    std::vector<DisplayInfo> Displays() override;
    void InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void PumpEvents(Host& host, uint64_t deadlineNanos) override;

    // ---- The main window ----
    bool CreateMainWindow(const std::string& title, const Frame& content) override;
    void ShowMainWindow() override;
    bool HasMainWindow() override { return window_ != nullptr; }
    Frame GetWindowFrame() override;
    void SetWindowFrame(const Frame& frame) override;
    Frame GetViewFrame() override;
    bool IsFullScreen() override;
    void ToggleFullScreen() override;
    void PumpWindowEvents(Host& host) override;
    void PresentRect(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst) override;
    void SleepMicros(uint32_t micros) override;
    void SetZoom(int zoom) override;

    // The host keys (host/host_keys.h) are answered here, before the game sees the key; off,
    // every key reaches the game.
    void SetHostKeys(bool on) { hostKeys_ = on; }
    const ZoomMap& zoom() const { return zoom_; }
    // No device (or SDL's dummy driver) is one log line and silence.
    int OpenAudioOutput(AudioSource& source) override;
    void CloseAudioOutput() override { audio_.Close(); }
    bool CloseAskedDuringDelivery(Host& host) override;

    // Which way presentation reaches the screen (for the benchmark's report).
    PresentPath presentPath() const { return presenter_ ? presenter_->path() : PresentPath::Surface; }
    SDL_Window* window() const { return window_; }

  private:
    // One handler per SDL event kind.
    void Dispatch(Host& host, const SDL_Event& e);
    void OnWindowEvent(Host& host, const SDL_WindowEvent& e);
    // A host key's press and its release never reach the game; true when `e` was one.
    bool OnHostKey(Host& host, const SDL_KeyboardEvent& e);
    // Device pixels per unit of this window: the zoom map is remade when they change.
    void UpdateZoomMap();
    // The window system shows our icon beside the title.
    void SetWindowIcon();
    void OnSizeChanged(Host& host);
    void OnExposed(Host& host);
    // SDL has no full-screen notifications: a change of the window's full-screen state seen
    // after a batch of events, once the window's size has followed, finishes the transition
    // that ToggleFullScreen (or the window manager) began.
    void FinishFullScreenTransition(Host& host);
    // Has SDL enter or leave desktop full screen (the "will" handler has run); the "did"
    // handler follows from FinishFullScreenTransition.
    void BeginFullScreenTransition(bool entering);
    // After a batch of events with a size change: a full-screen change the window manager made
    // by itself (it resizes the window with it) is taken through the same transition as the
    // host's own.
    void CheckWindowManagerState(Host& host);
    // Keeps the window's frame while it is windowed (not covering its display).
    void NoteWindowedFrame();
    void RedisplayIfPending(Host& host);
    // A pointer movement the game was not told of (the game was busy) is told once it can be,
    // unless a button or a later movement has reported the position meanwhile: the pointer's
    // last position reaches the game even when the pointer stops moving.
    void NoteMotion(Host& host, const SDL_Event& e);
    void ReportOwedMotion(Host& host);

    // The main display's bounds in SDL's coordinates (origin top left, y downward).
    SDL_Rect MainDisplayBounds();

    Host* host_ = nullptr;
    SdlAudioOutput audio_;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<Presenter> presenter_;
    std::string title_;
    bool fullScreenSeen_ = false;  // the full-screen state the handlers were last told of
    Frame windowedFrame_;          // the window's frame when last seen windowed
    bool wmFullScreen_ = false;    // the window manager's full-screen state as last read
    bool wmStateCheckPending_ = false;  // a size event came since it was last read
    // A full-screen change whose "did" handler waits for the window's new size.
    bool transitionPending_ = false;
    uint64_t transitionStartNanos_ = 0;
    bool sizeEventSeen_ = false;  // a size event arrived since the transition began
    int sizeEventWidth_ = 0, sizeEventHeight_ = 0;  // the size the last size event gave
    static constexpr int kTransitionPollMs = 10;
    static constexpr uint64_t kTransitionLimitNanos = 2'000'000'000;
    bool minimised_ = false;
    bool redisplayPending_ = false;  // the whole view is to be shown at the next pump
    bool motionOwed_ = false;        // owedMotion_ was dropped and is still the latest position
    SDL_Event owedMotion_{};
    SDL_Cursor* arrowCursor_ = nullptr;
    SDL_Cursor* handCursor_ = nullptr;
    ZoomMap zoom_;
    bool hostKeys_ = true;
    std::array<bool, SDL_NUM_SCANCODES> heldHostKeys_{};  // pressed as host keys, not yet released
    // The view's size in points when the zoom last changed the window's size: the size change
    // that follows is the window's alone while the view keeps that size.
    Frame zoomedView_;
    bool zoomResizePending_ = false;
    // A zoom that would make the window larger than its display's usable area gives a smaller
    // view: the size the view had before (keptView_) and the one it was given (fittedView_), so
    // that zooming out again while the view still has the fitted size restores the player's own.
    Frame keptView_, fittedView_;
    // The view was given `width` x `height` units in place of its own size `own` (points).
    void NoteFittedView(const Frame& own, int width, int height);
    // The content rectangle `content` (units, SDL's coordinates) moved as little as needed, and
    // made smaller only where it cannot fit, for the whole window, decorations included, to lie
    // inside the usable area of the window's display; false when that area is not known.
    bool PlaceInsideDisplay(SDL_Rect& content);
    // Limits a window content size in units to the usable area of the window's display, less
    // the decorations, and moves the window so that it lies inside that area; false when the
    // size already fitted.
    bool FitWindowToDisplay(int& width, int& height);
    // The window has just been shown at its launch frame, which may reach past a small display
    // (or a zoomed one): it is moved inside the display's usable area, and made smaller where it
    // cannot fit. Its size and move events follow in the run loop, once start-up is done, so the
    // game learns its view and position as after a resize and a move by the player.
    void KeepShownWindowOnDisplay();
    static constexpr uint64_t kDecorationWaitNanos = 2'000'000'000;
};

// "SDL 2.26.5", the library in use (and the one built against when they differ).
std::string SdlVersionText();

// SDL's video with the hints the host relies on; false with SDL's reason in `error`.
bool InitSdlVideo(std::string& error);

// The windowed host from start to end: SDL, the platform, the host, the game. Returns the
// process exit status (2 when no display can be opened). `setUp` sees the Host before the game
// starts; `platformFor` may put a platform of the core's own in front of SDL's (a recording's);
// `ended` sees the Host once the game ended, while it still lives, and gives the exit status.
int RunWindowedHost(const HostOptions& options, const std::function<void(Host&)>& setUp = {},
                    const std::function<Platform&(Platform&)>& platformFor = {},
                    const std::function<int(Host&, int)>& ended = {});

}  // namespace velm
