// Checked argument access for the system commands (see params.h).
#include "sys/params.h"

#include <cstdio>

#include "host/host.h"

namespace velm {

// Word k sits at args + 4 * (k - 1): k = 1 reads args itself, k = 3 reads args + 8.
bool ReadArg(Host& host, VmAddr args, unsigned k, uint32_t& out) {
    // Word addresses wrap at 32 bits as the machine's own address arithmetic does.
    VmAddr addr = args + 4 * (k - 1);
    return ReadGuestU32(host.vm, addr, out);
}

const char* GuestString(Host& host, VmAddr addr, uint32_t* length) {
    int64_t n = GuestStrLen(host.vm, addr);
    // On failure *length keeps its old value, so callers set it to 0 beforehand.
    if (n < 0) return nullptr;
    if (length) *length = uint32_t(n);
    return reinterpret_cast<const char*>(host.vm.base + addr);
}

uint8_t* GuestBuffer(Host& host, VmAddr addr, uint64_t length) { return GuestSpan(host.vm, addr, length); }

void SetResult32(Host& host, uint32_t value) { SetCbU32(host.vm, cb::kR14, value); }
void SetResult64(Host& host, uint64_t value) { SetCbU64(host.vm, cb::kR14, value); }

void ReportBadAddress(Host& host, const char* command) {
    char text[128];
    std::snprintf(text, sizeof text, "Bad address in %s at 0x%8.8X. Ack!", command, CbU32(host.vm, cb::kPC));
    ShowAlert(host, text);
}

void ReportUnknownCommand(Host& host) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown SYS command at 0x%8.8X. Ack!", CbU32(host.vm, cb::kPC));
    ShowAlert(host, text);
}

// A failed read yields 0 and clears ok_, which no accessor sets back, so one test of ok() after
// several reads covers them together.
uint32_t CommandArgs::Word(unsigned k) {
    uint32_t v = 0;
    if (!ReadArg(host_, args_, k, v)) ok_ = false;
    return v;
}

uint64_t CommandArgs::Word64(unsigned k) {
    uint64_t lo = Word(k), hi = Word(k + 1);
    // hi is already 64 bits wide, so the shift loses nothing: words 1 and 2 give 0x200000001.
    return lo | hi << 32;
}

const char* CommandArgs::String(VmAddr addr, uint32_t* length) {
    const char* s = GuestString(host_, addr, length);
    if (!s) ok_ = false;
    return s;
}

// The 64-bit length lets callers pass a string length plus 1 for the NUL without wrapping to 0.
uint8_t* CommandArgs::Buffer(VmAddr addr, uint64_t length) {
    uint8_t* p = GuestBuffer(host_, addr, length);
    if (!p) ok_ = false;
    return p;
}

uint8_t* CommandArgs::OutWord(VmAddr addr, bool allowNone) {
    // ok() stays true here, so the caller must test the pointer before storing through it.
    if (allowNone && addr == 0) return nullptr;
    return Buffer(addr, 4);
}

void CommandArgs::Refuse() { ReportBadAddress(host_, command_); }

}  // namespace velm
