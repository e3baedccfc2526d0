// Launch sequence and the run loop. Start-up brings the system up in a fixed order: folders,
// the program image with its heap table, the main timer, then messages 1 and 2 delivered at
// once, then the first size and position messages. The loop then fires the timers until the
// game ends. Window steps (the view, the screen set-up, showing the window) belong to the
// windowed host.
#include "host/launch.h"

#include <algorithm>
#include <cassert>

#include "host/host.h"
#include "audio/audio_engine.h"
#include "gfx/bitmap.h"
#include "host/timers.h"
#include "host/view.h"
#include "host/window.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"
#include "vm/loader.h"

namespace velm {

int RunGame(Host& host) {
    uint64_t start = host.platform.MonotonicNanos();
    SetUpFolders(host);
    if (!LoadProgramImage(host)) return host.exitRequested ? host.exitStatus : kExitFatal;
    host.launch.loadStage = 1;
    // The audio output, silent until the game plays something. Looking for a device can take
    // a while; it is done before there is a window that would not yet answer.
    StartAudio(host);
    if (!CreateMainWindow(host)) return host.exitStatus;  // the window and its view
    StartMainTimer(host);
    if (!InitScreen(host)) return host.exitStatus;  // the displays measured, the ScreenBitmap made
    host.launch.loadStage = 2;
    ShowMainWindow(host);  // key window, in front
    host.launch.hostReady = true;
    ForceMsg(host, uint32_t(MsgCode::MSG_STARTUP1), 0, 0, 0);
    if (!host.exitRequested) ForceMsg(host, uint32_t(MsgCode::MSG_STARTUP2), 0, 0, 0);
    if (host.exitRequested) return host.exitStatus;
    host.launch.startupDone = true;
    ShellState& shell = host.shell;
    const RequestedGeometry& g = shell.requestedGeometry;
    PostMessage(host, uint32_t(MsgCode::MSG_VIEWSIZE), uint32_t(g.width), uint32_t(g.height), 0);
    PostMessage(host, uint32_t(MsgCode::MSG_WINPOS), uint32_t(g.x), uint32_t(g.y), 0);
    // The first main-timer tick reports the size once more.
    shell.resizePending = true;
    shell.pendingWidth = uint32_t(g.width);
    shell.pendingHeight = uint32_t(g.height);
    // The player asked for full screen at start: as the full-screen key would do it.
    if (host.options.fullScreen) ToggleFullScreenByPlayer(host);
    return RunEventLoop(host, start);
}

namespace {

// The display refreshes 60 times a second: refresh n is at start + n / 60 s.
constexpr uint64_t kRefreshesPerSecond = 60;
uint64_t RefreshTime(uint64_t startNanos, uint64_t n) { return startNanos + n * 1'000'000'000 / kRefreshesPerSecond; }

}  // namespace

int RunEventLoop(Host& host, uint64_t startNanos) {
    Platform& platform = host.platform;
    TimerState& t = host.timers;
    assert(t.mainTimerRunning);
    const bool limited = host.options.runMs >= 0;
    const uint64_t end = startNanos + uint64_t(std::max<int64_t>(host.options.runMs, 0)) * 1'000'000;
    uint64_t refresh = 1;  // the number of the display's next refresh
    while (!host.exitRequested) {
        // The game is being ended from outside (a signal) while no delivery runs.
        if (host.vm.interrupt().load() & kStopTerminate) {
            host.vm.interrupt().store(0);
            if (!platform.IsHeadless()) ShowAlert(host, kNotResponding);
            RequestExit(host, kExitFatal);
            break;
        }
        // The work the view handed to the main loop (a redisplay, the title, a close request).
        RunViewTasks(host);
        if (host.exitRequested) break;
        uint64_t deadline = t.mainNextNanos;
        if (t.programTimer) deadline = std::min(deadline, t.programNextNanos);
        if (RedisplayPending(host)) deadline = std::min(deadline, RefreshTime(startNanos, refresh));
        if (limited) deadline = std::min(deadline, end);
        platform.PumpEvents(host, deadline);
        if (host.msg.quitPending && !host.exitRequested) RequestQuit(host);
        uint64_t now = platform.MonotonicNanos();
        // Every timer that is due fires once, the earlier first and the main timer on a tie; one
        // that fell behind skips the firings it missed.
        while (!host.exitRequested) {
            bool mainDue = t.mainNextNanos <= now;
            bool programDue = t.programTimer && t.programNextNanos <= now;
            if (!mainDue && !programDue) break;
            if (mainDue && (!programDue || t.mainNextNanos <= t.programNextNanos)) {
                t.mainNextNanos = NextFiring(t.mainNextNanos, kMainTimerNanos, now);
                VELMtimer(host);
            } else {
                t.programNextNanos = NextFiring(t.programNextNanos, t.programIntervalNanos, now);
                OnTimer(host);
            }
        }
        if (host.exitRequested) break;
        // The display's refresh shows what the deliveries asked to redisplay.
        if (now >= RefreshTime(startNanos, refresh)) {
            refresh = (now - startNanos) * kRefreshesPerSecond / 1'000'000'000 + 1;
            while (RefreshTime(startNanos, refresh) <= now) ++refresh;  // the times are rounded down
            RunRedisplay(host);
            if (host.exitRequested) break;
        }
        if (limited && now >= end) return kExitTimeout;
    }
    return host.exitStatus;
}

}  // namespace velm
