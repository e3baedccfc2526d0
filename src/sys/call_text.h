// A system call as text for the tools: the command's name and its ParamBlock words decoded by
// their kinds in the command table (strings shown as text). Reads bytes through a bounded view,
// so a block or string outside the bytes given is shown as such, never read.
#pragma once
#include <cstdint>
#include <string>

namespace velm {

struct ByteView {
    const uint8_t* base = nullptr;
    uint64_t size = 0;
    bool Word(uint32_t addr, uint32_t& out) const;
};

// A text shown in double quotes with \n, \t, \", \\ and \xHH escapes, cut after `limit` bytes.
std::string QuotedText(const char* s, size_t n, size_t limit = 64);
// The NUL-terminated string at addr, quoted, or "" when no NUL lies inside the view.
std::string QuotedGuestString(ByteView mem, uint32_t addr, size_t limit = 64);

// "SYS_RECT 0, 1, 2, 3, 4, 0xFF0000FF, 0" for the ParamBlock at `block`. Argument k (1-based)
// whose bit k-1 is set in `unknownArgs` is shown as "?" (a word the program fills at run time).
// An unlisted command word shows as "command 0xA00"; a block outside the view as "ParamBlock
// 0x... outside memory".
std::string SysCallText(ByteView mem, uint32_t block, uint32_t unknownArgs = 0);

}  // namespace velm
