// The host's two repeating timers as state the run loop reads: the main timer (VELMtimer, every
// 5 ms from launch to the end) and the program timer (OnTimer, only while the program asked for
// one with SYS_TIMER). Deadlines are on the platform's monotonic clock.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

constexpr uint64_t kMainTimerNanos = 5'000'000;

struct TimerState {
    bool mainTimerRunning = false;
    uint64_t mainNextNanos = 0;
    // The program timer exists exactly while programTimer is set; PostMessage tests it.
    bool programTimer = false;
    uint64_t programIntervalNanos = 0;
    uint64_t programNextNanos = 0;
};

// Launch: the main timer's first tick is one interval from now.
void StartMainTimer(Host& host);
// A start request while a program timer exists is ignored (its interval stays).
void StartProgramTimer(Host& host, uint32_t intervalMs);
void StopProgramTimer(Host& host);
// The program timer's tick: message 11 unless the machine is running or the display is held.
void OnTimer(Host& host);

// The next firing after `due` once the clock reads `now`: a repeating timer that fell behind
// fires once, and its later firings stay on the original grid.
uint64_t NextFiring(uint64_t due, uint64_t interval, uint64_t now);

}  // namespace velm
