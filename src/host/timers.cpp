// Host timers: starting and stopping them, and the program timer's tick. The run loop
// (host/launch.cpp) fires them on the machine's thread.
#include "host/timers.h"

#include <algorithm>

#include "host/host.h"
#include "host/window.h"
#include "msg/delivery.h"
#include "msg/message_codes.h"

namespace velm {

// A repeating timer never fires more often than this, so a degenerate interval cannot keep the
// run loop from waiting.
constexpr uint64_t kMinTimerNanos = 100'000;

void StartMainTimer(Host& host) {
    TimerState& t = host.timers;
    t.mainTimerRunning = true;
    t.mainNextNanos = host.platform.MonotonicNanos() + kMainTimerNanos;
}

void StartProgramTimer(Host& host, uint32_t intervalMs) {
    TimerState& t = host.timers;
    if (t.programTimer) return;
    t.programTimer = true;
    t.programIntervalNanos = std::max<uint64_t>(uint64_t(intervalMs) * 1'000'000, kMinTimerNanos);
    t.programNextNanos = host.platform.MonotonicNanos() + t.programIntervalNanos;
}

void StopProgramTimer(Host& host) { host.timers.programTimer = false; }

void OnTimer(Host& host) {
    WindowWatchdog(host);
    if (!host.msg.inGX && !host.shell.displayHold) PostMessage(host, uint32_t(MsgCode::MSG_TICK), 0, 0, 0);
}

uint64_t NextFiring(uint64_t due, uint64_t interval, uint64_t now) {
    uint64_t next = due + interval;
    if (next <= now) next += (now - next) / interval * interval + interval;
    return next;
}

}  // namespace velm
