// Hosts for the input and system-command tests: InputHost, machine memory to hold ParamBlocks
// and buffers, posts that queue (the host is ready and a program timer exists) and the queue
// read back as a list; RecordingHost, a loaded program that records every message it receives.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/headless/event_script.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "msg/queue.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/loader.h"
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

// The messages a recorder program wrote to its log, 16 bytes each: code, p1, p2, p3.
inline std::vector<Message> ReadMessageLog(const std::string& path) {
    std::string bytes = ReadFile(path);
    std::vector<Message> out;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        out.push_back({LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)});
    }
    return out;
}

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

// Appends (code, p1, p2, p3) of each message to `log` and counts them in `count`.
inline const char kRecorder[] = R"(
        .datasize 8192
main:   enter 0, 0
        mov.d R1, [count]
        lsl.d R1, 4
        mov.d [log + R1], [FP + 12]
        mov.d [log + 4 + R1], [FP + 16]
        mov.d [log + 8 + R1], [FP + 20]
        mov.d [log + 12 + R1], [FP + 24]
        add.d [count], 1
        ret
        .bss
count:  .space 4
log:    .space 8000
)";

// A host with the recorder loaded and started up far enough to deliver: every post is
// delivered at once (no program timer) unless the test starts one.
struct RecordingHost {
    explicit RecordingHost(const char* source = kRecorder) : t(game.path(), save.path()) {
        test::AssembleToFile(source, game / "MAIN.GX");
        SetUpFolders(*t.host);
        EXPECT_TRUE(LoadProgramImage(*t.host));
        Host& h = *t.host;
        h.launch.loadStage = 2;
        h.launch.hostReady = true;  // no program timer: every post is delivered at once
    }
    std::vector<Message> Received() {
        Machine& m = t.host->vm;
        uint32_t count = LoadU32(m.base + m.imageSize);
        std::vector<Message> out;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = m.base + m.imageSize + 4 + 16 * i;
            out.push_back({LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)});
        }
        return out;
    }
    void Play(const std::string& script) {
        EventScript s;
        std::string error;
        ASSERT_TRUE(ParseEventScript(script, "case", s, error)) << error;
        for (const ScriptEvent& e : s.events) PlayScriptEvent(*t.host, t.platform, player, e);
    }
    test::TempDir game, save;
    test::TestHost t;
    ScriptPlayer player;
};

}  // namespace test
}  // namespace velm
