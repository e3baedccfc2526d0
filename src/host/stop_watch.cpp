// The watch thread: waits for SIGINT and SIGTERM with a short timeout and samples the delivery
// counter, so that it knows for how long the current delivery has run.
#include "host/stop_watch.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <ctime>

#include "host/host.h"

namespace velm {

namespace {

constexpr long kSampleNanos = 50'000'000;  // how often the watch looks

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopWatch::StopWatch(Host& host, Options options) : host_(host), options_(std::move(options)) {
    thread_ = std::thread([this] { Watch(); });
}

StopWatch::~StopWatch() {
    done_ = true;
    // The thread may be in the middle of its wait: a stop signal sent to it alone ends the wait
    // at once (it sees done_ and leaves without acting on it), so the host's exit does not wait
    // out the rest of the sample period.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void StopWatch::Raise(uint32_t reason) { host_.vm.RequestStop(reason); }

void StopWatch::Watch() {
    using Clock = std::chrono::steady_clock;
    const sigset_t set = StopSignals();
    unsigned signals = 0;
    bool closeAsked = false;  // a signal came during the current delivery
    uint64_t serial = host_.msg.deliverySerial.load();
    Clock::time_point since = Clock::now();
    while (!done_) {
        const timespec wait{0, kSampleNanos};
        const int sig = sigtimedwait(&set, nullptr, &wait);
        if (done_) break;  // the destructor's wake-up, or a signal that came as the host ends
        const uint64_t now = host_.msg.deliverySerial.load();
        const Clock::time_point t = Clock::now();
        if (now != serial) {
            // The delivery the signal came in has ended: the request is an ordinary quit now.
            if (closeAsked && options_.wake) options_.wake();
            closeAsked = false;
            serial = now;
            since = t;
        }
        const bool running = (now & 1) != 0;
        const bool overdue =
            running && uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t - since).count()) >= options_.longDeliveryNanos;
        if (sig == SIGINT || sig == SIGTERM) {
            ++signals;
            if (!options_.windowed || signals >= 2) {
                Raise(kStopTerminate);
                if (options_.wake) options_.wake();
                continue;
            }
            if (running) closeAsked = true;
            else if (options_.wake) options_.wake();
        }
        // A long delivery: stopped when a close or quit was asked, else the machine's thread
        // looks at the window's waiting events and carries on.
        if (overdue) Raise(closeAsked ? kStopTerminate : kStopPoll);
    }
}

}  // namespace velm
