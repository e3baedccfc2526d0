// Colour: the two conversions in double precision (trunc toward zero, as games see them) and
// Colorize in integer arithmetic, which reads a pixel's hue on its own 255/6 scale.
#include "gfx/color.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"

namespace velm {

namespace {

// Truncates instead of rounding: 0.5 gives 127.5 and so 127. Callers pass 0 to 1, and the mask
// keeps the result to one byte for packing.
inline uint32_t Trunc255(double x) { return uint32_t(int64_t(std::trunc(x * 255.0))) & 0xFF; }

}  // namespace

// Takes red from the low byte and returns hue in the low byte, saturation in bits 8-15 and value
// in bits 16-23; the alpha bits pass through unchanged.
uint32_t RGBtoHSV(uint32_t c) {
    double r = double(c & 0xFF) / 255.0, g = double((c >> 8) & 0xFF) / 255.0, b = double((c >> 16) & 0xFF) / 255.0;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    uint32_t V = Trunc255(mx), alpha = c & 0xFF000000u;
    // Greys, black included, leave with hue and saturation 0, which keeps the divisions by d and
    // mx below from dividing by zero.
    if (d == 0) return alpha | (V << 16);
    double h;
    if (r == mx) h = (g - b) / d;
    else if (g == mx) h = (b - r) / d + 2.0;
    else h = (r - g) / d + 4.0;
    while (h < 0) h += 6.0;
    while (h >= 6.0) h -= 6.0;
    uint32_t S = Trunc255(d / mx);
    // h lies in [0, 6) after the wrap, so the hue byte runs from 0 to 251. Magenta: h = -1,
    // wrapped to 5, stored as 210.
    uint32_t H = uint32_t(int64_t(std::trunc(h * 42.0))) & 0xFF;
    return alpha | (V << 16) | (S << 8) | H;
}

uint32_t HSVtoRGB(uint32_t hsv) {
    double v = double((hsv >> 16) & 0xFF) / 255.0, s = double((hsv >> 8) & 0xFF) / 255.0;
    uint32_t alpha = hsv & 0xFF000000u;
    // Tested before the hue, so a grey ignores its hue byte, even one from 252 up.
    if (s == 0) {
        uint32_t V = Trunc255(v);
        return alpha | (V << 16) | (V << 8) | V;
    }
    double hh = double(hsv & 0xFF) / 42.0, i = std::floor(hh);
    // Here i is 6, beyond the six sectors: the colour channels come back 0 and only alpha is kept.
    if (i > 5) return alpha;  // hue 252..255
    double f = hh - i;
    // p is the lowest channel, q falls and t rises across a sector. Hue 63 at full s and v: i = 1,
    // f = 0.5, q = 0.5, giving red 127, green 255, blue 0.
    double p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - (1 - f) * s) * v;
    double rgb[3];
    switch (int(i)) {
        case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
        case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
        case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
        case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
        case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
        default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
    }
    return alpha | (Trunc255(rgb[2]) << 16) | (Trunc255(rgb[1]) << 8) | Trunc255(rgb[0]);
}

namespace {

// Colorize of one pixel's red, green and blue; 64-bit intermediates so that large brightness or
// contrast values divide exactly instead of overflowing.
void ColorizePixel(uint8_t* p, int32_t hue, int32_t saturation, int64_t brightness, int64_t contrast) {
    int64_t R = p[0], G = p[1], B = p[2];
    int64_t mx = std::max({R, G, B}), V = mx;
    int64_t Sp = 0, Hp = 0;
    if (mx != 0) {
        int64_t d = mx - std::min({R, G, B});
        Sp = d * 255 / mx;
        // mx is at most 255, so Sp is 0 only when d is 0; the test guards the divisions by d.
        if (Sp != 0) {
            int64_t rc = (mx - R) * 255 / d, gc = (mx - G) * 255 / d, bc = (mx - B) * 255 / d;
            // Negative when blue exceeds green; the later mask wraps it, so magenta's -42 becomes
            // 214.
            if (mx == R) Hp = (bc - gc) / 6;
            else if (mx == G) Hp = (rc - bc) / 6 + 85;
            else Hp = (gc - rc) / 6 + 171;
        }
    }
    // A negative hue or saturation keeps the pixel's own.
    int64_t hue2 = hue >= 0 ? hue : Hp, sat2 = saturation >= 0 ? saturation : Sp;
    if (contrast != 0) V = V + (V - 128) * contrast / 255;
    if (brightness != 0) V = V + V * brightness / 255;
    // Clamped only after both steps, so brightness works on the unclamped contrast result.
    V = std::clamp<int64_t>(V, 0, 255);
    int64_t s8 = sat2 & 0xFF;
    if (s8 == 0) {
        p[0] = p[1] = p[2] = uint8_t(V);
        return;
    }
    int64_t h8 = hue2 & 0xFF;
    // Hues 252 to 255 wrap into sector 0 with f from 0 to 3.
    int64_t sector = h8 >= 252 ? 0 : h8 / 42, f = h8 - (h8 / 42) * 42;
    int64_t pp = (255 - s8) * V / 255;
    int64_t q = f == 0 ? V : (62730 - 6 * f * s8) * V / 62730;
    int64_t t = (62730 + (6 * f - 246) * s8) * V / 67830;
    int64_t rgb[3];
    switch (sector) {
        case 0: rgb[0] = V, rgb[1] = t, rgb[2] = pp; break;
        case 1: rgb[0] = q, rgb[1] = V, rgb[2] = pp; break;
        case 2: rgb[0] = pp, rgb[1] = V, rgb[2] = t; break;
        case 3: rgb[0] = pp, rgb[1] = q, rgb[2] = V; break;
        case 4: rgb[0] = t, rgb[1] = pp, rgb[2] = V; break;
        default: rgb[0] = V, rgb[1] = pp, rgb[2] = q; break;
    }
    // Each value lies between 0 and V, so the cast loses nothing; p[3], the alpha, is left alone.
    for (int i = 0; i < 3; ++i) p[i] = uint8_t(rgb[i]);
}

}  // namespace

void Colorize(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, int32_t hue,
              int32_t saturation, int32_t brightness, int32_t contrast) {
    const PixelView& v = StartSRC(host, hBM);
    // The sum is made in 64 bits so that x + w cannot overflow; a width of 0 or less leaves an
    // empty range.
    int64_t x0 = std::max<int64_t>(x, v.clipX0), x1 = std::min<int64_t>(int64_t(x) + w, v.clipX1);
    int64_t y0 = std::max<int64_t>(y, v.clipY0), y1 = std::min<int64_t>(int64_t(y) + h, v.clipY1);
    if (x0 < x1 && y0 < y1) {
        for (int64_t py = y0; py < y1; ++py) {
            uint8_t* p = v.At(int32_t(x0), int32_t(py));
            for (int64_t px = x0; px < x1; ++px, p += 4) ColorizePixel(p, hue, saturation, brightness, contrast);
        }
        if (hBM == kScreenBitmap) MarkDirty(host, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
    }
    // Reached for an empty rectangle too, pairing with StartSRC on every path.
    EndSRC(host);
}

}  // namespace velm
