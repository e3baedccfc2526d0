// Shapes: patterned lines (vertical and horizontal ones clipped first, others by Bresenham over
// the whole line), point lists, rectangles, the midpoint ellipse and the HSV square. Lines,
// rectangles and ellipses blend their colours; the HSV square writes opaque pixels.
#include "gfx/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gfx/blend.h"
#include "host/host.h"

namespace velm {

namespace {

bool Present(uint32_t colour) { return colour >= 0x01000000u; }

// One line position: inside the clip rectangle it consumes a pattern bit (bit 31 first) and is
// drawn when that bit was 1; outside it consumes nothing.
inline void PlotLine(GfxState& g, const PixelView& v, int64_t x, int64_t y, uint32_t colour) {
    if (!v.InClip(x, y)) return;
    uint32_t pat = g.linePattern;
    if (pat & 0x80000000u) BlendPixel(v.At(int32_t(x), int32_t(y)), colour);
    g.linePattern = (pat << 1) | (pat >> 31);
}

inline void BlendIfInClip(const PixelView& v, int64_t x, int64_t y, uint32_t colour) {
    if (v.InClip(x, y)) BlendPixel(v.At(int32_t(x), int32_t(y)), colour);
}

// Blends `colour` into row y over columns [x0, x1), clipped.
void FillSpan(const GfxState& g, const PixelView& v, int64_t y, int64_t x0, int64_t x1, uint32_t colour) {
    if (y < v.clipY0 || y >= v.clipY1) return;
    x0 = std::max<int64_t>(x0, v.clipX0);
    x1 = std::min<int64_t>(x1, v.clipX1);
    if (x0 < x1) BlendFillRow(g, v.At(int32_t(x0), int32_t(y)), int32_t(x1 - x0), colour);
}

struct Mark {
    bool any = false;
    int64_t x = 0, y = 0, w = 0, h = 0;
};

// Steps along the major axis before a walk from `from` in direction `step` reaches [lo, hi]:
// the positions before it lie outside the clip rectangle, plot nothing and use no pattern bits.
int64_t StepsToEnter(int64_t from, int64_t step, int64_t lo, int64_t hi) {
    if (step > 0 && from < lo) return lo - from;
    if (step < 0 && from > hi) return from - hi;
    return 0;
}

// Moves a Bresenham walk (major extent dMaj, minor extent dMin) on by k steps at once, exactly as
// k single steps would: after k steps the minor coordinate has moved ceil((2·dMin·k − dMaj) /
// (2·dMaj)) times (never fewer than 0), and the error term follows from that count. Products
// reach 2^65, so they are formed in 128 bits.
void SkipSteps(int64_t k, int64_t dMaj, int64_t dMin, int64_t sMaj, int64_t sMin, int64_t& maj, int64_t& min,
               int64_t& e) {
    if (k <= 0) return;
    __int128 num = __int128(2) * dMin * k - dMaj, den = __int128(2) * dMaj;
    __int128 m = num <= 0 ? 0 : (num + den - 1) / den;
    maj += sMaj * k;
    min += sMin * int64_t(m);
    e = int64_t(__int128(2) * dMin - dMaj + __int128(2) * k * dMin - den * m);
}

// Draws the line into an already selected view; returns what it marks.
Mark LineInView(GfxState& g, const PixelView& v, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour) {
    Mark m;
    int64_t cl = v.clipX0, cr = v.clipX1 - 1, ct = v.clipY0, cb = v.clipY1 - 1;
    if (x1 == x2) {
        if (x1 < cl || x1 > cr) return m;
        if (y1 == y2) {
            PlotLine(g, v, x1, y1, colour);
            return {true, x1, y1, 1, 1};
        }
        int64_t from, to;
        if (y2 > y1) {
            if (y2 < ct || y1 > cb) return m;
            from = std::max(y1, ct);
            to = std::min(y2, cb);
            for (int64_t y = from; y <= to; ++y) PlotLine(g, v, x1, y, colour);
        } else {
            if (y1 < ct || y2 > cb) return m;
            from = std::min(y1, cb);
            to = std::max(y2, ct);
            for (int64_t y = from; y >= to; --y) PlotLine(g, v, x1, y, colour);
        }
        int64_t top = std::min(from, to), bottom = std::max(from, to);
        return {true, x1, top, 1, bottom - top + 1};
    }
    if (y1 == y2) {
        if (y1 < ct || y1 > cb) return m;
        int64_t from, to;
        if (x2 > x1) {
            if (x2 < cl || x1 > cr) return m;
            from = std::max(x1, cl);
            to = std::min(x2, cr);
            for (int64_t x = from; x <= to; ++x) PlotLine(g, v, x, y1, colour);
        } else {
            if (x1 < cl || x2 > cr) return m;
            from = std::min(x1, cr);
            to = std::max(x2, cl);
            for (int64_t x = from; x >= to; --x) PlotLine(g, v, x, y1, colour);
        }
        int64_t left = std::min(from, to), right = std::max(from, to);
        return {true, left, y1, right - left + 1, 1};
    }
    int64_t dx = std::llabs(x2 - x1), dy = std::llabs(y2 - y1);
    int64_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
    int64_t x = x1, y = y1;
    // x and y only ever move by sx and sy: once a position lies past the clip rectangle in
    // either direction of travel, no later one can lie inside it, and positions outside consume
    // no pattern bits, so the walk may end there.
    auto past = [&]() { return (sx > 0 ? x >= v.clipX1 : x < v.clipX0) || (sy > 0 ? y >= v.clipY1 : y < v.clipY0); };
    if (dx >= dy) {
        int64_t e = 2 * dy - dx;
        int64_t n = StepsToEnter(x1, sx, cl, cr);
        if (n > dx) return {true, std::min(x1, x2), std::min(y1, y2), dx + 1, dy + 1};
        SkipSteps(n, dx, dy, sx, sy, x, y, e);
        for (; n <= dx; ++n) {
            PlotLine(g, v, x, y, colour);
            if (e > 0) {
                y += sy;
                e += 2 * (dy - dx);
            } else {
                e += 2 * dy;
            }
            x += sx;
            if (past()) break;
        }
    } else {
        int64_t e = 2 * dx - dy;
        int64_t n = StepsToEnter(y1, sy, ct, cb);
        if (n > dy) return {true, std::min(x1, x2), std::min(y1, y2), dx + 1, dy + 1};
        SkipSteps(n, dy, dx, sy, sx, y, x, e);
        for (; n <= dy; ++n) {
            PlotLine(g, v, x, y, colour);
            if (e > 0) {
                x += sx;
                e += 2 * (dx - dy);
            } else {
                e += 2 * dx;
            }
            y += sy;
            if (past()) break;
        }
    }
    return {true, std::min(x1, x2), std::min(y1, y2), dx + 1, dy + 1};
}

void MarkScreen(Host& host, uint32_t hBM, const Mark& m) {
    if (hBM == kScreenBitmap && m.any) MarkDirty(host, int32_t(m.x), int32_t(m.y), int32_t(m.w), int32_t(m.h));
}

// The value stored for a channel: the low 8 bits of trunc(d); a channel computed from a
// fraction with denominator 0 (not a number) is 0.
inline uint8_t TruncByte(double d) {
    if (std::isnan(d)) return 0;
    return uint8_t(int64_t(std::trunc(d)));
}

}  // namespace

uint32_t SetLinePattern(Host& host, uint32_t pattern) {
    uint32_t old = host.gfx.linePattern;
    host.gfx.linePattern = pattern;
    return old;
}

void DrawLine(Host& host, uint32_t hBM, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    const PixelView& v = StartDST(host, hBM);
    Mark m = LineInView(host.gfx, v, x1, y1, x2, y2, colour);
    EndDST(host);
    MarkScreen(host, hBM, m);
}

void DrawPolyline(Host& host, uint32_t hBM, VmAddr points, int32_t count, uint32_t colour) {
    if (count < 2) return;
    const uint8_t* p = GuestSpanRead(host.vm, points, uint64_t(count) * 8);
    if (!p) return;
    for (int32_t i = 0; i + 1 < count; ++i) {
        // Read fresh per segment: the list lies in machine memory that no drawing here changes.
        int32_t xa = int32_t(LoadU32(p + 8 * i)), ya = int32_t(LoadU32(p + 8 * i + 4));
        int32_t xb = int32_t(LoadU32(p + 8 * i + 8)), yb = int32_t(LoadU32(p + 8 * i + 12));
        DrawLine(host, hBM, xa, ya, xb, yb, colour);
    }
}

void DrawRect(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t fill, uint32_t frame) {
    const PixelView& v = StartDST(host, hBM);
    if (Present(fill)) {
        int64_t inset = Present(frame) ? 1 : 0;
        int64_t x0 = std::max<int64_t>(int64_t(x) + inset, v.clipX0);
        int64_t x1 = std::min<int64_t>(int64_t(x) + w - inset, v.clipX1);
        int64_t y0 = std::max<int64_t>(int64_t(y) + inset, v.clipY0);
        int64_t y1 = std::min<int64_t>(int64_t(y) + h - inset, v.clipY1);
        if (x0 < x1)
            for (int64_t row = y0; row < y1; ++row)
                BlendFillRow(host.gfx, v.At(int32_t(x0), int32_t(row)), int32_t(x1 - x0), fill);
    }
    EndDST(host);
    if (Present(frame)) {
        int32_t r = int32_t(uint32_t(x) + uint32_t(w) - 1), b = int32_t(uint32_t(y) + uint32_t(h) - 1);
        DrawLine(host, hBM, x, y, r, y, frame);
        DrawLine(host, hBM, r, y, r, b, frame);
        DrawLine(host, hBM, r, b, x, b, frame);
        DrawLine(host, hBM, x, b, x, y, frame);
    }
    if (hBM == kScreenBitmap) MarkDirty(host, x, y, w, h);
}

void DrawEllipse(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t fill,
                 uint32_t frame) {
    uint32_t rim = Present(frame) ? frame : fill;
    if (w == 0 || h == 0) {
        DrawLine(host, hBM, x, y, int32_t(uint32_t(x) + uint32_t(w)), int32_t(uint32_t(y) + uint32_t(h)), rim);
        return;
    }
    const PixelView& v = StartDST(host, hBM);
    const GfxState& g = host.gfx;
    bool filled = Present(fill);
    // Machine arithmetic: 32 bits with wrap-around; the decision terms are tested as signed.
    uint32_t ew = (w % 2 == 0) ? 1 : 0, eh = (h % 2 == 0) ? 1 : 0;
    uint32_t cx = uint32_t(x) + uint32_t(int32_t(uint32_t(w) - ew) / 2);
    uint32_t aw = uint32_t(w) - 1 - ew, bh = uint32_t(h) - 1 - eh;
    uint32_t A = aw * aw, B = bh * bh;
    uint32_t ry = uint32_t(int32_t(uint32_t(h) - eh) / 2);
    uint32_t xl = cx, xr = cx + ew, yt = uint32_t(y), yb = uint32_t(y) + 2 * ry + eh;
    auto rimPoint = [&](uint32_t px, uint32_t py) { BlendIfInClip(v, int32_t(px), int32_t(py), rim); };
    auto fillRow = [&](uint32_t row, uint32_t from, uint32_t to) {  // columns from..to inclusive
        FillSpan(g, v, int32_t(row), int32_t(from), int64_t(int32_t(to)) + 1, fill);
    };
    rimPoint(xl, yt);
    if (ew) rimPoint(xr, yt);
    if (yb != yt) {
        rimPoint(xl, yb);
        if (ew) rimPoint(xr, yb);
    }
    uint32_t K = ry * A;
    uint32_t D1 = A / 4 + B / 2 - (A / 2) * ry, D2 = B / 4 + A / 2 - K, S = 0;
    uint32_t B3 = B + B / 2, A3 = A + A / 2, C = B + B / 2 + A;
    do {
        if (int32_t(D1) < 0) {  // sideways
            xl -= 1;
            xr += 1;
            D1 += B3 + S;
            S += B;
            D2 += S;
        } else if (int32_t(D2) < 0) {  // diagonally
            uint32_t d1 = D1 + C + S - K;
            S += B;
            D2 += A3 - K + S;
            K -= A;
            yt += 1;
            if (filled) {
                fillRow(yt, xl, xr);
                if (yt != yb - 1) fillRow(yb - 1, xl, xr);
            }
            xl -= 1;
            xr += 1;
            yb -= 1;
            D1 = d1;
        } else {  // vertically
            D2 += A3 - K;
            K -= A;
            yt += 1;
            D1 -= K;
            if (filled && int32_t(yb) > int32_t(yt)) {
                fillRow(yt, xl + 1, xr - 1);
                if (yt != yb - 1) fillRow(yb - 1, xl + 1, xr - 1);
            }
            yb -= 1;
        }
        if (int32_t(yb) >= int32_t(yt)) {
            rimPoint(xl, yt);
            if (xl != xr) rimPoint(xr, yt);
            if (int32_t(yb) > int32_t(yt)) {
                rimPoint(xl, yb);
                if (xl != xr) rimPoint(xr, yb);
            }
        }
        // While the loop goes on, yt only grows and yb only shrinks, and every row drawn from
        // here on lies between them: once that range has left the clip rectangle, nothing more
        // would be drawn (a huge ellipse over a small bitmap would otherwise walk for seconds).
    } while (int32_t(yb) > int32_t(yt) && int32_t(yt) < v.clipY1 && int32_t(yb) >= v.clipY0);
    EndDST(host);
    if (hBM == kScreenBitmap) MarkDirty(host, x, y, int32_t(uint32_t(w) + 1), int32_t(uint32_t(h) + 1));
}

void DrawHSVSquare(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t hue) {
    int64_t aw = std::llabs(int64_t(w)), ah = std::llabs(int64_t(h));
    if (w == 0 || h == 0) {
        if (hBM == kScreenBitmap) MarkDirty(host, x, y, int32_t(aw), int32_t(ah));
        return;
    }
    const PixelView& v = StartDST(host, hBM);
    double H = 167.0 - double(hue & 0xFF);
    if (H < 0) H += 252.0;
    double pos = H / 42.0, i = std::floor(pos), f = pos - i;
    int sector = int(i);
    // Only the rows and columns inside the clip rectangle are visited.
    int64_t j0 = std::max<int64_t>(0, int64_t(v.clipY0) - y), j1 = std::min<int64_t>(ah, int64_t(v.clipY1) - y);
    int64_t k0 = std::max<int64_t>(0, int64_t(v.clipX0) - x), k1 = std::min<int64_t>(aw, int64_t(v.clipX1) - x);
    for (int64_t j = j0; j < j1; ++j) {
        double vv = double(h < 0 ? ah - 1 - j : j) / double(ah - 1);
        uint8_t V = TruncByte(vv * 255);
        uint8_t* row = v.Row(int32_t(y + j));
        for (int64_t k = k0; k < k1; ++k) {
            double s = double(w < 0 ? aw - 1 - k : k) / double(aw - 1);
            uint8_t rgb[3];
            if (s == 0) {
                rgb[0] = rgb[1] = rgb[2] = V;
            } else {
                uint8_t P = TruncByte((1 - s) * vv * 255), Q = TruncByte((1 - s * f) * vv * 255),
                        T = TruncByte((1 - s * (1 - f)) * vv * 255);
                static constexpr int kOrder[6][3] = {{0, 1, 2}, {0, 2, 3}, {1, 2, 0}, {2, 3, 0}, {2, 0, 1}, {3, 0, 2}};
                const uint8_t by[4] = {P, T, V, Q};  // kOrder indexes: 0 P, 1 T, 2 V, 3 Q
                for (int c = 0; c < 3; ++c) rgb[c] = by[kOrder[sector][c]];
            }
            uint8_t* p = row + size_t(x + k) * 4;
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
    }
    EndDST(host);
    if (hBM == kScreenBitmap) MarkDirty(host, x, y, int32_t(aw), int32_t(ah));
}

}  // namespace velm
