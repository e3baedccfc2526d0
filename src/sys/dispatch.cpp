// SysDispatch: decodes the command word at R15 and hands the command to its group. Groups 1 and
// 4 are empty; the time, audio and heap groups are small enough to be handled here; the others
// live with the subsystems that own them.
#include "sys/dispatch.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "host/host.h"
#include "host/timers.h"
#include "sys/command_table.h"
#include "sys/params.h"
#include "sys/system_commands.h"
#include "vm/heap.h"

namespace velm {

namespace {

constexpr uint32_t kDateTimeBytes = 20;     // "YYYY-MM-DD hh:mm:ss" and its NUL
constexpr uint32_t kLockFrameBytes = 20;    // LockHeap records SP + 20 as the owning frame
constexpr uint32_t kMusicStop = 0xFFFFFFFF;
constexpr uint32_t kMusicAgain = 0xFFFFFFFE;

// Group 2: SYS_TIMER, SYS_TICKS, SYS_DATETIME.
void SysTimeGroup(Host& host, uint32_t cmd, VmAddr args) {
    switch (cmd) {
    case 0: {
        CommandArgs a(host, args, "SYS_TIMER");
        uint32_t ms = a.Word(1);
        if (!a.ok()) return a.Refuse();
        if (ms == 0) StopProgramTimer(host);
        else StartProgramTimer(host, ms);
        break;
    }
    case 1: SetResult32(host, uint32_t(MillisecondClock(host))); break;
    case 2: {
        CommandArgs a(host, args, "SYS_DATETIME");
        VmAddr buf = a.Word(1);
        a.Buffer(buf, kDateTimeBytes);
        if (!a.ok()) return a.Refuse();
        DateTimeString(host, buf);
        break;
    }
    default: break;
    }
}

// Group 6: SYS_SOUND, SYS_MUSIC, SYS_MUSICSTOP, SYS_MUSICON, SYS_SOUNDLEN.
void SysAudioGroup(Host& host, uint32_t cmd, VmAddr args) {
    switch (cmd) {
    case 0: {
        CommandArgs a(host, args, "SYS_SOUND");
        const char* name = a.String(a.Word(1));
        if (!a.ok()) return a.Refuse();
        PlaySound(host, name);
        break;
    }
    case 1: {
        CommandArgs a(host, args, "SYS_MUSIC");
        uint32_t w1 = a.Word(1);
        if (!a.ok()) return a.Refuse();
        if (w1 == kMusicStop) return StopMusic(host);
        if (w1 == kMusicAgain) return PlayMusic(host, host.audio.lastMusicName);
        uint32_t length = 0;
        const char* name = a.String(w1, &length);
        if (!a.ok()) return a.Refuse();
        // A name that cannot be kept whole leaves LastMusicName as it was; it is still played
        // (and fails as any name too long for a path does).
        if (length < kMusicNameSize) std::memcpy(host.audio.lastMusicName, name, length + 1);
        PlayMusic(host, name);
        break;
    }
    case 2: StopMusic(host); break;
    case 3: SetResult32(host, host.audio.musicPlaying ? 1 : 0); break;
    case 4: {
        CommandArgs a(host, args, "SYS_SOUNDLEN");
        const char* name = a.String(a.Word(1));
        if (!a.ok()) return a.Refuse();
        SetResult32(host, GetWavLength(host, name));
        break;
    }
    default: break;
    }
}

// Group 9: the handle heap.
void SysHeapGroup(Host& host, uint32_t cmd, VmAddr args) {
    const SysCommandInfo* info = FindSysCommand(SysCommandWord(9, cmd));
    if (!info) return;
    CommandArgs a(host, args, info->name.data());  // the table's names are NUL-terminated literals
    uint32_t w1 = a.Word(1);
    if (!a.ok()) return a.Refuse();
    switch (cmd) {
    case 0: SetResult32(host, AllocHeap(host, w1)); break;
    case 1: FreeHeap(host, w1); break;
    case 2: {
        uint32_t sp = CbU32(host.vm, cb::kSP);
        SetCbU32(host.vm, cb::kSP, sp + kLockFrameBytes);
        VmAddr addr = LockHeap(host, w1);
        SetCbU32(host.vm, cb::kSP, sp);
        SetResult32(host, addr);
        break;
    }
    case 3: UnlockHeap(host, w1); break;
    case 4: SetResult32(host, GetHeapAdr(host, w1)); break;
    }
}

}  // namespace

void SysDispatch(Host& host) {
    if (MachineObserver* o = host.callObserver) {
        host.callObserver = nullptr;  // the call itself runs as it would unobserved
        o->BeforeSys(host);
        if (!host.exitRequested) SysDispatch(host);  // a debugger's quit at the call skips it
        host.callObserver = o;
        o->AfterSys(host);
        return;
    }
    VmAddr block = VmAddr(Reg(host.vm, 15));
    uint32_t word = 0;
    if (!ReadGuestU32(host.vm, block, word)) return ReportBadAddress(host, "SYS");
    uint32_t group = word >> 8, cmd = word & 255;
    if (group >= kSysGroupCount) return ReportUnknownCommand(host);
    VmAddr args = block + 4;
    switch (group) {
    case 0: SysFileGroup(host, cmd, args); break;      // files and folders
    case 1: break;                                     // no commands
    case 2: SysTimeGroup(host, cmd, args); break;      // program timer, clock, date
    case 3: SysFormatGroup(host, cmd, args); break;    // formatted output, strings, memory
    case 4: break;                                     // no commands
    case 5: SysGraphicsGroup(host, cmd, args); break;  // graphics
    case 6: SysAudioGroup(host, cmd, args); break;     // sound effects and music
    case 7: SysSystemGroup(host, cmd, args); break;    // system, window, clipboard, input
    case 8: SysProfileGroup(host, cmd, args); break;   // profile text
    case 9: SysHeapGroup(host, cmd, args); break;      // handle heap
    }
}

}  // namespace velm
