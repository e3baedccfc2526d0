// Message delivery: the Message record, the MessageQueue ring, and the delivery flags inGX and
// ExitState. The routines (PostMessage, ForceMsg, GXmsg, ...) are declared with their code.
#pragma once
#include <atomic>
#include <cstdint>

namespace velm {

struct Message {
    uint32_t code = 0, p1 = 0, p2 = 0, p3 = 0;
};

constexpr uint32_t kQueueSlots = 1024;

struct MessageState {
    Message queue[kQueueSlots];
    uint32_t head = 0;  // MessageHead: next to deliver
    uint32_t tail = 0;  // MessageTail: next free slot
    bool inGX = false;
    uint32_t exitState = 0;  // ExitState: 0 running, 1 quit requested, 3 quitting
    // The machine ended the program with a fatal report (not HALT): after message 4 the process
    // ends with status 1.
    bool fatalReported = false;
    uint32_t idleTicks = 0;  // IdleTicks
    // A quit request that arrived while a delivery ran; the run loop asks again after it.
    bool quitPending = false;
    // Raised by one at the start and at the end of every run of the machine for a message: odd
    // while one runs. Read from other threads (a watch on deliveries that run long).
    std::atomic<uint64_t> deliverySerial{0};
};

}  // namespace velm
