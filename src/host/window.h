// The main window: its creation at launch, the window handlers that keep the program informed
// of the usable size (message 9), position (8) and minimised state (7), full screen, the
// program's window geometry operations, the player's full-screen key and the quit handshake.
// Relies on the platform's window operations and on message delivery (msg/delivery.h).
#pragma once
#include <cstdint>
#include <vector>

#include "host/platform.h"

#include "host/shell_state.h"

namespace velm {

struct Host;

// Launch frame of the window's content area: 1000 x 600 points at (100, 100).
constexpr int32_t kLaunchContentX = 100, kLaunchContentY = 100;
constexpr int32_t kLaunchContentWidth = 1000, kLaunchContentHeight = 600;
// The smallest geometry the program may set, and where a smaller request puts the window.
constexpr uint32_t kMinWindowWidth = 600, kMinWindowHeight = 400;
constexpr uint32_t kMinWindowX = 30, kMinWindowY = 20;

// The display that holds a window frame (the main screen while that window is the key window):
// the one under the frame's centre, else the one it overlaps most, else the first; nullptr
// without displays.
const DisplayInfo* DisplayHolding(const std::vector<DisplayInfo>& displays, const Frame& window);

// Launch step "create the view": makes the main window (hidden, titled GameName) with its
// content view. On failure: the alert, exit status 1 requested, and false.
bool CreateMainWindow(Host& host);
// Launch step "make the window key and bring it to the front".
void ShowMainWindow(Host& host);

// Window handlers, called by the platform for each change of the window.
void didFrameChangeNotification(Host& host);
void didResizeNotification(Host& host);
void willStartLiveResizeNotification(Host& host);
void didEndLiveResizeNotification(Host& host);
void didMoveNotification(Host& host);
void didMiniaturizeNotification(Host& host);
void didDeminiaturizeNotification(Host& host);
void willEnterFullScreenNotification(Host& host);
// The window manager is taking the window into full screen by itself (its own key): `windowed`
// is the frame the window had before, the one SYS_GETWINDOW reports until full screen is left.
void willEnterFullScreenByWindowManager(Host& host, const Frame& windowed);
void didEnterFullScreenNotification(Host& host);
void willExitFullScreenNotification(Host& host);
void didExitFullScreenNotification(Host& host);

// The window's geometry as the program reads it (SYS_GETWINDOW, the move handler). Before
// HostReady `out` is left untouched.
void GetWindowGeometry(Host& host, WindowGeometry& out);
// Applies host.shell.requestedGeometry (SYS_SETWINDOW, the watchdog): a request with zero width
// or height falls back to LastGeometry; one below 600 x 400 becomes (30, 20, 600, 400).
void SetWindowGeometry(Host& host);
// The player's full-screen key: toggles full screen through SetWindowGeometry, as a program's
// request would, keeping the windowed frame to come back to.
void ToggleFullScreenByPlayer(Host& host);

// The program timer's window watchdog: once started up and with the queue empty, a window less
// than 10 points wide is set to a usable geometry.
void WindowWatchdog(Host& host);

// The quit handshake. windowShouldClose asks the program with message 3 and returns its consent;
// a request that arrives while a delivery runs is kept and asked once the machine is idle
// (RunViewTasks), and answers false meanwhile.
bool windowShouldClose(Host& host);
// The close button: asks for the close, then for the quit that follows it (RequestQuit); when
// both are allowed the process ends with status 0. A refused quit leaves the window open.
void CloseRequested(Host& host);
// The quit command (or the session ending): RequestQuit, once.
void QuitRequested(Host& host);

}  // namespace velm
