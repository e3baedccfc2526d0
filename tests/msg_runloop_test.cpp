// The run loop's timing on the headless platform's virtual clock: the main timer's grid, a timer
// that fell behind, and the end after --run-ms of virtual time.
#include <gtest/gtest.h>

#include "host/launch.h"
#include "host/timers.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

struct FiringCase {
    const char* name;
    uint64_t due, interval, now, next;
};

TEST(MsgRunLoop, NextFiringStaysOnTheGrid) {
    const FiringCase kCases[] = {
        {"on time", 100, 10, 100, 110},
        {"late within one interval", 100, 10, 105, 110},
        {"exactly one interval late skips that firing", 100, 10, 110, 120},
        {"far behind fires once, then on the grid", 100, 10, 1234, 1240},
    };
    for (const FiringCase& c : kCases) EXPECT_EQ(c.next, NextFiring(c.due, c.interval, c.now)) << c.name;
}

TEST(MsgRunLoop, VirtualTimeEndsTheRunWith124) {
    TestHost t;
    Host& host = *t.host;
    host.options.runMs = 1000;
    StartMainTimer(host);
    // Nothing is loaded, so the ticks deliver nothing; they still count as idle.
    EXPECT_EQ(kExitTimeout, RunEventLoop(host, 0));
    EXPECT_EQ(1'000'000'000u, t.platform.MonotonicNanos());
    EXPECT_EQ(200u, host.msg.idleTicks) << "one main-timer tick every 5 ms";
}

TEST(MsgRunLoop, AnExitRequestEndsTheLoopWithItsStatus) {
    TestHost t;
    Host& host = *t.host;
    StartMainTimer(host);
    t.platform.feedEvents = [](Host& h, uint64_t deadline) {
        if (deadline >= 50'000'000) RequestExit(h, 7);
    };
    EXPECT_EQ(7, RunEventLoop(host, 0));
    EXPECT_EQ(9u, host.msg.idleTicks) << "the tick due when the request came does not run";
}

}  // namespace
}  // namespace velm::test
