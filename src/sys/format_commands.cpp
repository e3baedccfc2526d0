// SysFormatGroup (group 3): SYS_PRTFMT, the C-string commands, the memory commands and
// SYS_LOGSTR. Every string and block is checked against MachineMemory, and so is every byte a
// command would write, before anything changes; a command that would reach outside the block
// does nothing and is reported with ReportBadAddress. The text work lives in strings.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "sys/command_table.h"
#include "sys/dispatch.h"
#include "sys/params.h"
#include "sys/strings.h"

namespace velm {
namespace {

// The sign of a byte comparison as a 32-bit result (only the sign is meaningful).
uint32_t SignWord(int c) { return c < 0 ? 0xFFFFFFFFu : c > 0 ? 1u : 0u; }

void SysPrtfmt(Host& host, CommandArgs& a) {
    VmAddr dst = a.Word(1), fmtAt = a.Word(2);
    uint32_t sizeCode = a.Word(3);
    uint32_t dstLen = 0, fmtLen = 0;
    a.String(dst, &dstLen);
    const char* fmt = a.String(fmtAt, &fmtLen);
    if (!a.ok()) return a.Refuse();

    PrtfmtValue v;
    v.sizeCode = sizeCode;
    if (sizeCode == kPrtfmtSize64) {
        v.bits = a.Word64(4);
    } else if (sizeCode == kPrtfmtSize32) {
        v.bits = a.Word(4);
    } else if (sizeCode == kPrtfmtSizeStr) {
        uint32_t len = 0;
        const char* s = a.String(a.Word(4), &len);
        if (s) v.text = std::string_view(s, len);
    } else {
        ShowAlert(host, "SYS_PRTFMT: unsupported arg size");
        SetResult32(host, 0);
        return;
    }
    if (!a.ok()) return a.Refuse();

    // The text and its NUL must fit between the destination's end and the end of the block.
    VmAddr end = dst + dstLen;
    size_t limit = size_t(host.vm.size - end - 1);
    std::string text;
    if (FormatOneValue(std::string_view(fmt, fmtLen), v, limit, text) != PrtfmtStatus::Ok) return a.Refuse();
    uint8_t* out = a.Buffer(end, uint64_t(text.size()) + 1);
    if (!a.ok()) return a.Refuse();
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    SetResult32(host, uint32_t(text.size()));
}

void SysStrcpy(Host& host, CommandArgs& a) {
    VmAddr dst = a.Word(1), src = a.Word(2);
    uint32_t len = 0;
    const char* s = a.String(src, &len);
    uint8_t* d = a.Buffer(dst, uint64_t(len) + 1);
    if (!a.ok()) return a.Refuse();
    // memmove copies as if through a temporary, so overlapping strings give the source's bytes.
    if (dst != src) std::memmove(d, s, size_t(len) + 1);
}

void SysStrcat(Host& host, CommandArgs& a) {
    VmAddr dst = a.Word(1), src = a.Word(2);
    uint32_t dstLen = 0, srcLen = 0;
    a.String(dst, &dstLen);
    const char* s = a.String(src, &srcLen);
    if (!a.ok()) return a.Refuse();
    uint8_t* d = a.Buffer(dst + dstLen, uint64_t(srcLen) + 1);
    if (!a.ok()) return a.Refuse();
    std::memmove(d, s, size_t(srcLen) + 1);
}

void SysStrlen(Host& host, CommandArgs& a) {
    uint32_t len = 0;
    a.String(a.Word(1), &len);
    if (!a.ok()) return a.Refuse();
    SetResult32(host, len);
}

void SysStrcmp(Host& host, CommandArgs& a) {
    uint32_t n1 = 0, n2 = 0;
    const char* s1 = a.String(a.Word(1), &n1);
    const char* s2 = a.String(a.Word(2), &n2);
    if (!a.ok()) return a.Refuse();
    // memcmp compares bytes as unsigned; the shorter string's NUL takes part in the comparison.
    SetResult32(host, SignWord(std::memcmp(s1, s2, size_t(std::min(n1, n2)) + 1)));
}

void SysStrupr(Host& host, CommandArgs& a) {
    VmAddr at = a.Word(1);
    uint32_t len = 0;
    const char* s = a.String(at, &len);
    if (!a.ok()) return a.Refuse();
    std::string upper;
    if (!UpperCaseUtf8(std::string_view(s, len), upper)) return;  // not UTF-8: left unchanged
    uint8_t* d = a.Buffer(at, uint64_t(upper.size()) + 1);
    if (!a.ok()) return a.Refuse();
    std::memcpy(d, upper.data(), upper.size());
    d[upper.size()] = 0;
}

// SYS_MEMCPY, SYS_MEMMOVE, SYS_MEMSET, SYS_MEMCMP: w3 is a signed count; 0 or less does nothing.
void SysMemory(Host& host, CommandArgs& a, uint32_t cmd) {
    VmAddr p1 = a.Word(1);
    uint32_t w2 = a.Word(2);
    int32_t count = int32_t(a.Word(3));
    if (!a.ok()) return a.Refuse();
    if (count <= 0) {
        if (cmd == 13) SetResult32(host, 0);
        return;
    }
    uint8_t* b1 = a.Buffer(p1, uint32_t(count));
    uint8_t* b2 = cmd == 12 ? nullptr : a.Buffer(w2, uint32_t(count));
    if (!a.ok()) return a.Refuse();
    switch (cmd) {
    case 10:  // overlapping ranges behave as SYS_MEMMOVE
    case 11: std::memmove(b1, b2, size_t(count)); break;
    case 12: std::memset(b1, int(w2 & 0xFF), size_t(count)); break;
    case 13: SetResult32(host, SignWord(std::memcmp(b1, b2, size_t(count)))); break;
    }
}

void SysLogstr(Host& host, CommandArgs& a) {
    uint32_t len = 0;
    const char* s = a.String(a.Word(1), &len);
    if (!a.ok()) return a.Refuse();
    SystemLog(host, std::string(s, len));
}

}  // namespace

void SysFormatGroup(Host& host, uint32_t cmd, VmAddr args) {
    const SysCommandInfo* info = FindSysCommand(SysCommandWord(3, cmd));
    if (!info) return ReportUnknownCommand(host);
    CommandArgs a(host, args, info->name.data());
    switch (cmd) {
    case 0: return SysPrtfmt(host, a);
    case 1: return SysStrcpy(host, a);
    case 2: return SysStrcat(host, a);
    case 3: return SysStrlen(host, a);
    case 4: return SysStrcmp(host, a);
    case 5: return SysStrupr(host, a);
    case 10:
    case 11:
    case 12:
    case 13: return SysMemory(host, a, cmd);
    case 14: return SysLogstr(host, a);
    }
}

}  // namespace velm
