// Requests to end the game that come from outside it: SIGINT and SIGTERM, and, in the window, a
// close or quit asked while one delivery has run for more than 2 s. The signals are blocked in
// every thread (BlockStopSignals) and taken by one watch thread, which also sees how long the
// current delivery has run. The thread only raises bits of the machine's interrupt word
// (Machine::RequestStop) and calls `wake`; the machine's thread does the rest at its next safe
// point (msg/delivery.h).
//
// Headless, every signal ends the game: at once with status 1, and with the alert "The game is
// not responding. Terminating. So sorry." when a delivery was running. In the window the first
// signal asks to quit as the close button does (the game answers message 3 once its delivery
// returns); a delivery that has run for 2 s and more, with a close or quit asked, is stopped with
// that alert and status 1; a second signal ends the game the same way at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace velm {

struct Host;

// Blocks SIGINT and SIGTERM in the calling thread and in the threads it starts afterwards; call
// in main before any thread is started.
void BlockStopSignals();

class StopWatch {
public:
    struct Options {
        bool windowed = false;
        uint64_t longDeliveryNanos = 2'000'000'000;  // a delivery running this long may be stopped
        // Called from the watch thread: asks the run loop, which may be waiting for events, to
        // look at a quit request (the window pushes a quit event).
        std::function<void()> wake;
    };
    StopWatch(Host& host, Options options);
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    void Watch();
    void Raise(uint32_t reason);

    Host& host_;
    Options options_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace velm
