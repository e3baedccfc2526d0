// Checked access to a system command's arguments: the ParamBlock words, the strings, buffers and
// out-words they name, and the result register R14. Every extent is checked against
// MachineMemory before it is touched; a command that finds one outside the block does nothing
// and says so with ReportBadAddress, then the program goes on with the next instruction.
#pragma once
#include <cstdint>

#include "vm/control_block.h"

namespace velm {

struct Host;

// Word k of the ParamBlock (k = 1 is w1) for a group handler given `args`, the VmAddr of w1.
// False when the word lies outside MachineMemory.
bool ReadArg(Host& host, VmAddr args, unsigned k, uint32_t& out);
// The NUL-terminated string at addr (its length in *length when given), or nullptr when no NUL
// lies inside MachineMemory. The pointer is valid until the heap next moves (the end of the
// delivery), so use it within the command.
const char* GuestString(Host& host, VmAddr addr, uint32_t* length = nullptr);
// Host address of the buffer [addr, addr + length), or nullptr when any byte is outside.
uint8_t* GuestBuffer(Host& host, VmAddr addr, uint64_t length);

// Results: a 32-bit result goes to the low 4 bytes of R14 (the high 4 keep their value); a
// 64-bit result fills all 8.
void SetResult32(Host& host, uint32_t value);
void SetResult64(Host& host, uint64_t value);

// The alert for a command given memory outside MachineMemory, naming the command and the PC of
// its SYS instruction: "Bad address in SYS_FREAD at 0x%8.8X. Ack!".
void ReportBadAddress(Host& host, const char* command);
// The alert for a command word that names no command: "Unknown SYS command at 0x%8.8X. Ack!"
// with the PC of the SYS instruction.
void ReportUnknownCommand(Host& host);

// One command's arguments, read through the checks above. Each accessor returns 0 / nullptr and
// marks the call bad when its extent is outside MachineMemory; the command tests ok() once,
// before it changes anything, and leaves through Refuse(), which reports the call once.
//
//     CommandArgs a(host, args, "SYS_FREAD");
//     uint32_t h = a.Word(1), buf = a.Word(2), n = a.Word(3);
//     uint8_t* dst = a.Buffer(buf, n);
//     if (!a.ok()) return a.Refuse();
class CommandArgs {
public:
    CommandArgs(Host& host, VmAddr args, const char* command) : host_(host), args_(args), command_(command) {}
    uint32_t Word(unsigned k);
    // Two consecutive words, low word first, starting at word k.
    uint64_t Word64(unsigned k);
    const char* String(VmAddr addr, uint32_t* length = nullptr);
    uint8_t* Buffer(VmAddr addr, uint64_t length);
    // A 4-byte out-word; with allowNone, address 0 means "not wanted" and gives nullptr
    // without marking the call bad.
    uint8_t* OutWord(VmAddr addr, bool allowNone = false);
    bool ok() const { return ok_; }
    void Refuse();

private:
    Host& host_;
    VmAddr args_;
    const char* command_;
    bool ok_ = true;
};

}  // namespace velm
