// SysFileGroup (group 0): the file and folder commands over the file layer, the merged listing
// and the base64 writer. Names, patterns, buffers and out-words are checked against
// MachineMemory before anything happens; names that would leave their root are refused by the
// file layer's BuildPath, whatever the command.
#include "files/file_commands.h"

#include <cstdio>
#include <cstring>

#include "files/listing.h"
#include "host/host.h"
#include "sys/command_table.h"
#include "sys/dispatch.h"
#include "sys/params.h"

namespace velm {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// FindFirst / FindNext's delivery: the entry at the cursor goes to the name buffer and the
// out-words that are not 0, and the cursor moves on. When an output lies outside
// MachineMemory the call is refused and the entry stays at the cursor.
void DeliverEntry(Host& host, CommandArgs& a, VmAddr nameOut, VmAddr attrOut, VmAddr sourceOut) {
    const ListingEntry* e = ListingCursor(host);
    if (!e) return SetResult32(host, kFail32);
    uint8_t* name = a.Buffer(nameOut, e->name.size() + 1);
    uint8_t* attr = a.OutWord(attrOut, true);
    uint8_t* source = a.OutWord(sourceOut, true);
    if (!a.ok()) return a.Refuse();
    std::memcpy(name, e->name.c_str(), e->name.size() + 1);
    if (attr) StoreU32(attr, e->attribute);
    if (source) StoreU32(source, e->source);
    ++host.services.findList.cursor;
    SetResult32(host, 0);
}

}  // namespace

uint32_t WriteBase64(FileLayer& layer, FileHandle handle, const uint8_t* data, int32_t count) {
    if (count <= 0) return 0;
    uint32_t written = 0;
    int32_t i = 0;
    int32_t b = 3;
    for (; i < count; i += 3) {
        b = count - i < 3 ? count - i : 3;
        uint32_t v = uint32_t(data[i]) << 16;
        if (b > 1) v |= uint32_t(data[i + 1]) << 8;
        if (b > 2) v |= data[i + 2];
        char group[4] = {kBase64Alphabet[v >> 18 & 63], kBase64Alphabet[v >> 12 & 63], kBase64Alphabet[v >> 6 & 63],
                         kBase64Alphabet[v & 63]};
        written += FileWrite(layer, handle, group, uint32_t(b + 1));
    }
    for (int32_t pad = 0; pad < 3 - b; ++pad) written += FileWrite(layer, handle, "=", 1);
    return written;
}

void SysFileGroup(Host& host, uint32_t cmd, VmAddr args) {
    const SysCommandInfo* info = FindSysCommand(SysCommandWord(0, cmd));
    if (!info) return ReportUnknownCommand(host);
    CommandArgs a(host, args, info->name.data());
    FileLayer& files = host.files;
    switch (cmd) {
    case 0: {  // SYS_FOPEN
        const char* name = a.String(a.Word(1));
        uint32_t mode = a.Word(2);
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, FileOpen(files, name, mode));
    }
    case 1: {  // SYS_FEOF
        uint32_t h = a.Word(1);
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, FileEof(files, h));
    }
    case 2:    // SYS_FREAD
    case 3: {  // SYS_FWRITE
        uint32_t h = a.Word(1), count = a.Word(3);
        uint8_t* buf = a.Buffer(a.Word(2), count);
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, cmd == 2 ? FileRead(files, h, buf, count) : FileWrite(files, h, buf, count));
    }
    case 4: {  // SYS_FSEEK
        uint32_t h = a.Word(1), offset = a.Word(2), origin = a.Word(3);
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, FileSeek(files, h, offset, origin));
    }
    case 5:    // SYS_FDELETE
    case 6:    // SYS_MKDIR
    case 7:    // SYS_RMDIR
    case 9:    // SYS_FSIZE
    case 10: {  // SYS_FTIME
        const char* name = a.String(a.Word(1));
        if (!a.ok()) return a.Refuse();
        if (cmd == 5) return FileDelete(files, name);
        if (cmd == 6) return SetResult32(host, MakeFolder(files, name));
        if (cmd == 7) return static_cast<void>(RemoveFolder(files, name));
        // A name in neither folder has no time; it reads as 0.
        uint32_t modTime = 0;
        uint32_t size = FileInfo(files, name, &modTime);
        if (cmd == 9) return SetResult32(host, size);
        // A recording keeps the time read; a replay puts back the time read then.
        if (host.outside) host.outside->FileTime(host, name, modTime);
        return SetResult64(host, modTime);
    }
    case 8: {  // SYS_FCLOSE
        uint32_t h = a.Word(1);
        if (!a.ok()) return a.Refuse();
        return FileClose(files, h);
    }
    case 11: {  // SYS_FINDFIRST
        const char* pattern = a.String(a.Word(1));
        VmAddr nameOut = a.Word(2), attrOut = a.Word(3), sourceOut = a.Word(4);
        a.OutWord(attrOut, true);
        a.OutWord(sourceOut, true);
        if (!a.ok()) return a.Refuse();
        ListFolders(host, pattern);
        return DeliverEntry(host, a, nameOut, attrOut, sourceOut);
    }
    case 12: {  // SYS_FINDNEXT
        VmAddr nameOut = a.Word(1), attrOut = a.Word(2), sourceOut = a.Word(3);
        if (!a.ok()) return a.Refuse();
        return DeliverEntry(host, a, nameOut, attrOut, sourceOut);
    }
    case 13:  // SYS_FINDCLOSE
        return FindClose(host);
    case 14: {  // SYS_FWRITE64
        uint32_t h = a.Word(1);
        VmAddr buf = a.Word(2);
        int32_t count = int32_t(a.Word(3));
        if (!a.ok()) return a.Refuse();
        if (count <= 0) return SetResult32(host, 0);
        const uint8_t* data = a.Buffer(buf, uint32_t(count));
        if (!a.ok()) return a.Refuse();
        return SetResult32(host, WriteBase64(files, h, data, count));
    }
    case 15: {  // SYS_FRENAME
        const char* from = a.String(a.Word(1));
        const char* to = a.String(a.Word(2));
        if (!a.ok()) return a.Refuse();
        return RenameFile(files, from, to);
    }
    }
}

}  // namespace velm
