// A headless host for the input and system-command tests: machine memory to hold ParamBlocks
// and buffers, posts that queue (the host is ready and a program timer exists), and the queue
// read back as a list.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "msg/queue.h"
#include "vm/machine.h"

namespace velm {

inline bool operator==(const Message& a, const Message& b) {
    return a.code == b.code && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
}
inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "{" << m.code << ", 0x" << std::hex << m.p1 << ", 0x" << m.p2 << ", 0x" << m.p3 << std::dec << "}";
}

namespace test {

constexpr uint32_t kMemoryBytes = 1u << 16;

struct InputHost {
    explicit InputHost(Platform* other = nullptr) : host(other ? *other : platform) {
        platform.echo = false;
        host.vm.Allocate(kMemoryBytes);
        host.launch.hostReady = true;
        host.timers.programTimer = true;  // posts wait in the queue
    }

    // The waiting messages, oldest first; the queue is emptied, as a program that took them.
    std::vector<Message> Drain() {
        std::vector<Message> out;
        for (uint32_t i = host.msg.head; i != host.msg.tail; i = (i + 1) % kQueueSlots) out.push_back(host.msg.queue[i]);
        host.msg.head = host.msg.tail;
        return out;
    }

    uint8_t* Mem(VmAddr addr) { return host.vm.base + addr; }

    HeadlessPlatform platform{HeadlessOptions{}, nullptr};
    Host host;
};

}  // namespace test
}  // namespace velm
