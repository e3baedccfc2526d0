// SysGraphicsGroup: system-call group 5, the twenty graphics commands. Each command's argument
// words, and the point list or buffer it names, are checked against MachineMemory before
// anything is drawn; a command given memory outside it reports the bad address and does nothing.
// Results go to R14 (32-bit results in its low four bytes, SYS_SETALPHA's count in all eight).
#include <cassert>
#include <cstdio>
#include <string>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/color.h"
#include "gfx/image_files.h"
#include "gfx/shapes.h"
#include "gfx/text.h"
#include "host/host.h"
#include "sys/dispatch.h"
#include "sys/params.h"

namespace velm {

namespace {

// A command's argument words, w1 is a[1], w2 a[2], ...: read from the ParamBlock as the command
// uses them when the whole block was checked at once (one 4-byte load each: the program has
// just stored them, and loading several as one wider load would wait for those stores), else
// from the words read one by one. Every command reads its words before it changes anything.
struct Args {
    const uint8_t* block;   // w1 in host memory, or null
    const uint32_t* words;  // words[k] is wk when block is null
    unsigned count;         // the command's words (GraphicsCommand::words)
    uint32_t operator[](unsigned k) const {
        assert(k >= 1 && k <= count);
        return block ? LoadU32(block + 4 * (k - 1)) : words[k];
    }
};

inline int32_t S(uint32_t w) { return int32_t(w); }

void SetR14Low(Host& host, uint32_t v) { SetResult32(host, v); }

// A command's checked argument words and the buffers it names.
struct Call {
    CommandArgs& args;
    VmAddr w1;
};

void CmdPolyline(Host& host, Call& c, const Args& a) {
    int32_t count = S(a[3]);
    if (count >= 2 && !c.args.Buffer(a[2], uint64_t(count) * 8)) return c.args.Refuse();
    DrawPolyline(host, a[1], a[2], count, a[4]);
}
void CmdRect(Host& host, Call&, const Args& a) {
    DrawRect(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), a[6], a[7]);
}
void CmdLoadBMForward(Host& host, Call& c, const Args&) { CmdLoadBM(host, c.w1); }
void CmdBlit(Host& host, Call&, const Args& a) {
    Blit(host, a[1], S(a[2]), S(a[3]), a[4], S(a[5]), S(a[6]), S(a[7]), S(a[8]), a[9], S(a[10]), S(a[11]));
}
void CmdFreeBM(Host& host, Call&, const Args& a) { FreeBitmap(host, a[1]); }
void CmdSetAlpha(Host& host, Call&, const Args& a) {
    int64_t selector = int64_t(uint64_t(a[6]) | uint64_t(a[7]) << 32);
    uint64_t n = SetAlpha(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), selector, uint8_t(a[8]));
    SetResult64(host, n);
}
void CmdGetPixel(Host& host, Call&, const Args& a) { SetR14Low(host, GetPixel(host, a[1], S(a[2]), S(a[3]))); }
void CmdPutPixel(Host& host, Call&, const Args& a) { PutPixel(host, a[1], S(a[2]), S(a[3]), a[4]); }
void CmdStretch(Host& host, Call&, const Args& a) {
    StretchBlit(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), a[6], S(a[7]), S(a[8]), S(a[9]), S(a[10]),
                S(a[11]), S(a[12]));
}
void CmdSaveBMForward(Host& host, Call& c, const Args&) { CmdSaveBM(host, c.w1); }
void CmdRGB2HSV(Host& host, Call&, const Args& a) { SetR14Low(host, RGBtoHSV(a[1])); }
void CmdHSV2RGB(Host& host, Call&, const Args& a) { SetR14Low(host, HSVtoRGB(a[1])); }
void CmdBMInfo(Host& host, Call& c, const Args& a) {
    uint8_t* out = c.args.Buffer(a[2], 24);
    if (!out) return c.args.Refuse();
    uint32_t info[6];
    GetBitmapInfo(host, a[1], info);
    for (int i = 0; i < 6; ++i) StoreU32(out + 4 * i, info[i]);
}
void CmdSetClip(Host& host, Call& c, const Args& a) {
    if (a[6] != 0 && !c.args.Buffer(a[6], 16)) return c.args.Refuse();
    SetClip(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), a[6]);
}
void CmdLinePat(Host& host, Call&, const Args& a) { SetR14Low(host, SetLinePattern(host, a[1])); }
void CmdColorize(Host& host, Call&, const Args& a) {
    Colorize(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), S(a[6]), S(a[7]), S(a[8]), S(a[9]));
}
// The text is copied first: drawing may change the memory it came from.
void CmdText(Host& host, Call& c, const Args& a) {
    uint32_t length = 0;
    const char* text = c.args.String(a[2], &length);
    if (!text) return c.args.Refuse();
    std::string copy(text, length);
    SetR14Low(host, DrawText(host, a[1], copy, S(a[3]), S(a[4]), S(a[5]), S(a[6]), a[7], a[8], a[9]));
}
void CmdHSVSquare(Host& host, Call&, const Args& a) {
    DrawHSVSquare(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), a[6] & 0xFF);
}
void CmdEllipse(Host& host, Call&, const Args& a) {
    DrawEllipse(host, a[1], S(a[2]), S(a[3]), S(a[4]), S(a[5]), a[6], a[7]);
}
void CmdNewBM(Host& host, Call&, const Args& a) {
    uint32_t h = CreateBitmap(host, a[1], a[2]);
    if (!host.exitRequested) SetR14Low(host, h);
}

struct GraphicsCommand {
    const char* name;
    uint8_t words;  // argument words read before the call (the image commands read their own)
    void (*run)(Host&, Call& c, const Args& a);
};

// ORDER GFXCMD: indexed by command number.
constexpr GraphicsCommand kGraphicsCommands[] = {
    {"SYS_POLYLINE", 4, CmdPolyline},    // 0  w1 hBM, w2 points, w3 count, w4 colour
    {"SYS_RECT", 7, CmdRect},            // 1  hBM, x, y, w, h, fill, frame
    {"SYS_LOADBM", 0, CmdLoadBMForward}, // 2  file name -> hBM or 0
    {"SYS_BLIT", 11, CmdBlit},           // 3  dst, dx, dy, src, sx, sy, w, h, mode, xlim, ylim
    {"SYS_FREEBM", 1, CmdFreeBM},        // 4  hBM
    {"SYS_SETALPHA", 8, CmdSetAlpha},    // 5  hBM, x, y, w, h, selector lo, hi, alpha -> count (64)
    {"SYS_GETPIXEL", 3, CmdGetPixel},    // 6  hBM, x, y -> colour
    {"SYS_PUTPIXEL", 4, CmdPutPixel},    // 7  hBM, x, y, colour
    {"SYS_STRETCH", 12, CmdStretch},     // 8  dst, dx, dy, dw, dh, src, sx, sy, sw, sh, xlim, ylim
    {"SYS_SAVEBM", 0, CmdSaveBMForward}, // 9  hBM, file name, type -> 1 or 0
    {"SYS_RGB2HSV", 1, CmdRGB2HSV},      // 10 colour -> HSV
    {"SYS_HSV2RGB", 1, CmdHSV2RGB},      // 11 HSV -> colour
    {"SYS_BMINFO", 2, CmdBMInfo},        // 12 hBM, six-word buffer
    {"SYS_SETCLIP", 6, CmdSetClip},      // 13 hBM, x, y, w, h, old clip buffer or 0
    {"SYS_LINEPAT", 1, CmdLinePat},      // 14 pattern -> previous pattern
    {"SYS_COLORIZE", 9, CmdColorize},    // 15 hBM, x, y, w, h, hue, saturation, brightness, contrast
    {"SYS_TEXT", 9, CmdText},            // 16 hBM, text, x, y, box width, line height, flags, bg, colour
    {"SYS_HSVSQUARE", 6, CmdHSVSquare},  // 17 hBM, x, y, w, h, hue
    {"SYS_ELLIPSE", 7, CmdEllipse},      // 18 hBM, x, y, w, h, fill, frame
    {"SYS_NEWBM", 2, CmdNewBM},          // 19 width, height -> hBM
};
constexpr uint32_t kGraphicsCommandCount = sizeof kGraphicsCommands / sizeof kGraphicsCommands[0];
static_assert(kGraphicsCommandCount == 20, "group 5 has twenty commands");

}  // namespace

void SysGraphicsGroup(Host& host, uint32_t cmd, VmAddr args) {
    if (cmd >= kGraphicsCommandCount) {
        ReportUnknownCommand(host);
        return;
    }
    const GraphicsCommand& command = kGraphicsCommands[cmd];
    CommandArgs checked(host, args, command.name);
    uint32_t words[13] = {};
    // One check for the whole ParamBlock; where it runs past the end of MachineMemory, word by
    // word, each address wrapping at 32 bits as the machine's do.
    const uint8_t* block = GuestSpan(host.vm, args, 4u * command.words);
    if (!block) {
        for (unsigned k = 1; k <= command.words; ++k) words[k] = checked.Word(k);
        if (!checked.ok()) return checked.Refuse();
    }
    Call call{checked, args};
    const Args a{block, words, command.words};
    command.run(host, call, a);
}

}  // namespace velm
