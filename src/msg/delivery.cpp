// Message delivery: the posting rule (queue, deliver at once, or drop), the ring of 1024 slots,
// GXmsg's run of the machine for one message with the heap compacted after it, the main timer's
// tick, the queue inspections behind SYS_PEEKKEY and SYS_TAKEMOVE, and the quit sequence and
// handshake. Everything here runs on the machine's thread.
#include "msg/delivery.h"

#include <cstdio>

#include "audio/audio.h"
#include "host/host.h"
#include "host/view.h"
#include "msg/message_codes.h"
#include "vm/heap.h"
#include "vm/interp.h"

namespace velm {

namespace {

constexpr uint32_t kEntryPoint = 512;
constexpr uint32_t kFrameBytes = 24;       // return address, argument bytes, four words
constexpr uint32_t kStackHeadroom = 100;   // a frame needs SP - 100 at or above StackLimit
constexpr uint32_t kIdleTickPeriod = 16;   // one message 11 per 16 idle main-timer ticks

constexpr uint32_t Code(MsgCode c) { return uint32_t(c); }

uint32_t NextSlot(uint32_t i) { return (i + 1) % kQueueSlots; }

bool QueueEmpty(const MessageState& m) { return m.head == m.tail; }

void Append(MessageState& m, const Message& msg) {
    m.queue[m.tail] = msg;
    m.tail = NextSlot(m.tail);
    // A full ring keeps 1023: the message just written falls out and is overwritten next time.
    if (m.tail == m.head) m.tail = (m.tail + kQueueSlots - 1) % kQueueSlots;
}

bool DirtyRectEmpty(const Host& host) { return host.gfx.dirty.left >= host.gfx.dirty.right; }

// Runs the machine for one message; stops at safe points are handled and the run continued
// where it stopped while the game goes on.
void RunDelivery(Host& host) {
    Machine& vm = host.vm;
    vm.stepsLeft = vm.stepBudget;
    host.msg.deliverySerial.fetch_add(1);
    RunMachine(host);
    while (vm.stopped && HandleMachineStop(host)) RunMachine(host);
    host.msg.deliverySerial.fetch_add(1);
}

void VELMnonTimer(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    if (host.msg.inGX) SystemLog(host, "inGX VELMnonTimer");
    if (host.launch.loadStage == 0) return;
    GXmsg(host, code, p1, p2, p3);
}

}  // namespace

void PostMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    MessageState& m = host.msg;
    if (m.inGX) {
        if (!host.shell.displayHold) Append(m, {code, p1, p2, p3});
    } else if (host.shell.displayHold || !host.launch.hostReady || !host.timers.programTimer) {
        VELMnonTimer(host, code, p1, p2, p3);
    } else {
        Append(m, {code, p1, p2, p3});
    }
}

int8_t ForceMsg(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    if (host.msg.inGX) {
        char line[64];
        std::snprintf(line, sizeof line, "ForceMsg BAD CALL! cmd=%d", int(code));
        SystemLog(host, line);
        ShowAlert(host, "ForceMsg BAD CALL!");
    }
    if (host.launch.loadStage == 0) return 0;
    return GXmsg(host, code, p1, p2, p3);
}

int8_t GXmsg(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    MessageState& m = host.msg;
    Machine& vm = host.vm;
    // The process is ending: events handled on the way out reach no program.
    if (host.exitRequested) return 0;
    if (m.inGX) SystemLog(host, "inGX GXmsg");
    // On the machine's thread one flush empties the rectangle.
    if (!DirtyRectEmpty(host)) FlushDirtyRect(host);
    m.inGX = true;
    // Once the quit sequence has begun only message 4 runs; inGX stays up so nothing else will.
    if (code != Code(MsgCode::MSG_END) && (m.exitState & 2) != 0) return 0;
    uint32_t sp = CbU32(vm, cb::kSP);
    // The frame is written only inside MachineMemory: an SP the program moved below 24 or past
    // the block counts as no stack at all.
    bool frameFits = sp >= kFrameBytes && GuestRangeOk(vm, sp - kFrameBytes, kFrameBytes);
    if (sp - kStackHeadroom < CbU32(vm, cb::kStackLimit) || !frameFits) {
        Fatal(host, "Out of stack");
        return 0;
    }
    // The frame a JSR to 512 with four word arguments would leave; the handler's RET to 0 ends
    // the run and removes it.
    const uint32_t frame[6] = {0, 16, code, p1, p2, p3};
    for (uint32_t k = 0; k < 6; ++k) StoreU32(vm.base + sp - kFrameBytes + 4 * k, frame[k]);
    SetCbU32(vm, cb::kSP, sp - kFrameBytes);
    SetCbU32(vm, cb::kPC, kEntryPoint);
    if (host.callObserver) host.callObserver->BeforeMessage(host, code, p1, p2, p3);
    RunDelivery(host);
    // A condition the host cannot survive (the heap exhausted, ...) ended the process during the
    // run: nothing more happens, as if it had ended there.
    if (host.exitRequested) {
        m.inGX = false;
        return 0;
    }
    CompactHeap(host);
    m.inGX = false;
    if (host.exitRequested) return 0;
    if (m.exitState == 0) {
        if (!DirtyRectEmpty(host)) FlushDirtyRect(host);
    } else if (m.exitState == 1) {
        m.exitState = 3;
        ForceMsg(host, Code(MsgCode::MSG_END), 0, 0, 0);
        // A program that ended itself with HALT succeeded; one the machine ended did not.
        RequestExit(host, m.fatalReported ? kExitFatal : kExitOk);
    }
    return int8_t(vm.base[cb::kResult]);
}

void DequeueMessage(Host& host) {
    MessageState& m = host.msg;
    if (host.shell.displayHold || QueueEmpty(m)) return;
    Message msg = m.queue[m.head];
    m.head = NextSlot(m.head);
    GXmsg(host, msg.code, msg.p1, msg.p2, msg.p3);
}

bool UpdateQueuedMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2) {
    MessageState& m = host.msg;
    for (uint32_t i = m.head; i != m.tail; i = NextSlot(i)) {
        if (m.queue[i].code == code) {
            m.queue[i].p1 = p1;
            m.queue[i].p2 = p2;
            return true;
        }
    }
    return false;
}

uint8_t PeekKeyMessage(Host& host, Message& inOut) {
    MessageState& m = host.msg;
    bool remove = inOut.code != 0;
    inOut.code = 0;
    while (!QueueEmpty(m)) {
        const Message& msg = m.queue[m.head];
        if (msg.code == Code(MsgCode::MSG_KEYDOWN) || msg.code == Code(MsgCode::MSG_KEYUP)) {
            inOut = msg;
            if (remove) m.head = NextSlot(m.head);
            return 1;
        }
        if (msg.code != Code(MsgCode::MSG_TICK) && msg.code != Code(MsgCode::MSG_MOUSE)) break;
        m.head = NextSlot(m.head);
    }
    return 0;
}

uint8_t TakeMouseMove(Host& host, Message& out) {
    MessageState& m = host.msg;
    out.code = 0;
    while (!QueueEmpty(m)) {
        const Message& msg = m.queue[m.head];
        if (msg.code == Code(MsgCode::MSG_MOUSE)) out = msg;
        else if (msg.code != Code(MsgCode::MSG_TICK)) break;
        m.head = NextSlot(m.head);
    }
    return out.code == Code(MsgCode::MSG_MOUSE) ? 1 : 0;
}

void VELMtimer(Host& host) {
    MessageState& m = host.msg;
    ShellState& shell = host.shell;
    if (!m.inGX && !shell.inLiveResize && !shell.displayHold) {
        if (shell.resizePending) {
            shell.resizePending = false;
            PostMessage(host, Code(MsgCode::MSG_VIEWSIZE), shell.pendingWidth, shell.pendingHeight, 0);
        }
        if (QueueEmpty(m) && ++m.idleTicks % kIdleTickPeriod == 0) PostMessage(host, Code(MsgCode::MSG_TICK), 0, 0, 0);
        DequeueMessage(host);
    }
    PollMusic(host);
}

bool HandleMachineStop(Host& host) {
    Machine& vm = host.vm;
    const uint32_t why = vm.interrupt().exchange(0);
    if (host.exitRequested) return false;
    bool terminate = (why & kStopTerminate) != 0;
    if (!terminate && (why & kStopBudget) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Step budget of %llu instructions exhausted at 0x%8.8X",
                      static_cast<unsigned long long>(vm.stepBudget), CbU32(vm, cb::kPC));
        Fatal(host, text);
        return false;
    }
    if (!terminate && (why & kStopPoll) != 0) terminate = host.platform.CloseAskedDuringDelivery(host);
    if (!terminate) return true;
    Fatal(host, kNotResponding);
    return false;
}

bool RequestQuit(Host& host) {
    // Message 3 is never delivered into a running delivery; the request waits for its end.
    if (host.msg.inGX) {
        host.msg.quitPending = true;
        return false;
    }
    host.msg.quitPending = false;
    if (ForceMsg(host, Code(MsgCode::MSG_CLOSE), 0, 0, 0) == 0) return false;
    // The quit is allowed: the application terminates.
    StopMusic(host);
    RequestExit(host, kExitOk);
    return true;
}

}  // namespace velm
