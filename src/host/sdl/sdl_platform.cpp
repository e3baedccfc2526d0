// The SDL2 platform: window operations in the program's coordinates (origin at the bottom left
// of the main display, frames including decorations) converted from SDL's (origin at the top
// left, content area only), the event pump with one handler per event kind, message boxes,
// the cursor, the clipboard and the clock.
#include "host/sdl/sdl_platform.h"

#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "host/headless/headless_platform.h"  // OneLine: the alert and log line format
#include "host/host.h"
#include "host/host_keys.h"
#include "host/launch.h"
#include "host/mouse.h"
#include "host/sdl/sdl_input.h"
#include "host/sdl/sdl_x11.h"
#include "host/stop_watch.h"
#include "host/view.h"
#include "host/window.h"
#include "host/window_module.h"
#include "velm_icon.h"
#include "sys/system_commands.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velm {

namespace {

// SDL's D-Bus connection, the OpenGL driver that a renderer loads and the sound libraries SDL
// tries keep allocations until the process ends; in a sanitizer build they are not counted as
// the host's leaks.
struct SystemLibraryAllocations {
#if defined(__SANITIZE_ADDRESS__)
    SystemLibraryAllocations() {
        __lsan_disable();
    }
    ~SystemLibraryAllocations() {
        __lsan_enable();
    }
#endif
};

// Alert texts are the program's bytes in the Mac OS Roman encoding; message boxes take UTF-8.
std::string MacRomanToUtf8(const std::string& text) {
    if (text.empty()) return text;
    std::vector<char> out(text.size() * 3 + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_convert("UTF-8", "macintosh", out.data(), int32_t(out.size()), text.data(),
                             int32_t(text.size()), &err);
    if (U_FAILURE(err)) return text;
    return std::string(out.data(), size_t(n));
}

struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
};

Borders WindowBorders(SDL_Window* w) {
    Borders b;
    if (SDL_GetWindowBordersSize(w, &b.top, &b.left, &b.bottom, &b.right) != 0) b = Borders{};
    return b;
}

}  // namespace

SdlPlatform::SdlPlatform() {
    arrowCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    handCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
}

SdlPlatform::~SdlPlatform() {
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
    if (arrowCursor_) SDL_FreeCursor(arrowCursor_);
    if (handCursor_) SDL_FreeCursor(handCursor_);
}

int SdlPlatform::OpenAudioOutput(AudioSource& source) {
    [[maybe_unused]] SystemLibraryAllocations libraries;  // the sound libraries SDL tries
    std::string error;
    int rate = audio_.Open(source, kSdlAudioBufferFrames, false, error);
    if (rate == 0) SystemLog("no audio output (" + error + "); the game plays silently");
    return rate;
}

void SdlPlatform::ShowAlert(const std::string& text) {
    // Also on standard error, as the headless host prints it, so that a player who started the
    // game from a terminal can copy the text.
    std::fprintf(stderr, "alert: %s\n", OneLine(text).c_str());
    std::fflush(stderr);
    std::string message = MacRomanToUtf8(text);
    const SDL_MessageBoxButtonData button{
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Sigh"};
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_WARNING;
    box.window = window_;
    // Before the window exists (the program could not be loaded) the box is titled with the
    // game's name, as the window would have been.
    const std::string& title = title_.empty() && host_ ? host_->folders.gameName : title_;
    box.title = title.c_str();
    box.message = message.c_str();
    box.numbuttons = 1;
    box.buttons = &button;
    int pressed = 0;
    SDL_ShowMessageBox(&box, &pressed);  // without a message box the terminal line stands alone
}

void SdlPlatform::SystemLog(const std::string& line) {
    std::fprintf(stderr, "log: %s\n", OneLine(line).c_str());
    std::fflush(stderr);
}

uint64_t SdlPlatform::MonotonicNanos() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

LocalDateTime SdlPlatform::LocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    LocalDateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    return t;
}

std::string SdlPlatform::GetClipboardText() {
    char* text = SDL_GetClipboardText();
    std::string s = text ? text : "";
    SDL_free(text);
    return s;
}

void SdlPlatform::SetClipboardText(const std::string& text) {
    SDL_SetClipboardText(text.c_str());
}

bool SdlPlatform::OpenURL(const std::string& url) {
    return SDL_OpenURL(url.c_str()) == 0;
}

void SdlPlatform::SetCursorShape(int shape) {
    SDL_Cursor* c = shape == 2 ? handCursor_ : arrowCursor_;
    if (c) SDL_SetCursor(c);
}

void SdlPlatform::SetWindowTitle(const std::string& title) {
    title_ = title;
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

SDL_Rect SdlPlatform::MainDisplayBounds() {
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &r);
    return r;
}

std::vector<DisplayInfo> SdlPlatform::Displays() {
    std::vector<DisplayInfo> list;
    SDL_Rect main = MainDisplayBounds();
    int count = SDL_GetNumVideoDisplays();
    auto convert = [&](const SDL_Rect& r) {
        return Frame{PointsOfUnits(zoom_, r.x - main.x), PointsOfUnits(zoom_, (main.y + main.h) - (r.y + r.h)),
                     PointsOfUnits(zoom_, r.w), PointsOfUnits(zoom_, r.h)};
    };
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds, usable;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
        DisplayInfo d;
        d.bounds = convert(bounds);
        d.visible = convert(usable);
        float ddpi = 0;
        if (SDL_GetDisplayDPI(i, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) d.scale = ddpi / 96.0;
        list.push_back(d);
    }
    return list;
}

// Presentation happens in the view's drawing (PresentRect), which the core calls right after.
void SdlPlatform::InvalidateRect(int32_t, int32_t, int32_t, int32_t) {}

// ---- The main window ----

bool SdlPlatform::CreateMainWindow(const std::string& title, const Frame& content) {
    if (window_) return true;
    title_ = title;
    [[maybe_unused]] SystemLibraryAllocations libraries;
    PresentPath path = ChoosePresentPath();
    SDL_Rect main = MainDisplayBounds();
    int w = UnitsHoldingPoints(zoom_, content.width), h = UnitsHoldingPoints(zoom_, content.height);
    int x = main.x + UnitsOfPoints(zoom_, content.x);
    int y = (main.y + main.h) - UnitsOfPoints(zoom_, content.y) - h;
    window_ = SDL_CreateWindow(title.c_str(), x, y, w, h,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return false;
    // On a high-density display a unit holds more than one device pixel: the content area is
    // made again to hold the same points.
    ZoomMap assumed = zoom_;
    UpdateZoomMap();
    if (zoom_.pixelsPerPoint != assumed.pixelsPerPoint || zoom_.pixelsPerUnit != assumed.pixelsPerUnit)
        SDL_SetWindowSize(window_, UnitsHoldingPoints(zoom_, content.width), UnitsHoldingPoints(zoom_, content.height));
    SetWindowIcon();
    presenter_ = Presenter::Make(window_, path);
    if (!presenter_ && path == PresentPath::Texture)
        presenter_ = Presenter::Make(window_, PresentPath::Surface);
    if (!presenter_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }
    fullScreenSeen_ = IsFullScreen();
    NoteWindowedFrame();
    return true;
}

void SdlPlatform::SetWindowIcon() {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(kIconPixels), kIconSize, kIconSize,
                                                           32, kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
}

void SdlPlatform::ShowMainWindow() {
    if (!window_) return;
    SDL_ShowWindow(window_);
    KeepShownWindowOnDisplay();
    SDL_RaiseWindow(window_);
    // A window that has just appeared shows the whole view, whatever expose events follow.
    redisplayPending_ = true;
}

Frame SdlPlatform::GetWindowFrame() {
    if (!window_) return {};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    Borders b = WindowBorders(window_);
    SDL_Rect main = MainDisplayBounds();
    int outerTop = y - b.top, outerH = h + b.top + b.bottom;
    return Frame{PointsOfUnits(zoom_, x - b.left - main.x), PointsOfUnits(zoom_, (main.y + main.h) - (outerTop + outerH)),
                 PointsOfUnits(zoom_, w + b.left + b.right), PointsOfUnits(zoom_, outerH)};
}

void SdlPlatform::SetWindowFrame(const Frame& f) {
    if (!window_) return;
    Borders b = WindowBorders(window_);
    SDL_Rect main = MainDisplayBounds();
    int outerW = UnitsOfPoints(zoom_, f.width), outerH = UnitsOfPoints(zoom_, f.height);
    int w = outerW - b.left - b.right, h = outerH - b.top - b.bottom;
    int x = main.x + UnitsOfPoints(zoom_, f.x) + b.left;
    int y = (main.y + main.h) - UnitsOfPoints(zoom_, f.y) - outerH + b.top;
    SDL_SetWindowPosition(window_, x, y);
    if (w > 0 && h > 0) SDL_SetWindowSize(window_, w, h);
}

Frame SdlPlatform::GetViewFrame() {
    if (!window_) return {};
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return Frame{0, 0, PointsInPixels(zoom_, w), PointsInPixels(zoom_, h)};
}

bool SdlPlatform::IsFullScreen() {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

void SdlPlatform::ToggleFullScreen() {
    if (!window_) return;
    bool entering = !IsFullScreen();
    if (host_) {
        if (entering)
            willEnterFullScreenNotification(*host_);
        else
            willExitFullScreenNotification(*host_);
    }
    BeginFullScreenTransition(entering);
}

void SdlPlatform::BeginFullScreenTransition(bool entering) {
    transitionPending_ = true;
    transitionStartNanos_ = MonotonicNanos();
    sizeEventSeen_ = false;
    SDL_SetWindowFullscreen(window_, entering ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void SdlPlatform::PumpWindowEvents(Host& host) {
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1) Dispatch(host, e);
    CheckWindowManagerState(host);
    FinishFullScreenTransition(host);
    RedisplayIfPending(host);
}

void SdlPlatform::PresentRect(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst) {
    if (presenter_) presenter_->Present(pixels, pitch, src, dst, zoom_.pixelsPerPoint);
}

void SdlPlatform::UpdateZoomMap() {
    double perUnit = 1;
    if (window_) {
        int uw = 0, uh = 0, pw = 0, ph = 0;
        SDL_GetWindowSize(window_, &uw, &uh);
        SDL_GetWindowSizeInPixels(window_, &pw, &ph);
        if (uw > 0 && pw > 0) perUnit = double(pw) / double(uw);
    }
    zoom_ = MakeZoomMap(zoom_.zoom, perUnit);
}

void SdlPlatform::SetZoom(int zoom) {
    Frame view = GetViewFrame();
    // The view was made smaller to fit at the last zoom and the player has not resized it since.
    if (fittedView_.width > 0 && view.width == fittedView_.width && view.height == fittedView_.height)
        view = keptView_;
    fittedView_ = Frame{};
    zoom_ = MakeZoomMap(zoom, zoom_.pixelsPerUnit);
    if (!window_) return;
    UpdateZoomMap();
    // The view keeps its size in points; the window grows or shrinks around it, as far as the
    // display has room (beyond it the view is smaller, and the game is told of its new size).
    if (!IsFullScreen() && view.width > 0 && view.height > 0) {
        int w = UnitsHoldingPoints(zoom_, view.width), h = UnitsHoldingPoints(zoom_, view.height);
        const bool fitted = FitWindowToDisplay(w, h);
        SDL_SetWindowSize(window_, w, h);
        if (fitted) NoteFittedView(view, w, h);
        zoomedView_ = view;
        zoomResizePending_ = true;
    }
    if (presenter_) presenter_->Resized();
    redisplayPending_ = true;
}

bool SdlPlatform::PlaceInsideDisplay(SDL_Rect& content) {
    int index = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect area{0, 0, 0, 0};
    if (index < 0 || SDL_GetDisplayUsableBounds(index, &area) != 0 || area.w <= 0 || area.h <= 0) return false;
    Borders b = WindowBorders(window_);
    const int maxW = area.w - b.left - b.right, maxH = area.h - b.top - b.bottom;
    if (maxW <= 0 || maxH <= 0) return false;
    content.w = std::min(content.w, maxW);
    content.h = std::min(content.h, maxH);
    // The content's top-left corner, moved as little as needed for the whole frame to lie inside.
    content.x = std::clamp(content.x, area.x + b.left, area.x + area.w - b.right - content.w);
    content.y = std::clamp(content.y, area.y + b.top, area.y + area.h - b.bottom - content.h);
    return true;
}

void SdlPlatform::NoteFittedView(const Frame& own, int width, int height) {
    keptView_ = own;
    fittedView_ = Frame{0, 0, PointsInPixels(zoom_, PixelsOfUnits(zoom_, width)),
                        PointsInPixels(zoom_, PixelsOfUnits(zoom_, height))};
}

bool SdlPlatform::FitWindowToDisplay(int& width, int& height) {
    SDL_Rect r{0, 0, width, height};
    SDL_GetWindowPosition(window_, &r.x, &r.y);
    const SDL_Point at{r.x, r.y};
    if (!PlaceInsideDisplay(r) || (r.w == width && r.h == height)) return false;
    width = r.w;
    height = r.h;
    if (r.x != at.x || r.y != at.y) SDL_SetWindowPosition(window_, r.x, r.y);
    return true;
}

void SdlPlatform::KeepShownWindowOnDisplay() {
    if (IsFullScreen()) return;
    // A window manager tells the size of its decorations a moment after the window appears;
    // SDL takes it up from the window system's events (which stay queued for the run loop).
    if (WindowManagerTellsDecorations(window_)) {
        const uint64_t end = MonotonicNanos() + kDecorationWaitNanos;
        while (!DecorationsTold(window_) && MonotonicNanos() < end) SDL_Delay(5);
        SDL_PumpEvents();
    }
    SDL_Rect was{0, 0, 0, 0};
    SDL_GetWindowPosition(window_, &was.x, &was.y);
    SDL_GetWindowSize(window_, &was.w, &was.h);
    SDL_Rect r = was;
    if (!PlaceInsideDisplay(r)) return;
    if (r.w != was.w || r.h != was.h) {
        NoteFittedView(GetViewFrame(), r.w, r.h);
        SDL_SetWindowSize(window_, r.w, r.h);
        if (presenter_) presenter_->Resized();
    }
    if (r.x != was.x || r.y != was.y) SDL_SetWindowPosition(window_, r.x, r.y);
}

void SdlPlatform::SleepMicros(uint32_t micros) {
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// ---- Events ----

bool SdlPlatform::CloseAskedDuringDelivery(Host&) {
    // The window system's events move into SDL's queue; none is taken out or handled here.
    SDL_PumpEvents();
    SDL_Event e;
    if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    SDL_Event events[256];
    const int n = SDL_PeepEvents(events, 256, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
}

void SdlPlatform::PumpEvents(Host& host, uint64_t deadlineNanos) {
    uint64_t now = MonotonicNanos();
    int timeoutMs = 0;
    if (deadlineNanos > now) {
        uint64_t ms = (deadlineNanos - now + 999'999) / 1'000'000;
        timeoutMs = int(ms > 1000 ? 1000 : ms);
    }
    // While a full-screen transition waits for its size, the wait is short so that it is
    // finished promptly once the window has settled (or given up on).
    if (transitionPending_) timeoutMs = std::min(timeoutMs, kTransitionPollMs);
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeoutMs)) {
        Dispatch(host, e);
        while (!host.exitRequested && SDL_PollEvent(&e)) Dispatch(host, e);
    }
    ReportOwedMotion(host);
    CheckWindowManagerState(host);
    FinishFullScreenTransition(host);
    RedisplayIfPending(host);
}

void SdlPlatform::NoteMotion(Host& host, const SDL_Event& e) {
    motionOwed_ = !PointerMovesReported(host);
    if (motionOwed_) owedMotion_ = e;
}

void SdlPlatform::ReportOwedMotion(Host& host) {
    if (!motionOwed_ || host.exitRequested || !PointerMovesReported(host)) return;
    motionOwed_ = false;
    HandleSdlInputEvent(host, owedMotion_, zoom_);
}

void SdlPlatform::RedisplayIfPending(Host& host) {
    if (!redisplayPending_) return;
    redisplayPending_ = false;
    OnExposed(host);
}

void SdlPlatform::Dispatch(Host& host, const SDL_Event& e) {
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && OnHostKey(host, e.key)) return;
    if (e.type == SDL_MOUSEMOTION) NoteMotion(host, e);
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) motionOwed_ = false;  // with its position
    HandleSdlInputEvent(host, e, zoom_);
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (window_ && e.window.windowID == SDL_GetWindowID(window_)) OnWindowEvent(host, e.window);
            break;
        case SDL_QUIT:
            QuitRequested(host);
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            if (presenter_) presenter_->Resized();
            OnExposed(host);
            break;
        default:
            break;
    }
}

void SdlPlatform::OnWindowEvent(Host& host, const SDL_WindowEvent& e) {
    switch (e.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            NoteWindowedFrame();
            wmStateCheckPending_ = true;
            sizeEventSeen_ = true;
            sizeEventWidth_ = e.data1;
            sizeEventHeight_ = e.data2;
            OnSizeChanged(host);
            break;
        case SDL_WINDOWEVENT_MOVED:
            NoteWindowedFrame();
            didMoveNotification(host);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            OnExposed(host);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            minimised_ = true;
            didMiniaturizeNotification(host);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            if (minimised_) {
                minimised_ = false;
                didDeminiaturizeNotification(host);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            CloseRequested(host);
            break;
        default:
            break;
    }
}

bool SdlPlatform::OnHostKey(Host& host, const SDL_KeyboardEvent& e) {
    size_t code = size_t(e.keysym.scancode);
    if (code >= heldHostKeys_.size()) return false;
    if (e.type == SDL_KEYUP) {
        bool held = heldHostKeys_[code];
        heldHostKeys_[code] = false;
        return held;
    }
    if (!hostKeys_) return false;
    HostAction action = HostActionFor(SdlKeyPosition(e.keysym.scancode), SdlModifiers(e.keysym.mod));
    if (action == HostAction::None) return false;
    heldHostKeys_[code] = true;
    // The text the press typed goes with it.
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT)
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    if (!e.repeat) RunHostAction(host, action);
    return true;
}

void SdlPlatform::OnSizeChanged(Host& host) {
    UpdateZoomMap();
    if (presenter_) presenter_->Resized();
    if (zoomResizePending_) {
        // The window grew or shrank around a view of the same size in points: for the game
        // nothing changed, so the window handlers are not told.
        zoomResizePending_ = false;
        Frame v = GetViewFrame();
        if (v.width == zoomedView_.width && v.height == zoomedView_.height) {
            OnExposed(host);
            return;
        }
    }
    didFrameChangeNotification(host);
    didResizeNotification(host);
    OnExposed(host);
}

// The window's content was lost or is new: the platform redisplays the whole view.
void SdlPlatform::OnExposed(Host& host) {
    Frame v = GetViewFrame();
    if (v.width > 0 && v.height > 0) drawRect(host, 0, 0, v.width, v.height);
}

void SdlPlatform::NoteWindowedFrame() {
    if (!window_ || IsFullScreen()) return;
    // A window the window manager has already made to cover the display, before its state
    // change is seen, is not taken for the windowed frame.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_Rect display{0, 0, 0, 0};
    int index = SDL_GetWindowDisplayIndex(window_);
    if (index >= 0 && SDL_GetDisplayBounds(index, &display) == 0 && w == display.w && h == display.h) return;
    windowedFrame_ = GetWindowFrame();
}

void SdlPlatform::CheckWindowManagerState(Host& host) {
    if (!wmStateCheckPending_) return;
    wmStateCheckPending_ = false;
    int on = WindowManagerFullScreen(window_);
    // Only a change of the full-screen state counts: the property changes for other states too,
    // and without a window manager its full-screen state never follows SDL's flag.
    if (on < 0 || (on == 1) == wmFullScreen_) return;
    wmFullScreen_ = on == 1;
    // The host's own change sets SDL's flag at once, before the window manager's state follows.
    if (wmFullScreen_ == IsFullScreen() || transitionPending_) return;
    if (on == 1)
        willEnterFullScreenByWindowManager(host, windowedFrame_);
    else
        willExitFullScreenNotification(host);
    // SDL's flag is brought into line (the window manager has done the change already, so
    // SDL's request changes nothing there), and the host's own key then leaves or enters as usual.
    // Entering, the window manager has resized the window already and the last size event
    // counts; leaving, the size event SDL sends on leaving its own full screen is waited for, so
    // that the windowed size has been taken up when the "did" handler reports it.
    BeginFullScreenTransition(on == 1);
    sizeEventSeen_ = on == 1;
}

// SDL changes the window's full-screen flag at once but reports its new size later, through
// the window manager. The "did" handler runs only once the size has followed (the window covers
// its display on entering, no longer does on leaving), so that its message 9 carries the new
// size; a window manager that never resizes is given up on after kTransitionLimitNanos.
void SdlPlatform::FinishFullScreenTransition(Host& host) {
    if (!window_) return;
    bool now = IsFullScreen();
    if (now == fullScreenSeen_) {
        transitionPending_ = false;  // toggled there and back before it settled
        return;
    }
    if (!transitionPending_) {  // begun by the window manager (its own full-screen key)
        transitionPending_ = true;
        transitionStartNanos_ = MonotonicNanos();
        sizeEventSeen_ = true;  // its size events came with the change itself
    }
    // SDL's own idea of the size changes with the flag; only a size event tells that the window
    // system has resized the window (and the size handlers have run with it).
    SDL_Rect display{0, 0, 0, 0};
    int index = SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || SDL_GetDisplayBounds(index, &display) != 0) display = SDL_Rect{0, 0, 0, 0};
    bool coversDisplay = sizeEventWidth_ == display.w && sizeEventHeight_ == display.h;
    bool settled = sizeEventSeen_ && (now ? coversDisplay : !coversDisplay);
    if (!settled && MonotonicNanos() - transitionStartNanos_ < kTransitionLimitNanos) return;
    transitionPending_ = false;
    fullScreenSeen_ = now;
    if (now)
        didEnterFullScreenNotification(host);
    else
        didExitFullScreenNotification(host);
}

// ---- The windowed host ----

std::string SdlVersionText() {
    SDL_version linked, built;
    SDL_GetVersion(&linked);
    SDL_VERSION(&built);
    auto text = [](const SDL_version& v) {
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    };
    std::string s = "SDL " + text(linked);
    if (text(linked) != text(built)) s += " (built with " + text(built) + ")";
    return s;
}

namespace {

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// True when this process can reach no D-Bus session bus: none is named in the environment, the
// user's runtime folder holds no bus socket, and the program that would start one for the X
// display is not installed. The bus library would then fork to look for that program and fail.
bool NoSessionBusCanBeReached() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st;
        if (stat((std::string(runtime) + "/bus").c_str(), &st) == 0) return false;
    }
    if (IsExecutable("/usr/bin/dbus-launch")) return false;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t begin = 0; begin <= dirs.size();) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(begin, end - begin);
        if (!dir.empty() && IsExecutable(dir + "/dbus-launch")) return false;
        begin = end + 1;
    }
    return true;
}

// The X input method reads the locale's table of compose sequences (half a megabyte of text for
// UTF-8) at every start. Xlib can keep the table it has read in a cache folder of the user's and
// map it from there at later starts; it does so in a folder named by XCOMPOSECACHE (for anyone
// but root). Unless the player has a cache of their own, the host's cache folder is the one to
// name for the start; "" when Xlib is left as it is.
std::string ComposeCacheForStart() {
    if (geteuid() == 0 || std::getenv("XCOMPOSECACHE")) return "";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    struct stat st;
    if (stat((std::string(home) + "/.compose-cache").c_str(), &st) == 0) return "";  // Xlib's own
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string dir = xdg && *xdg == '/' ? std::string(xdg) : std::string(home) + "/.cache";
    mkdir(dir.c_str(), 0700);
    dir += "/velm";
    mkdir(dir.c_str(), 0700);
    dir += "/compose";
    mkdir(dir.c_str(), 0700);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

// The hints the host relies on. SDL_Quit forgets them, so they are given again at every start.
void SetSdlHints() {
    // Without a GPU the window surface sends only the changed rectangle to the display server.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The quit handshake decides what a close request leads to.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // SIGINT and SIGTERM are the host's own (host/stop_watch.h), also while a delivery runs.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

}  // namespace

bool InitSdlVideo(std::string& error) {
    [[maybe_unused]] SystemLibraryAllocations libraries;
    // SDL connects to the session bus once, at its start (for the screen saver and input
    // methods). Where there can be none, an address the bus library refuses at once spares it
    // the attempt to start one; the environment is as before once SDL has started, so programs
    // the host opens (a browser) look for their bus as usual.
    const bool noBus = NoSessionBusCanBeReached();
    // Before SDL's own: SDL's handler passes errors on to the one it found, and SDL puts that
    // one back when it ends, while it closes its connections to the display.
    InstallXErrorHandler();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const std::string composeCache = ComposeCacheForStart();
    for (int attempt = 0;; ++attempt) {
        SetSdlHints();
        if (noBus) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        if (!composeCache.empty()) setenv("XCOMPOSECACHE", composeCache.c_str(), 1);
        const bool started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        if (noBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!composeCache.empty()) unsetenv("XCOMPOSECACHE");
        if (!started) {
            error = SDL_GetError();
            return false;
        }
        // When no display server answers, SDL falls back to a driver that shows nothing (its
        // offscreen one): the game would run in a window nobody can see. A server that is
        // merely slow to accept is given two more tries.
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool invisible = driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy") ||
                                          !std::strcmp(driver, "evdev"));
        if (!invisible || (asked && *asked)) return true;
        SDL_Quit();
        if (attempt == 2) {
            error = "the display server did not answer";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

int RunWindowedHost(const HostOptions& options, const std::function<void(Host&)>& setUp,
                    const std::function<Platform&(Platform&)>& platformFor,
                    const std::function<int(Host&, int)>& ended) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "velm: no display server (DISPLAY is not set); run with --headless\n");
        return kExitUsage;
    }
    std::string error;
    if (!InitSdlVideo(error)) {
        std::fprintf(stderr, "velm: cannot open the display: %s\n", error.c_str());
        return kExitUsage;
    }
    int status;
    {
        SdlPlatform platform;
        // The platform the core talks to: this one, or one in front of it (a recording's).
        Host host(platformFor ? platformFor(platform) : platform, options);
        platform.AttachHost(host);
        platform.SetHostKeys(options.hostKeys);
        platform.SetZoom(host.shell.zoom);
        if (setUp) setUp(host);
        // The real system, for a player's report; SYS_VERSION names the games' own platform.
        // (Headless runs leave it out: their output is compared line by line.)
        platform.SystemLog("host system: " + HostSystemText());
        StopWatch::Options watch;
        watch.windowed = true;
        watch.wake = [] {
            // SDL_PushEvent may be called from any thread: the run loop wakes and asks to quit.
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        };
        StopWatch stopWatch(host, watch);
        status = RunGame(host);
        if (ended) status = ended(host, status);
        // From here on the window goes away: what the display server still reports about it
        // is of no interest.
        XWindowTeardown();
    }
    SDL_Quit();
    return status;
}

}  // namespace velm

extern "C" __attribute__((visibility("default"))) const velm::WindowModule* velm_window_module() {
    static const velm::WindowModule module{velm::RunWindowedHost, velm::SdlVersionText};
    return &module;
}
