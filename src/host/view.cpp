// The view's rules: which part of the ScreenBitmap a redisplay shows and where, its deferral
// while a delivery runs, the DirtyRect's flush, RefreshScreen and the tasks handed to the main
// loop. The platform's PresentRect only copies the rectangles decided here.
#include "host/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/host.h"
#include "host/window.h"
#include "msg/delivery.h"

namespace velm {

namespace {

// The double truncated toward zero to a signed 32-bit integer (saturating outside its range).
int32_t Trunc32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

double ViewFrameHeight(Host& host) {
    if (!host.shell.viewCreated) return 0;
    return double(host.platform.GetViewFrame().height);
}

void LogLine(Host& host, const char* format, double a, double b) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    SystemLog(host, line);
}

void LogLine(Host& host, const char* format, int32_t a, int32_t b) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    SystemLog(host, line);
}

// Replaces every byte that is not part of a well-formed UTF-8 sequence with U+FFFD.
std::string ValidUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0, n = in.size();
    while (i < n) {
        unsigned char c = in[i];
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len >= 3) {
            unsigned char c1 = in[i + 1];
            if (c == 0xE0 && c1 < 0xA0) ok = false;   // overlong
            if (c == 0xED && c1 >= 0xA0) ok = false;  // surrogate
            if (c == 0xF0 && c1 < 0x90) ok = false;   // overlong
            if (c == 0xF4 && c1 >= 0x90) ok = false;  // above U+10FFFF
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

void drawRect(Host& host, double x, double y, double w, double h) {
    ShellState& s = host.shell;
    double frameHeight = ViewFrameHeight(host);
    if (!s.paintNotify && !s.displayHold && !s.inLiveResize && host.msg.inGX) {
        // A half-drawn screen is not shown: the delivery redisplays this when it ends.
        DirtyRect& d = host.gfx.dirty;
        double top = frameHeight - (y + h), bottom = frameHeight - y;
        d.left = Trunc32(std::min(double(d.left), x));
        d.top = Trunc32(std::min(double(d.top), top));
        d.right = Trunc32(std::max(double(d.right), x + w));
        d.bottom = Trunc32(std::max(double(d.bottom), bottom));
        return;
    }
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (w <= 0 || h <= 0) {
        LogLine(host, "return dr w=%f h=%f", w, h);
        return;
    }
    if (y + h > double(s.viewHeight)) h = double(s.viewHeight) - y;

    const HostBitmap& screen = host.gfx.screen;
    double bw = double(screen.info.width), bh = double(screen.info.height);
    double sx = x, sy = frameHeight - (y + h), sw = w, sh = h;
    if (int64_t(Trunc32(sx)) + Trunc32(sw) > int64_t(bw)) {
        LogLine(host, "sr.size.width %d => %d", Trunc32(sw), Trunc32(bw - sx));
        sw = bw - sx;
    }
    if (int64_t(Trunc32(sy)) + Trunc32(sh) > int64_t(bh)) {
        LogLine(host, "sr.size.height %d => %d", Trunc32(sh), Trunc32(bh - sy));
        sh = bh - sy;
    }
    if (sw <= 0 || sh <= 0) {
        LogLine(host, "return sr w=%f h=%f", sw, sh);
        return;
    }

    // The sub-image is the part of the source inside the bitmap (a source reaching above the
    // bitmap, when the view is taller than the bitmap's rows below it, is cut there), drawn
    // over the whole destination.
    int32_t sx0 = std::max(Trunc32(sx), 0), sy0 = std::max(Trunc32(sy), 0);
    int32_t sx1 = std::min(Trunc32(sx + sw), int32_t(screen.info.width));
    int32_t sy1 = std::min(Trunc32(sy + sh), int32_t(screen.info.height));
    if (screen.pixels && sx1 > sx0 && sy1 > sy0) {
        Frame src{sx0, sy0, sx1 - sx0, sy1 - sy0};
        int32_t dx = Trunc32(x), dw = Trunc32(w), dh = Trunc32(h);
        Frame dst{dx, Trunc32(frameHeight - (y + h)), dw, dh};
        if (dw > 0 && dh > 0) host.platform.PresentRect(screen.pixels.get(), screen.info.pitch, src, dst);
    }

    if (s.paintNotify) {
        s.paintNotify = false;
        PostMessage(host, 16, 0, 0, 0);
    }
}

void FlushDirtyRect(Host& host) {
    DirtyRect& d = host.gfx.dirty;
    if (d.left >= d.right) return;
    int32_t left = d.left, right = d.right, bottom = d.bottom;
    int32_t top = std::max(d.top, 0);
    d = DirtyRect{};
    int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
    // A rectangle of no height is a request the platform ignores.
    if (h <= 0) return;
    host.platform.InvalidateRect(left, top, int32_t(w), int32_t(h));
    // The window system redisplays only what lies inside the view: a DirtyRect reaching past
    // the view's right or top edge (drawing is not clipped to the window) is cut there, so that
    // the part inside is not stretched over a wider rectangle.
    double frameHeight = ViewFrameHeight(host);
    double viewWidth = host.shell.viewCreated ? double(host.platform.GetViewFrame().width) : 0;
    double x = double(left), y = frameHeight - double(bottom), dw = double(w), dh = double(h);
    if (x + dw > viewWidth) dw = viewWidth - x;
    if (y + dh > frameHeight) dh = frameHeight - y;
    if (dw <= 0 || dh <= 0) return;
    // Asked for, not drawn: one bounding rectangle of every request until the refresh.
    ShellState& s = host.shell;
    if (!s.redisplayPending) {
        s.redisplayPending = true;
        s.redisplayX0 = x;
        s.redisplayY0 = y;
        s.redisplayX1 = x + dw;
        s.redisplayY1 = y + dh;
    } else {
        s.redisplayX0 = std::min(s.redisplayX0, x);
        s.redisplayY0 = std::min(s.redisplayY0, y);
        s.redisplayX1 = std::max(s.redisplayX1, x + dw);
        s.redisplayY1 = std::max(s.redisplayY1, y + dh);
    }
}

namespace {

// Draws the redisplay that was asked for, now.
void ShowRedisplay(Host& host) {
    ShellState& s = host.shell;
    if (!s.redisplayPending) return;
    s.redisplayPending = false;
    drawRect(host, s.redisplayX0, s.redisplayY0, s.redisplayX1 - s.redisplayX0, s.redisplayY1 - s.redisplayY0);
}

}  // namespace

void RunRedisplay(Host& host) {
    if (host.msg.inGX) return;
    ShowRedisplay(host);
}

bool RedisplayPending(const Host& host) { return host.shell.redisplayPending; }

void RefreshScreen(Host& host, uint32_t pause) {
    if (pause == 0) {
        host.shell.refreshTaskPending = true;
        return;
    }
    // The screen is shown now, before the pause: the program asked for exactly that.
    host.shell.displayHold = true;
    FlushDirtyRect(host);
    ShowRedisplay(host);
    host.platform.SleepMicros(pause * 10000u);
}

void SetCursorShape(Host& host, uint16_t shape) {
    host.platform.SetCursorShape(shape == 2 ? 2 : 0);
}

void SetWindowTitle(Host& host, const std::string& title) {
    host.shell.pendingTitle = ValidUtf8(title);
    host.shell.titleTaskPending = true;
}

void RunViewTasks(Host& host) {
    ShellState& s = host.shell;
    if (host.msg.inGX) return;
    if (s.refreshTaskPending) {
        s.refreshTaskPending = false;
        s.displayHold = true;
        FlushDirtyRect(host);
        ShowRedisplay(host);
        s.displayHold = false;
    }
    if (s.titleTaskPending) {
        s.titleTaskPending = false;
        s.titleChanging = true;
        host.platform.SetWindowTitle(s.pendingTitle);
        s.titleChanging = false;
    }
    if (s.closeRequestPending) {
        s.closeRequestPending = false;
        CloseRequested(host);
    }
}

bool ViewTasksPending(const Host& host) {
    const ShellState& s = host.shell;
    return !host.msg.inGX && (s.refreshTaskPending || s.titleTaskPending || s.closeRequestPending);
}

}  // namespace velm
