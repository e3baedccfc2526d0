// The system-command table: every command's name, group, command number and argument words, in
// one list that the dispatcher, the assembler's `sys` pseudo-instruction, the disassembler and
// the tests all read. A command word is (group << 8) | command.
#pragma once
#include <cstdint>
#include <string_view>

namespace velm {

// Argument kinds, one letter per argument word (w1, w2, ...):
//   n number   s VmAddr of a string   b VmAddr of a buffer   o VmAddr of an out-word (0 = none)
//   l, h       low and high word of a 64-bit value
// X(NAME, group, command, minArgs, maxArgs, kinds)        ORDER SYSCMD: by group, then command
#define VELM_SYS_COMMANDS(X)                         \
    /* group 0: files and folders */                 \
    X(SYS_FOPEN, 0, 0, 2, 2, "sn")                   \
    X(SYS_FEOF, 0, 1, 1, 1, "n")                     \
    X(SYS_FREAD, 0, 2, 3, 3, "nbn")                  \
    X(SYS_FWRITE, 0, 3, 3, 3, "nbn")                 \
    X(SYS_FSEEK, 0, 4, 3, 3, "nnn")                  \
    X(SYS_FDELETE, 0, 5, 1, 1, "s")                  \
    X(SYS_MKDIR, 0, 6, 1, 1, "s")                    \
    X(SYS_RMDIR, 0, 7, 1, 1, "s")                    \
    X(SYS_FCLOSE, 0, 8, 1, 1, "n")                   \
    X(SYS_FSIZE, 0, 9, 1, 1, "s")                    \
    X(SYS_FTIME, 0, 10, 1, 1, "s")                   \
    X(SYS_FINDFIRST, 0, 11, 4, 4, "sboo")            \
    X(SYS_FINDNEXT, 0, 12, 3, 3, "boo")              \
    X(SYS_FINDCLOSE, 0, 13, 0, 0, "")                \
    X(SYS_FWRITE64, 0, 14, 3, 3, "nbn")              \
    X(SYS_FRENAME, 0, 15, 2, 2, "ss")                \
    /* group 2: program timer, clock, date */        \
    X(SYS_TIMER, 2, 0, 1, 1, "n")                    \
    X(SYS_TICKS, 2, 1, 0, 0, "")                     \
    X(SYS_DATETIME, 2, 2, 1, 1, "b")                 \
    /* group 3: formatted output, strings, memory */ \
    X(SYS_PRTFMT, 3, 0, 4, 5, "ssnlh")               \
    X(SYS_STRCPY, 3, 1, 2, 2, "bs")                  \
    X(SYS_STRCAT, 3, 2, 2, 2, "ss")                  \
    X(SYS_STRLEN, 3, 3, 1, 1, "s")                   \
    X(SYS_STRCMP, 3, 4, 2, 2, "ss")                  \
    X(SYS_STRUPR, 3, 5, 1, 1, "s")                   \
    X(SYS_MEMCPY, 3, 10, 3, 3, "bbn")                \
    X(SYS_MEMMOVE, 3, 11, 3, 3, "bbn")               \
    X(SYS_MEMSET, 3, 12, 3, 3, "bnn")                \
    X(SYS_MEMCMP, 3, 13, 3, 3, "bbn")                \
    X(SYS_LOGSTR, 3, 14, 1, 1, "s")                  \
    /* group 5: graphics */                          \
    X(SYS_POLYLINE, 5, 0, 4, 4, "nbnn")              \
    X(SYS_RECT, 5, 1, 7, 7, "nnnnnnn")               \
    X(SYS_LOADBM, 5, 2, 1, 1, "s")                   \
    X(SYS_BLIT, 5, 3, 11, 11, "nnnnnnnnnnn")         \
    X(SYS_FREEBM, 5, 4, 1, 1, "n")                   \
    X(SYS_SETALPHA, 5, 5, 8, 8, "nnnnnlhn")          \
    X(SYS_GETPIXEL, 5, 6, 3, 3, "nnn")               \
    X(SYS_PUTPIXEL, 5, 7, 4, 4, "nnnn")              \
    X(SYS_STRETCH, 5, 8, 12, 12, "nnnnnnnnnnnn")     \
    X(SYS_SAVEBM, 5, 9, 3, 3, "nsn")                 \
    X(SYS_RGB2HSV, 5, 10, 1, 1, "n")                 \
    X(SYS_HSV2RGB, 5, 11, 1, 1, "n")                 \
    X(SYS_BMINFO, 5, 12, 2, 2, "nb")                 \
    X(SYS_SETCLIP, 5, 13, 6, 6, "nnnnnb")            \
    X(SYS_LINEPAT, 5, 14, 1, 1, "n")                 \
    X(SYS_COLORIZE, 5, 15, 9, 9, "nnnnnnnnn")        \
    X(SYS_TEXT, 5, 16, 9, 9, "nsnnnnnnn")            \
    X(SYS_HSVSQUARE, 5, 17, 6, 6, "nnnnnn")          \
    X(SYS_ELLIPSE, 5, 18, 7, 7, "nnnnnnn")           \
    X(SYS_NEWBM, 5, 19, 2, 2, "nn")                  \
    /* group 6: sound effects and music */           \
    X(SYS_SOUND, 6, 0, 1, 1, "s")                    \
    X(SYS_MUSIC, 6, 1, 1, 1, "s")                    \
    X(SYS_MUSICSTOP, 6, 2, 0, 0, "")                 \
    X(SYS_MUSICON, 6, 3, 0, 0, "")                   \
    X(SYS_SOUNDLEN, 6, 4, 1, 1, "s")                 \
    /* group 7: system, window, clipboard, input */  \
    X(SYS_ALERT, 7, 0, 1, 1, "s")                    \
    X(GetEOL, 7, 1, 2, 2, "bn")                      \
    X(SYS_SCREENAREA, 7, 2, 0, 0, "")                \
    X(SYS_PEEKKEY, 7, 3, 1, 1, "b")                  \
    X(SYS_TAKEMOVE, 7, 4, 1, 1, "b")                 \
    X(SYS_CLIPGET, 7, 5, 2, 2, "bn")                 \
    X(SYS_CLIPSET, 7, 6, 1, 1, "s")                  \
    X(SYS_RESERVED7, 7, 7, 1, 1, "n")                \
    X(SYS_GETWINDOW, 7, 8, 1, 1, "b")                \
    X(SYS_SETWINDOW, 7, 9, 1, 1, "b")                \
    X(SYS_VIEWSIZE, 7, 10, 0, 0, "")                 \
    X(SYS_TITLE, 7, 11, 1, 1, "s")                   \
    X(SYS_SAVEDIR, 7, 12, 1, 1, "b")                 \
    X(SYS_APPDIR, 7, 13, 1, 1, "b")                  \
    X(SYS_VERSION, 7, 14, 1, 1, "b")                 \
    X(SYS_CMDKEY, 7, 15, 1, 1, "b")                  \
    X(SYS_CURSOR, 7, 16, 1, 1, "n")                  \
    X(SYS_OPENURL, 7, 17, 1, 1, "s")                 \
    X(SYS_SCREENSIZE, 7, 18, 0, 0, "")               \
    X(SYS_INPUTSTATE, 7, 19, 1, 1, "n")              \
    X(SYS_PATHSEP, 7, 20, 1, 1, "b")                 \
    X(SYS_REFRESH, 7, 21, 1, 1, "n")                 \
    /* group 8: profile text */                      \
    X(SYS_PROFLOAD, 8, 0, 1, 1, "s")                 \
    X(SYS_PROFSAVE, 8, 1, 1, 1, "s")                 \
    X(SYS_PROFFREE, 8, 2, 0, 0, "")                  \
    X(SYS_PROFSECTION, 8, 3, 1, 1, "s")              \
    X(SYS_PROFKEY, 8, 4, 1, 1, "s")                  \
    X(SYS_PROFGETNUM, 8, 5, 1, 1, "o")               \
    X(SYS_PROFGETSTR, 8, 6, 2, 2, "bn")              \
    X(SYS_PROFADDSECTION, 8, 7, 1, 1, "s")           \
    X(SYS_PROFSETLINE, 8, 8, 2, 2, "ss")             \
    X(SYS_PROFDELSECTION, 8, 9, 0, 0, "")            \
    X(SYS_PROFDELKEY, 8, 10, 1, 1, "s")              \
    X(SYS_PROFNEXTSECTION, 8, 11, 2, 2, "bn")        \
    X(SYS_PROFCLEAR, 8, 12, 0, 0, "")                \
    X(SYS_PROFATEND, 8, 13, 0, 0, "")                \
    X(SYS_PROFADDNUM, 8, 14, 3, 3, "snn")            \
    X(SYS_PROFADDSTR, 8, 15, 2, 2, "ss")             \
    X(SYS_PROFNEXTLINE, 8, 16, 2, 2, "bn")           \
    /* group 9: handle heap */                       \
    X(AllocHeap, 9, 0, 1, 1, "n")                    \
    X(FreeHeap, 9, 1, 1, 1, "n")                     \
    X(LockHeap, 9, 2, 1, 1, "n")                     \
    X(UnlockHeap, 9, 3, 1, 1, "n")                   \
    X(GetHeapAdr, 9, 4, 1, 1, "n")

constexpr uint32_t SysCommandWord(uint32_t group, uint32_t command) {
    return (group << 8) | command;
}
constexpr uint32_t kSysGroupCount = 10;  // groups 0..9; a larger group number is unknown

struct SysCommandInfo {
    std::string_view name;
    uint8_t group;
    uint8_t command;
    uint8_t minArgs, maxArgs;  // argument words after the command word
    std::string_view kinds;    // one letter per argument word, see above
    constexpr uint32_t word() const { return SysCommandWord(group, command); }
};

constexpr SysCommandInfo kSysCommands[] = {
#define VELM_X(name, g, c, mn, mx, k) {#name, g, c, mn, mx, k},
    VELM_SYS_COMMANDS(VELM_X)
#undef VELM_X
};
constexpr unsigned kSysCommandCount = sizeof(kSysCommands) / sizeof(kSysCommands[0]);

// The command word of each name, as a constant: SysCmd::SYS_FOPEN, SysCmd::AllocHeap, ...
namespace SysCmd {
#define VELM_X(name, g, c, mn, mx, k) constexpr uint32_t name = SysCommandWord(g, c);
VELM_SYS_COMMANDS(VELM_X)
#undef VELM_X
}  // namespace SysCmd

// The table entry for a command word, or nullptr when the word names no listed command.
constexpr const SysCommandInfo* FindSysCommand(uint32_t word) {
    for (const SysCommandInfo& c : kSysCommands)
        if (c.word() == word) return &c;
    return nullptr;
}
constexpr const SysCommandInfo* FindSysCommand(std::string_view name) {
    for (const SysCommandInfo& c : kSysCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// Commands that compiled code may run in place, without leaving for the interpreter: each reads
// and writes MachineMemory only through checked spans (which the code watch sees) and host state
// of its own, and never runs machine code, posts or delivers a message, yields, moves or frees
// heap blocks, or changes the PC, SP or FP. They may report a bad address (an alert; the run goes
// on) or end the process, which compiled code leaves for at once.
constexpr bool SysCommandRunsInPlace(uint32_t word) {
    switch (word) {
        case SysCmd::SYS_TICKS: case SysCmd::SYS_DATETIME:
        case SysCmd::SYS_PRTFMT: case SysCmd::SYS_STRCPY: case SysCmd::SYS_STRCAT: case SysCmd::SYS_STRLEN:
        case SysCmd::SYS_STRCMP: case SysCmd::SYS_STRUPR: case SysCmd::SYS_MEMCPY: case SysCmd::SYS_MEMMOVE:
        case SysCmd::SYS_MEMSET: case SysCmd::SYS_MEMCMP:
        case SysCmd::SYS_GETPIXEL: case SysCmd::SYS_PUTPIXEL: case SysCmd::SYS_RGB2HSV: case SysCmd::SYS_HSV2RGB:
        case SysCmd::SYS_BMINFO:
        case SysCmd::SYS_MUSICON:
            return true;
        default: return false;
    }
}

static_assert(SysCmd::SYS_FOPEN == 0x000 && SysCmd::SYS_TIMER == 0x200 && SysCmd::SYS_LOGSTR == 0x30E &&
                  SysCmd::SYS_RECT == 0x501 && SysCmd::SYS_NEWBM == 0x513 && SysCmd::SYS_SOUNDLEN == 0x604 &&
                  SysCmd::SYS_REFRESH == 0x715 && SysCmd::SYS_PROFNEXTLINE == 0x810 &&
                  SysCmd::GetHeapAdr == 0x904,
              "command words");
namespace detail {
constexpr bool SysKindsMatchCounts() {
    for (const SysCommandInfo& c : kSysCommands)
        if (c.kinds.size() != c.maxArgs || c.minArgs > c.maxArgs) return false;
    return true;
}
}  // namespace detail
static_assert(detail::SysKindsMatchCounts(), "one kind letter per argument word");

}  // namespace velm
