// The main window's rules: launch steps, the window handlers, the program's geometry operations,
// the watchdog and the quit handshake. Window frames are in the program's convention (bottom-left
// origin, decorations included); sizes handed to the program are truncated, frames taken as
// unsigned 32-bit with a negative value reading as 0.
#include "host/window.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "host/view.h"
#include "msg/delivery.h"

namespace velm {

namespace {

uint32_t FrameValue(int32_t v) {
    return v < 0 ? 0u : uint32_t(v);
}

// The full-screen size: the frame of the main screen, the one that holds the window (0, 0
// without a display).
void MainScreenSize(Host& host, uint32_t& w, uint32_t& h) {
    auto displays = host.platform.Displays();
    w = h = 0;
    Frame window = host.platform.HasMainWindow() ? host.platform.GetWindowFrame() : Frame{};
    const DisplayInfo* d = DisplayHolding(displays, window);
    if (!d) return;
    w = FrameValue(d->bounds.width);
    h = FrameValue(d->bounds.height);
}

// The view's size (0, 0 without a view).
void ViewSize(Host& host, uint32_t& w, uint32_t& h) {
    w = h = 0;
    if (!host.shell.viewCreated) return;
    Frame v = host.platform.GetViewFrame();
    w = FrameValue(v.width);
    h = FrameValue(v.height);
}

void ReadFullScreen(Host& host) {
    host.shell.isFullScreen = host.platform.IsFullScreen();
}

// Reports a new usable size: a message 9 already queued takes the new size (its mode stays),
// else a new one is posted. True when a queued message was updated.
bool ReportViewSize(Host& host, uint32_t w, uint32_t h, uint32_t mode) {
    if (UpdateQueuedMessage(host, 9, w, h)) return true;
    PostMessage(host, 9, w, h, mode);
    return false;
}

bool QueueEmpty(const Host& host) {
    return host.msg.head == host.msg.tail;
}

}  // namespace

const DisplayInfo* DisplayHolding(const std::vector<DisplayInfo>& displays, const Frame& window) {
    if (displays.empty()) return nullptr;
    // The display under the window's centre, else the one it overlaps most, else the first.
    int64_t cx = int64_t(window.x) + window.width / 2, cy = int64_t(window.y) + window.height / 2;
    for (const DisplayInfo& d : displays) {
        const Frame& b = d.bounds;
        if (cx >= b.x && cx < int64_t(b.x) + b.width && cy >= b.y && cy < int64_t(b.y) + b.height) return &d;
    }
    const DisplayInfo* best = &displays.front();
    int64_t bestArea = 0;
    for (const DisplayInfo& d : displays) {
        const Frame& b = d.bounds;
        int64_t w = std::min<int64_t>(int64_t(window.x) + window.width, int64_t(b.x) + b.width) -
                    std::max<int64_t>(window.x, b.x);
        int64_t h = std::min<int64_t>(int64_t(window.y) + window.height, int64_t(b.y) + b.height) -
                    std::max<int64_t>(window.y, b.y);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = &d;
        }
    }
    return best;
}

bool CreateMainWindow(Host& host) {
    Frame content{kLaunchContentX, kLaunchContentY, kLaunchContentWidth, kLaunchContentHeight};
    if (!host.platform.CreateMainWindow(host.folders.gameName, content)) {
        Fatal(host, "Failed creating the main window. Terminating. So sorry!");
        return false;
    }
    host.shell.viewCreated = true;
    ReadFullScreen(host);
    return true;
}

void ShowMainWindow(Host& host) {
    if (host.platform.HasMainWindow()) host.platform.ShowMainWindow();
}

void didFrameChangeNotification(Host& host) {
    ShellState& s = host.shell;
    if (s.inFrameChange || s.titleChanging) return;
    s.inFrameChange = true;
    uint32_t w = 0, h = 0;
    bool haveView = s.viewCreated;
    if (host.platform.IsFullScreen()) {
        MainScreenSize(host, w, h);
        s.viewWidth = w;
        s.viewHeight = h;
    } else if (haveView) {
        ViewSize(host, w, h);
    }
    if (haveView) {
        uint16_t w16 = uint16_t(w & 0xFFFF), h16 = uint16_t(h & 0xFFFF);
        s.pendingWidth = w16;
        s.pendingHeight = h16;
        bool changed = !s.settingFrame && !(w16 == s.lastFrameWidth && h16 == s.lastFrameHeight);
        if (changed) {
            s.lastFrameWidth = w16;
            s.lastFrameHeight = h16;
        }
        if (changed && host.launch.startupDone) {
            s.viewWidth = w16;
            s.viewHeight = h16;
            // The program redraws at the new size at once, also while the user still drags.
            bool updated = ReportViewSize(host, w16, h16, 0);
            DequeueMessage(host);
            if (!updated) DequeueMessage(host);
            FlushDirtyRect(host);
        }
    }
    ReadFullScreen(host);
    s.inFrameChange = false;
}

void didResizeNotification(Host& host) {
    ShellState& s = host.shell;
    ReadFullScreen(host);
    uint32_t w = 0, h = 0;
    ViewSize(host, w, h);
    s.pendingWidth = w;
    s.pendingHeight = h;
    if (!s.isFullScreen) {
        s.viewWidth = w;
        s.viewHeight = h;
    }
    if (host.launch.startupDone && !s.settingFrame && !s.inLiveResize)
        ReportViewSize(host, w, h, s.isFullScreen ? 2 : 0);
}

void willStartLiveResizeNotification(Host& host) {
    host.shell.inLiveResize = true;
}
void didEndLiveResizeNotification(Host& host) {
    host.shell.inLiveResize = false;
}

void didMoveNotification(Host& host) {
    ShellState& s = host.shell;
    ReadFullScreen(host);
    WindowGeometry g;
    GetWindowGeometry(host, g);
    if (s.viewCreated && host.launch.startupDone && !s.isFullScreen && !s.settingFrame) {
        s.requestedGeometry.x = g.x;
        s.requestedGeometry.y = g.y;
        PostMessage(host, 8, g.x, g.y, 0);
    }
}

void didMiniaturizeNotification(Host& host) {
    ReadFullScreen(host);
    PostMessage(host, 7, 1, 0, 0);
}

void didDeminiaturizeNotification(Host& host) {
    ReadFullScreen(host);
    PostMessage(host, 7, 0, 0, 0);
}

void willEnterFullScreenNotification(Host& host) {
    host.shell.fullScreenPhase = true;
}
void willExitFullScreenNotification(Host&) {}

void willEnterFullScreenByWindowManager(Host& host, const Frame& windowed) {
    host.shell.savedWindowFrame =
        WindowGeometry{FrameValue(windowed.x), FrameValue(windowed.y), FrameValue(windowed.width), FrameValue(windowed.height), 0};
    willEnterFullScreenNotification(host);
}

void didEnterFullScreenNotification(Host& host) {
    ShellState& s = host.shell;
    ReadFullScreen(host);
    uint32_t w = 0, h = 0;
    if (s.isFullScreen)
        MainScreenSize(host, w, h);
    else
        ViewSize(host, w, h);
    s.viewWidth = w;
    s.viewHeight = h;
    PostMessage(host, 9, w, h, 2);
}

void didExitFullScreenNotification(Host& host) {
    ShellState& s = host.shell;
    ReadFullScreen(host);
    uint32_t vw = 0, vh = 0;
    ViewSize(host, vw, vh);
    if (!s.viewCreated || vw < 20) {
        // Back from full screen too narrow to use: a margin of 15 % of the display height.
        int32_t dw = host.gfx.displayExtentWidth, dh = host.gfx.displayExtentHeight;
        int32_t m = int32_t(int64_t(dh) * 15 / 100);
        host.platform.SetWindowFrame(Frame{m, m, dw - 2 * m, dh - 2 * m});
        host.platform.PumpWindowEvents(host);
    }
    s.fullScreenPhase = false;
    PostMessage(host, 9, s.viewWidth, s.viewHeight, 3);
}

void GetWindowGeometry(Host& host, WindowGeometry& out) {
    ShellState& s = host.shell;
    if (!host.launch.hostReady) return;
    WindowGeometry g;
    g.fullScreen = s.isFullScreen ? 1 : 0;
    if (host.platform.HasMainWindow()) {
        Frame f = host.platform.GetWindowFrame();
        g.x = FrameValue(f.x);
        g.y = FrameValue(f.y);
        g.width = FrameValue(f.width);
        g.height = FrameValue(f.height);
    }
    if (s.fullScreenPhase) {
        g.x = s.savedWindowFrame.x;
        g.y = s.savedWindowFrame.y;
        g.width = s.savedWindowFrame.width;
        g.height = s.savedWindowFrame.height;
    } else {
        s.savedWindowFrame = WindowGeometry{g.x, g.y, g.width, g.height, 0};
    }
    if (g.width != 0 && g.height != 0) s.lastGeometry = g;
    out = g;
}

void SetWindowGeometry(Host& host) {
    ShellState& s = host.shell;
    WindowGeometry& r = s.requestedGeometry;
    if (r.width == 0 || r.height == 0) r = s.lastGeometry;
    if (r.width < kMinWindowWidth || r.height < kMinWindowHeight) {
        r.x = kMinWindowX;
        r.y = kMinWindowY;
        r.width = kMinWindowWidth;
        r.height = kMinWindowHeight;
    }
    if (!host.launch.hostReady) return;
    if (!s.fullScreenPhase) s.savedWindowFrame = WindowGeometry{r.x, r.y, r.width, r.height, 0};
    if (!host.platform.HasMainWindow()) return;
    bool wasSetting = s.settingFrame;
    s.settingFrame = true;
    if (r.fullScreen != 0) {
        if (!s.isFullScreen) host.platform.ToggleFullScreen();
    } else {
        // The frame values are the program's unsigned words; the platform takes them as signed.
        host.platform.SetWindowFrame(Frame{int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height)});
        host.platform.PumpWindowEvents(host);
        if (s.isFullScreen) host.platform.ToggleFullScreen();
    }
    s.settingFrame = wasSetting;
}

void ToggleFullScreenByPlayer(Host& host) {
    if (!host.launch.hostReady) return;
    WindowGeometry g;
    GetWindowGeometry(host, g);
    g.fullScreen = host.shell.isFullScreen ? 0 : 1;
    host.shell.requestedGeometry = g;
    SetWindowGeometry(host);
}

void WindowWatchdog(Host& host) {
    if (!host.launch.hostReady || !host.launch.startupDone || !QueueEmpty(host)) return;
    Frame f = host.platform.HasMainWindow() ? host.platform.GetWindowFrame() : Frame{};
    if (f.width < 10) {
        WindowGeometry& r = host.shell.requestedGeometry;
        r.x = 100;
        r.y = 500;
        r.width = 480;
        r.height = 480;
        SetWindowGeometry(host);
    }
}

bool windowShouldClose(Host& host) {
    if (host.msg.inGX) {
        host.shell.closeRequestPending = true;
        return false;
    }
    return ForceMsg(host, 3, 0, 0, 0) != 0;
}

void CloseRequested(Host& host) {
    if (host.exitRequested || !windowShouldClose(host)) return;
    // The last window closing leads on to the quit, which asks once more. Should the program
    // refuse that second question, the window stays: a process without a window could not be
    // asked again.
    RequestQuit(host);
}

void QuitRequested(Host& host) {
    if (!host.exitRequested) RequestQuit(host);
}

}  // namespace velm
