// SysProfileGroup (group 8): the profile text commands. Names, keys and values are read as
// checked guest strings and buffers are checked whole before the editor in profile.cpp runs, so
// a command given memory outside MachineMemory does nothing and is reported.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "host/host.h"
#include "sys/command_table.h"
#include "sys/dispatch.h"
#include "sys/params.h"
#include "sys/profile.h"

namespace velm {
namespace {

std::string_view Text(const char* s, uint32_t length) { return std::string_view(s, length); }

}  // namespace

void SysProfileGroup(Host& host, uint32_t cmd, VmAddr args) {
    const SysCommandInfo* info = FindSysCommand(SysCommandWord(8, cmd));
    if (!info) return ReportUnknownCommand(host);
    CommandArgs a(host, args, info->name.data());
    ProfileState& p = host.services.profile;
    switch (cmd) {
    case 2: return ProfileFree(p);
    case 9: return ProfileDelSection(p);
    case 12: return ProfileClear(p);
    case 13: return SetResult32(host, ProfileAtEnd(p));
    case 0:    // SYS_PROFLOAD
    case 1: {  // SYS_PROFSAVE
        const char* name = a.String(a.Word(1));
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, cmd == 0 ? ProfileLoad(host, name) : ProfileSave(host, name));
    }
    case 3:     // SYS_PROFSECTION
    case 4:     // SYS_PROFKEY
    case 7:     // SYS_PROFADDSECTION
    case 10: {  // SYS_PROFDELKEY
        uint32_t n = 0;
        const char* s = a.String(a.Word(1), &n);
        if (!a.ok()) return a.Refuse();
        std::string_view name = Text(s, n);
        uint32_t r = cmd == 3 ? ProfileSection(p, name)
                   : cmd == 4 ? ProfileKey(p, name)
                   : cmd == 7 ? ProfileAddSection(p, name)
                              : ProfileDelKey(p, name);
        return SetResult32(host, r);
    }
    case 5: {  // SYS_PROFGETNUM
        uint8_t* out = a.OutWord(a.Word(1));
        if (!a.ok()) return a.Refuse();
        uint32_t value = 0;
        bool stored = false;
        uint32_t r = ProfileGetNum(p, value, stored);
        if (stored) StoreU32(out, value);
        return SetResult32(host, r);
    }
    case 6:     // SYS_PROFGETSTR
    case 11:    // SYS_PROFNEXTSECTION
    case 16: {  // SYS_PROFNEXTLINE
        VmAddr at = a.Word(1);
        int32_t size = int32_t(a.Word(2));
        // The copy and its zero stay within the size; a size of 1 or less still takes the zero.
        uint8_t* buf = a.Buffer(at, uint32_t(std::max<int32_t>(size, 1)));
        if (!a.ok()) return a.Refuse();
        uint32_t r = cmd == 6 ? ProfileGetStr(p, buf, size)
                   : cmd == 11 ? ProfileNextSection(p, buf, size)
                               : ProfileNextLine(p, buf, size);
        return SetResult32(host, r);
    }
    case 8:     // SYS_PROFSETLINE
    case 15: {  // SYS_PROFADDSTR
        uint32_t nk = 0, nv = 0;
        const char* key = a.String(a.Word(1), &nk);
        const char* value = a.String(a.Word(2), &nv);
        if (!a.ok()) return a.Refuse();
        uint32_t r = cmd == 8 ? ProfileSetLine(p, Text(key, nk), Text(value, nv))
                              : ProfileAddStr(p, Text(key, nk), Text(value, nv));
        return SetResult32(host, r);
    }
    case 14: {  // SYS_PROFADDNUM
        uint32_t nk = 0;
        const char* key = a.String(a.Word(1), &nk);
        uint32_t number = a.Word(2), format = a.Word(3);
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, ProfileAddNum(p, Text(key, nk), number, format));
    }
    }
}

}  // namespace velm
