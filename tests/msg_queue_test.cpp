// The message queue without running the machine: the ring's limit, the posting rule while a
// delivery runs, the queue inspections and the update of a queued message.
#include <gtest/gtest.h>

#include "msg/delivery.h"
#include "support/test_support.h"

namespace velm::test {
namespace {

// Copies the waiting messages oldest first without removing them. The walk goes from head to tail
// modulo kQueueSlots, so head equal to tail reads as an empty queue and the order holds across the
// wrap.
std::vector<Message> Queued(const Host& host) {
    std::vector<Message> out;
    for (uint32_t i = host.msg.head; i != host.msg.tail; i = (i + 1) % kQueueSlots) out.push_back(host.msg.queue[i]);
    return out;
}

std::vector<uint32_t> QueuedCodes(const Host& host) {
    std::vector<uint32_t> codes;
    for (const Message& m : Queued(host)) codes.push_back(m.code);
    return codes;
}

// Posts made while a delivery runs are queued (or dropped), never delivered.
struct RunningHost : TestHost {
    // Setting the flag directly puts the host in the middle of a delivery without running a
    // program, so each post below stays where the test can look at it.
    RunningHost() { host->msg.inGX = true; }
    void Post(std::initializer_list<Message> msgs) {
        for (const Message& m : msgs) PostMessage(*host, m.code, m.p1, m.p2, m.p3);
    }
};

TEST(MsgQueue, TheRingKeeps1023AndLosesTheRest) {
    RunningHost r;
    // Start part-way round the ring so the wrap is crossed too.
    r.host->msg.head = r.host->msg.tail = 1000;
    // The codes run from 100 to 1123. The 1023rd post carries 1122 and is the last one kept; the
    // 1024th, code 1123, finds the ring full.
    for (uint32_t k = 0; k < 1024; ++k) PostMessage(*r.host, 100 + k, k, 0, 0);
    std::vector<Message> q = Queued(*r.host);
    ASSERT_EQ(1023u, q.size());
    EXPECT_EQ(100u, q.front().code);
    EXPECT_EQ(100u + 1022, q.back().code) << "the 1024th post is lost";
    // Another post to the full ring must leave the newest entry alone as well, so it overwrites
    // nothing.
    PostMessage(*r.host, 7, 0, 0, 0);
    EXPECT_EQ(100u + 1022, Queued(*r.host).back().code);
}

TEST(MsgQueue, PostsWhileTheDisplayIsHeldDuringADeliveryAreDropped) {
    RunningHost r;
    r.host->shell.displayHold = true;
    r.Post({{12, 0x41, 0, 0}});
    EXPECT_TRUE(Queued(*r.host).empty());
    r.host->shell.displayHold = false;
    r.Post({{12, 0x41, 0, 0}});
    // A single 12 shows that the first post was dropped for good, not held back until the display
    // was released.
    EXPECT_EQ((std::vector<uint32_t>{12}), QueuedCodes(*r.host));
}

TEST(MsgQueue, PostsBeforeLoadingDeliverNothing) {
    TestHost t;  // LoadStage 0, no program timer: the post goes to direct delivery, which refuses
    PostMessage(*t.host, 12, 1, 2, 3);
    EXPECT_TRUE(Queued(*t.host).empty());
    EXPECT_EQ(0, ForceMsg(*t.host, 3, 0, 0, 0));
}

struct InspectCase {
    const char* name;
    std::vector<Message> queued;
    bool peek;              // PeekKeyMessage, else TakeMouseMove
    // On return the same field holds the code found, or 0 when there is none, so it is both input
    // and output.
    uint32_t codeOnEntry;   // PeekKeyMessage: nonzero removes what it finds
    uint8_t result;
    Message out;
    std::vector<uint32_t> left;
};

TEST(MsgQueue, PeekKeyAndTakeMouseMove) {
    // Taking the move from this queue discards the tick, passes over (10, 20) for the newer (30,
    // 40) and stops at the key press, which stays queued.
    const std::vector<Message> kMixed = {{11, 0, 0, 0}, {15, 10, 20, 1}, {15, 30, 40, 2}, {12, 0x41, 5, 6}};
    const InspectCase kCases[] = {
        {"take: newest of the leading moves", kMixed, false, 0, 1, {15, 30, 40, 2}, {12}},
        {"take: nothing leading", {{12, 1, 0, 0}, {15, 1, 2, 0}}, false, 0, 0, {0, 0, 0, 0}, {12, 15}},
        {"take: ticks only are discarded", {{11, 0, 0, 0}, {11, 0, 0, 0}}, false, 0, 0, {0, 0, 0, 0}, {}},
        {"take: empty queue", {}, false, 0, 0, {0, 0, 0, 0}, {}},
        {"peek keeps the key", {{12, 0x41, 5, 6}}, true, 0, 1, {12, 0x41, 5, 6}, {12}},
        {"peek with nonzero code removes it", {{12, 0x41, 5, 6}, {9, 1, 1, 0}}, true, 1, 1, {12, 0x41, 5, 6}, {9}},
        {"peek skips ticks and moves to a release", {{11, 0, 0, 0}, {15, 1, 1, 0}, {13, 7, 0, 0}}, true, 0, 1,
         {13, 7, 0, 0}, {13}},
        {"peek drops ticks and moves, stops at a size", {{11, 0, 0, 0}, {15, 1, 1, 0}, {9, 2, 2, 0}}, true, 0, 0, {0, 0, 0, 0},
         {9}},
        {"peek on an empty queue", {}, true, 5, 0, {0, 0, 0, 0}, {}},
    };
    for (const InspectCase& c : kCases) {
        // Both inspections can remove messages, so every row gets its own host.
        RunningHost r;
        for (const Message& m : c.queued) PostMessage(*r.host, m.code, m.p1, m.p2, m.p3);
        Message io{c.codeOnEntry, 0, 0, 0};
        uint8_t got = c.peek ? PeekKeyMessage(*r.host, io) : TakeMouseMove(*r.host, io);
        EXPECT_EQ(c.result, got) << c.name;
        EXPECT_EQ(c.out.code, io.code) << c.name;
        // On failure only the code is compared; the rows make no promise about p1 to p3.
        if (c.result) {
            EXPECT_EQ(c.out.p1, io.p1) << c.name;
            EXPECT_EQ(c.out.p2, io.p2) << c.name;
            EXPECT_EQ(c.out.p3, io.p3) << c.name;
        }
        EXPECT_EQ(c.left, QueuedCodes(*r.host)) << c.name;
    }
}

TEST(MsgQueue, UpdateQueuedMessageRefreshesTheOldestMatch) {
    RunningHost r;
    r.Post({{8, 1, 2, 0}, {9, 100, 200, 3}, {9, 300, 400, 0}});
    EXPECT_TRUE(UpdateQueuedMessage(*r.host, 9, 640, 480));
    std::vector<Message> q = Queued(*r.host);
    // Two messages have code 9. The older one, at index 1, takes the new size while the one behind
    // it keeps 300.
    EXPECT_EQ(640u, q[1].p1);
    EXPECT_EQ(480u, q[1].p2);
    EXPECT_EQ(3u, q[1].p3) << "p3 stays";
    EXPECT_EQ(300u, q[2].p1);
    // No message 15 is queued, so there is nothing to update and the call reports false.
    EXPECT_FALSE(UpdateQueuedMessage(*r.host, 15, 1, 1));
}

}  // namespace
}  // namespace velm::test
