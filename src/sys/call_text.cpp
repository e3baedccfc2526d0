// System calls as text: the tracer, the debugger and gxdis show each call the same way.
#include "sys/call_text.h"

#include <cstdio>
#include <cstring>

#include "sys/command_table.h"

namespace velm {

bool ByteView::Word(uint32_t addr, uint32_t& out) const {
    // The sum is taken in 64 bits because 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass. On
    // failure `out` is left untouched.
    if (uint64_t(addr) + 4 > size) return false;
    std::memcpy(&out, base + addr, 4);
    return true;
}

// `limit` counts input bytes, not characters written: one control byte can grow to four, as in
// \x1B.
std::string QuotedText(const char* s, size_t n, size_t limit) {
    std::string out = "\"";
    for (size_t k = 0; k < n && k < limit; ++k) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and fall into
        // the control-character branch below.
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    out += '"';
    if (n > limit) out += "...";
    return out;
}

// An empty string in memory comes back as a pair of quotes, so a result of no characters always
// means failure.
std::string QuotedGuestString(ByteView mem, uint32_t addr, size_t limit) {
    if (addr >= mem.size) return "";
    const uint8_t* p = mem.base + addr;
    // The search covers the rest of the view, not just `limit` bytes, so a long string is
    // shortened rather than refused.
    const void* nul = std::memchr(p, 0, size_t(mem.size - addr));
    if (!nul) return "";
    return QuotedText(reinterpret_cast<const char*>(p), size_t(static_cast<const uint8_t*>(nul) - p), limit);
}

namespace {
// Small values read best in decimal: 640 stays 640, while a colour shows as 0xFF0000FF.
std::string Number(uint32_t v) {
    char b[16];
    if (v < 0x10000)
        std::snprintf(b, sizeof b, "%u", v);
    else
        std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}
std::string Address(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}
}  // namespace

std::string SysCallText(ByteView mem, uint32_t block, uint32_t unknownArgs) {
    uint32_t cmd;
    char b[96];
    if (!mem.Word(block, cmd)) {
        std::snprintf(b, sizeof b, "ParamBlock 0x%X outside memory", block);
        return b;
    }
    const SysCommandInfo* info = FindSysCommand(cmd);
    if (!info) {
        std::snprintf(b, sizeof b, "command 0x%X", cmd);
        return b;
    }
    std::string out(info->name);
    // Optional words are shown too: SYS_PRTFMT takes 4 or 5 but lists five.
    for (unsigned k = 1; k <= info->maxArgs; ++k) {
        out += k == 1 ? " " : ", ";
        uint32_t w;
        // Shifting a 32-bit mask by 32 or more is undefined, hence the bound on k.
        if (k <= 32 && (unknownArgs >> (k - 1)) & 1) {
            out += "?";
            continue;
        }
        if (!mem.Word(block + 4 * k, w)) {
            out += "(outside memory)";
            break;
        }
        const char kind = info->kinds[k - 1];
        if (kind == 's') {
            std::string text = QuotedGuestString(mem, w);
            // A word that leads to no string still shows its value, such as the 0xFFFFFFFF that
            // makes SYS_MUSIC stop.
            out += text.empty() ? Address(w) : text;
        } else if (kind == 'b' || kind == 'o' || kind == 'l' || kind == 'h') {
            out += Address(w);
        } else {
            out += Number(w);
        }
    }
    return out;
}

}  // namespace velm
