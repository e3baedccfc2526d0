// Group 7, the system, window and input commands, and the clock and date operations of group 2.
// Each command reads its ParamBlock words and guest buffers through CommandArgs, which checks
// every extent against MachineMemory; the operations behind them belong to the window, the
// view, message delivery and the platform.
#include "sys/system_commands.h"

#include <sys/utsname.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/view.h"
#include "host/window.h"
#include "msg/delivery.h"
#include "msg/queue.h"
#include "sys/dispatch.h"
#include "sys/params.h"

namespace velm {

namespace {

constexpr uint32_t kDateTimeBytes = 20;          // "YYYY-MM-DD hh:mm:ss" and its NUL
constexpr uint32_t kMessageRecordBytes = 16;     // code, p1, p2, p3
// CmdKeyName: games size their buffer for this text (4 bytes with its NUL) and show it as the
// Command key's name; it stays "Cmd" although Control plays that key here.
constexpr const char kCmdKeyName[] = "Cmd";
constexpr const char kTitleTooLong[] = "Title too long";
constexpr uint32_t kHostPlatformCode = 1;
constexpr int kHostMajor = 6, kHostMinor = 2;

// ---- Guest text ----

// Length of the longest prefix of `text` made of whole UTF-8 characters within `limit` bytes.
size_t Utf8PrefixWithin(const std::string& text, size_t limit) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, length = int32_t(std::min(text.size(), limit));
    while (i < length) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return size_t(start);
    }
    return size_t(i);
}

bool IsUtf8(const char* s, uint32_t length) {
    if (length > uint32_t(INT32_MAX)) return false;  // beyond what one check can index
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
    int32_t i = 0, n = int32_t(length);
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Copies `text` and its NUL to the guest buffer at `buf`.
void WriteGuestText(CommandArgs& a, VmAddr buf, std::string_view text) {
    uint8_t* p = a.Buffer(buf, uint64_t(text.size()) + 1);
    if (!a.ok()) return a.Refuse();
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
}

uint64_t PackSize(int64_t width, int64_t height) { return uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32; }

// ---- The commands, ORDER SYS7 ----

void SysAlert(Host& host, CommandArgs& a) {
    const char* text = a.String(a.Word(1));
    if (!a.ok()) return a.Refuse();
    ShowAlert(host, text);
}

// The host's line break for the program's own text files: CR LF, written with its NUL.
void GetEOL(Host& host, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    int32_t size = int32_t(a.Word(2));
    if (!a.ok()) return a.Refuse();
    if (size <= 2) {
        ShowAlert(host, "GetEOL: buffer too small");
        return SetResult32(host, 2);
    }
    uint8_t* p = a.Buffer(buf, 3);
    if (!a.ok()) return a.Refuse();
    p[0] = 13, p[1] = 10, p[2] = 0;
    SetResult32(host, 2);
}

// VisibleFrameSize, measured at screen set-up.
void SysScreenArea(Host& host, CommandArgs&) {
    SetResult64(host, PackSize(host.gfx.visibleFrameWidth, host.gfx.visibleFrameHeight));
}

// The 16-byte Message record at w1 is read whole, handed to the queue inspection and written
// back whole, so words the inspection leaves alone keep their values.
template <uint8_t (*Inspect)(Host&, Message&)>
void QueueInspection(Host& host, CommandArgs& a) {
    VmAddr rec = a.Word(1);
    uint8_t* p = a.Buffer(rec, kMessageRecordBytes);
    if (!a.ok()) return a.Refuse();
    Message m{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)};
    uint8_t found = Inspect(host, m);
    StoreU32(p, m.code), StoreU32(p + 4, m.p1), StoreU32(p + 8, m.p2), StoreU32(p + 12, m.p3);
    SetResult32(host, found);
}

// The clipboard's text as UTF-8 with its NUL in at most w2 - 1 bytes. Text that does not fit is
// cut after the last whole character that does.
void SysClipGet(Host& host, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    int32_t size = int32_t(a.Word(2));
    if (!a.ok()) return a.Refuse();
    std::string text = host.platform.GetClipboardText();
    text.resize(std::strlen(text.c_str()));  // the text ends at its first NUL
    if (text.empty()) return WriteGuestText(a, buf, "");
    if (size <= 1) return;
    size_t room = size_t(size) - 1;  // bytes in all, the NUL included
    text.resize(Utf8PrefixWithin(text, room - 1));
    WriteGuestText(a, buf, text);
}

// Bytes that are not UTF-8 leave the clipboard cleared and empty.
void SysClipSet(Host& host, CommandArgs& a) {
    uint32_t length = 0;
    const char* text = a.String(a.Word(1), &length);
    if (!a.ok()) return a.Refuse();
    host.platform.SetClipboardText(IsUtf8(text, length) ? std::string(text, length) : std::string());
}

void SysReserved7(Host&, CommandArgs&) {}

constexpr uint32_t kGeometryBytes = 20;  // x, y, width, height, fullScreen

// Before HostReady GetWindowGeometry writes nothing, so the five words keep their values.
void SysGetWindow(Host& host, CommandArgs& a) {
    VmAddr at = a.Word(1);
    uint8_t* p = a.Buffer(at, kGeometryBytes);
    if (!a.ok()) return a.Refuse();
    WindowGeometry g{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12), LoadU32(p + 16)};
    GetWindowGeometry(host, g);
    StoreU32(p, g.x), StoreU32(p + 4, g.y), StoreU32(p + 8, g.width), StoreU32(p + 12, g.height);
    StoreU32(p + 16, g.fullScreen);
}

void SysSetWindow(Host& host, CommandArgs& a) {
    VmAddr at = a.Word(1);
    const uint8_t* p = a.Buffer(at, kGeometryBytes);
    if (!a.ok()) return a.Refuse();
    host.shell.requestedGeometry = {LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12), LoadU32(p + 16)};
    SetWindowGeometry(host);
}

void SysViewSize(Host& host, CommandArgs&) { SetResult64(host, PackSize(host.shell.viewWidth, host.shell.viewHeight)); }

void SysTitle(Host& host, CommandArgs& a) {
    uint32_t length = 0;
    const char* title = a.String(a.Word(1), &length);
    if (!a.ok()) return a.Refuse();
    char* buffer = host.sysCommands.titleBuffer;
    if (length > kTitleBufferBytes - 1) std::memcpy(buffer, kTitleTooLong, sizeof kTitleTooLong);
    else std::memcpy(buffer, title, length + 1);
    SetWindowTitle(host, buffer);
}

void SysSaveDir(Host& host, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    if (!a.ok()) return a.Refuse();
    WriteGuestText(a, buf, host.folders.saveFolder);
}

void SysAppDir(Host& host, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    if (!a.ok()) return a.Refuse();
    WriteGuestText(a, buf, host.folders.bundlePath);
}

// Games check the version of the platform they were written for, so the command reports that
// platform at one fixed release whatever this machine runs; the real system is shown by
// `velm --version` and in the log line at start-up (HostSystemText).
void SysVersion(Host& host, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    if (!a.ok()) return a.Refuse();
    WriteGuestText(a, buf, VersionText(kReportedOsRelease));
    if (a.ok()) SetResult32(host, PackedVersionWord(kReportedOsRelease));
}

void SysCmdKey(Host&, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    if (!a.ok()) return a.Refuse();
    WriteGuestText(a, buf, kCmdKeyName);
}

void SysCursor(Host& host, CommandArgs& a) {
    uint32_t shape = a.Word(1);
    if (!a.ok()) return a.Refuse();
    SetCursorShape(host, uint16_t(shape));
}

void SysOpenUrl(Host& host, CommandArgs& a) {
    uint32_t length = 0;
    const char* url = a.String(a.Word(1), &length);
    if (!a.ok()) return a.Refuse();
    std::string_view text(url, length);
    if (IsOpenableUrl(text)) host.platform.OpenURL(std::string(text));
}

// ScreenBitmapSize: the size the ScreenBitmap was made with.
void SysScreenSize(Host& host, CommandArgs&) {
    SetResult64(host, PackSize(host.gfx.screenBitmapWidth, host.gfx.screenBitmapHeight));
}

void SysInputState(Host& host, CommandArgs& a) {
    uint32_t mask = a.Word(1);
    if (!a.ok()) return a.Refuse();
    SetResult32(host, host.input.bits & mask);
}

void SysRefresh(Host& host, CommandArgs& a) {
    uint32_t pause = a.Word(1);
    if (!a.ok()) return a.Refuse();
    RefreshScreen(host, pause);
}

void SysPathSep(Host&, CommandArgs& a) {
    VmAddr buf = a.Word(1);
    uint8_t* p = a.Buffer(buf, 2);
    if (!a.ok()) return a.Refuse();
    p[0] = '/', p[1] = 0;
}

struct SystemCommand {
    const char* name;
    void (*run)(Host&, CommandArgs&);
};

// Group 7, ORDER SYS7: the command number is the index.
const SystemCommand kSystemCommands[] = {
    {"SYS_ALERT", SysAlert},              // 0  show w1's text, wait for the dismissal
    {"GetEOL", GetEOL},                   // 1  CR LF NUL at w1 (size w2); R14 = 2
    {"SYS_SCREENAREA", SysScreenArea},    // 2  R14 = visible frame of the main display
    {"SYS_PEEKKEY", QueueInspection<PeekKeyMessage>},  // 3  next key or button message
    {"SYS_TAKEMOVE", QueueInspection<TakeMouseMove>},  // 4  newest leading mouse position
    {"SYS_CLIPGET", SysClipGet},          // 5  clipboard text to w1 (size w2)
    {"SYS_CLIPSET", SysClipSet},          // 6  clipboard text from w1
    {"SYS_RESERVED7", SysReserved7},      // 7  nothing
    {"SYS_GETWINDOW", SysGetWindow},      // 8  window geometry to the five words at w1
    {"SYS_SETWINDOW", SysSetWindow},      // 9  RequestedGeometry from w1, then applied
    {"SYS_VIEWSIZE", SysViewSize},        // 10 R14 = ViewWidth, ViewHeight
    {"SYS_TITLE", SysTitle},              // 11 window title from w1
    {"SYS_SAVEDIR", SysSaveDir},          // 12 SaveFolder to w1
    {"SYS_APPDIR", SysAppDir},            // 13 BundlePath to w1
    {"SYS_VERSION", SysVersion},          // 14 version text to w1; R14 = packed version
    {"SYS_CMDKEY", SysCmdKey},            // 15 CmdKeyName to w1
    {"SYS_CURSOR", SysCursor},            // 16 cursor shape w1
    {"SYS_OPENURL", SysOpenUrl},          // 17 open the address w1
    {"SYS_SCREENSIZE", SysScreenSize},    // 18 R14 = ScreenBitmapSize
    {"SYS_INPUTSTATE", SysInputState},    // 19 R14 = InputState & w1
    {"SYS_PATHSEP", SysPathSep},          // 20 "/" NUL to w1
    {"SYS_REFRESH", SysRefresh},          // 21 show the screen now; pause w1 hundredths
};

bool IsUrlChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void SysSystemGroup(Host& host, uint32_t cmd, VmAddr args) {
    constexpr size_t kCount = sizeof kSystemCommands / sizeof kSystemCommands[0];
    if (cmd >= kCount) return ReportUnknownCommand(host);
    CommandArgs a(host, args, kSystemCommands[cmd].name);
    kSystemCommands[cmd].run(host, a);
}

uint64_t MillisecondClock(Host& host) { return host.platform.MonotonicNanos() / 1000000u; }

void DateTimeString(Host& host, VmAddr buffer) {
    uint8_t* p = GuestSpan(host.vm, buffer, kDateTimeBytes);
    if (!p) return;
    LocalDateTime t = host.platform.LocalTime();
    char text[64];
    std::snprintf(text, sizeof text, "%4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    text[kDateTimeBytes - 1] = 0;
    std::memcpy(p, text, kDateTimeBytes);
}

std::string HostSystemText() {
    struct utsname names;
    if (uname(&names) != 0) return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

std::string VersionText(const OsRelease& r) {
    char text[64];
    std::snprintf(text, sizeof text, "VELM %d.%d - Mac OS X %d.%d.%d", kHostMajor, kHostMinor, int(r.major),
                  int(r.minor), int(r.patch));
    return text;
}

uint32_t PackedVersionWord(const OsRelease& r) {
    return kHostPlatformCode | (r.major & 0xFF) << 16 | (r.minor & 0xFF) << 24;
}

// Only addresses for the browser and the mail program are opened: a game file must not start
// other programs through other schemes (file:, custom handlers). The address must also be
// well formed: printable ASCII from the URL character set, percent escapes complete, and for
// http and https a host part.
bool IsOpenableUrl(std::string_view url) {
    size_t rest = 0;
    if (StartsWithNoCase(url, "http://")) rest = 7;
    else if (StartsWithNoCase(url, "https://")) rest = 8;
    else if (StartsWithNoCase(url, "mailto:")) rest = 7;
    else return false;
    if (rest == url.size()) return false;
    for (size_t i = 0; i < url.size(); ++i) {
        if (!IsUrlChar(url[i])) return false;
        if (url[i] == '%' && (i + 2 >= url.size() || !IsHexDigit(url[i + 1]) || !IsHexDigit(url[i + 2]))) return false;
    }
    if (url[rest - 1] == '/') {  // http, https: the authority up to the path, query or fragment
        size_t end = url.find_first_of("/?#", rest);
        if ((end == std::string_view::npos ? url.size() : end) == rest) return false;
    }
    return true;
}

}  // namespace velm
