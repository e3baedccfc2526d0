// DrawText, FitFont and the FontCache. A line is shaped once per call; fitting measures the
// prefixes of that one shaping where cutting cannot change the glyphs, and reshapes only the
// short stretch since the last safe cut elsewhere, so a long text costs no quadratic shaping.
// Platform coordinates (origin at the bottom left of TextScratch, y up) meet pixel rows (row 0
// on top) in ScratchRowOf alone.
#include "gfx/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/shapes.h"
#include "host/host.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELM_TEXT_AVX2 1
#endif

namespace velm {

namespace {

// The sample sized fonts must fit: a tall accented capital and a letter with a descender.
constexpr char16_t kSample[] = u"\u040Dy";
constexpr int kMinFitSize = 6;
// Past this many glyph rectangles in one line, the next line fills its whole box instead.
constexpr size_t kMaxInkRects = 1024;

// The TextScratch row edge at platform height y: rows above it are those with index < result.
inline int64_t ScratchRowOf(int64_t scratchHeight, int64_t platformY) { return scratchHeight - platformY; }

inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Whether TextScratch's clip rectangle (its words read as signed, as a selection reads them)
// covers the whole scratch, so that a rectangle drawn into it is clipped by the bounds alone.
bool ScratchClipIsWhole(const BitmapInfo& info) {
    int64_t left = int32_t(info.clipLeft), top = int32_t(info.clipTop);
    return left <= 0 && top <= 0 && left + int32_t(info.clipWidth) >= int64_t(info.width) &&
           top + int32_t(info.clipHeight) >= int64_t(info.height);
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u < 0xE000; }
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// One step of the UTF-8 walk from `p`: the bytes it takes, the UTF-16 units it stands for, and
// the code point (U+FFFD for a malformed one). `stray` marks a byte that starts no character.
struct Utf8Step {
    size_t bytes = 0;
    size_t units = 0;
    char32_t cp = 0xFFFD;
    bool stray = false;
};

Utf8Step NextUtf8(const uint8_t* b, size_t n, size_t p) {
    Utf8Step s;
    uint8_t b0 = b[p];
    if (b0 < 0x80) return {1, 1, b0, false};
    int need;
    char32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) need = 1, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) need = 2, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) need = 3, cp = b0 & 0x07, min = 0x10000;
    else return {1, 1, 0xFFFD, true};
    int k = 0;
    while (k < need && p + 1 + k < n && IsContinuation(b[p + 1 + k])) cp = (cp << 6) | (b[p + 1 + k++] & 0x3F);
    s.bytes = size_t(1 + k);
    s.units = 1;
    if (k == need && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000)) {
        s.cp = cp;
        s.units = cp >= 0x10000 ? 2 : 1;
    }
    return s;
}

#if defined(VELM_TEXT_AVX2)
// Sets n pixels in each of `rows` rows `pitch` bytes apart to one colour. A row's last group of
// eight (or four) pixels is stored where it ends, overlapping the one before it.
__attribute__((target("avx2"))) void FillRect_AVX2(uint8_t* p, size_t pitch, int64_t n, int64_t rows,
                                                    uint32_t colour) {
    const __m256i v = _mm256_set1_epi32(int(colour));
    const __m128i v4 = _mm256_castsi256_si128(v);
    for (int64_t r = 0; r < rows; ++r, p += pitch) {
        if (n >= 8) {
            for (int64_t i = 0; i + 8 < n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * i), v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * (n - 8)), v);
        } else if (n >= 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * (n - 4)), v4);
        } else {
            for (int64_t i = 0; i < n; ++i) StoreU32(p + 4 * i, colour);
        }
    }
}
#endif

// Sets n pixels to one colour.
void FillPixels(uint8_t* row, int64_t n, uint32_t colour) {
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int(colour));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i), v);
#endif
    for (; i < n; ++i) StoreU32(row + 4 * i, colour);
}

// Fills a rectangle of TextScratch, clipped to it, with one colour.
void FillScratch(HostBitmap& scratch, ScratchRect r, uint32_t colour, bool avx2) {
    int64_t c0 = std::max<int64_t>(r.x0, 0), c1 = std::min<int64_t>(r.x1, scratch.info.width);
    int64_t r0 = std::max<int64_t>(r.y0, 0), r1 = std::min<int64_t>(r.y1, scratch.info.height);
    if (c0 >= c1 || r0 >= r1) return;
    uint8_t* p = scratch.pixels.get() + size_t(r0) * scratch.info.pitch + size_t(c0) * 4;
#if defined(VELM_TEXT_AVX2)
    if (avx2) return FillRect_AVX2(p, scratch.info.pitch, c1 - c0, r1 - r0, colour);
#endif
    for (int64_t row = r0; row < r1; ++row, p += scratch.info.pitch) FillPixels(p, c1 - c0, colour);
}

// Fills the platform rectangle (px, py, w, h) of TextScratch with an opaque colour (its alpha
// ignored), as a copy-mode rectangle fill does.
void FillPlatformRect(HostBitmap& scratch, int64_t px, int64_t py, int64_t w, int64_t h, uint32_t colour,
                      bool avx2) {
    int64_t H = scratch.info.height;
    FillScratch(scratch, {px, px + w, ScratchRowOf(H, py + h), ScratchRowOf(H, py)}, colour | 0xFF000000u, avx2);
}

// OpaqueScratch: alpha 255 for x <= column < min(x + w, width), y <= row < min(y + h, height).
void OpaqueScratch(HostBitmap& scratch, int64_t x, int64_t y, int64_t w, int64_t h) {
    int64_t c0 = std::max<int64_t>(x, 0), c1 = std::min<int64_t>(x + w, scratch.info.width);
    int64_t r1 = std::min<int64_t>(y + h, scratch.info.height);
    for (int64_t r = std::max<int64_t>(y, 0); r < r1; ++r) {
        uint8_t* row = scratch.pixels.get() + size_t(r) * scratch.info.pitch;
        int64_t c = c0;
#if defined(__SSE2__)
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        for (; c + 4 <= c1; c += 4) {
            __m128i* p = reinterpret_cast<__m128i*>(row + 4 * c);
            _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), alpha));
        }
#endif
        for (; c < c1; ++c) row[c * 4 + 3] = 255;
    }
}

// Draws shaped glyphs as one line whose baseline lies at platform height `baseline`, starting at
// platform x 0, in the opaque text colour, underlined when asked. Only the pixels inside `clip`
// (within the scratch) change; each rectangle drawn into is added to `ink` when given. Returns
// the bounds of the rectangles drawn into (empty, x0 >= x1, when none).
ScratchRect RenderLine(HostBitmap& scratch, SizedFont& font, const std::vector<ShapedGlyph>& glyphs,
                       int64_t baseline, uint32_t colour, bool underline, bool simd, bool avx2, ScratchRect clip,
                       std::vector<ScratchRect>* ink) {
    int64_t H = scratch.info.height, W = scratch.info.width;
    ScratchRect bounds{INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};
    auto drawn = [&](const ScratchRect& r) {
        bounds = {std::min(bounds.x0, r.x0), std::max(bounds.x1, r.x1), std::min(bounds.y0, r.y0),
                  std::max(bounds.y1, r.y1)};
        if (ink) ink->push_back(r);
    };
    clip.x0 = std::max<int64_t>(clip.x0, 0);
    clip.y0 = std::max<int64_t>(clip.y0, 0);
    clip.x1 = std::min(clip.x1, W);
    clip.y1 = std::min(clip.y1, H);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return bounds;
    int64_t baseRow = ScratchRowOf(H, baseline);
    int64_t pen = 0;  // 1/64 pixel
    for (const ShapedGlyph& g : glyphs) {
        int64_t gx = pen + g.xOffset;
        pen += g.xAdvance;
        int64_t quarter = (gx + 8) >> 4;  // the origin to the nearest quarter pixel
        GlyphImage im = font.Glyph(g.glyph, int(quarter & 3));
        if (im.width <= 0 || im.height <= 0) continue;
        int64_t left = (quarter >> 2) + im.left;
        int64_t top = baseRow - im.top - int64_t(std::lround(g.yOffset / 64.0));
        int64_t c0 = std::max(left, clip.x0), c1 = std::min<int64_t>(left + im.width, clip.x1);
        int64_t r0 = std::max(top, clip.y0), r1 = std::min<int64_t>(top + im.height, clip.y1);
        if (c0 >= c1 || r0 >= r1) continue;
        drawn({c0, c1, r0, r1});
        // When the glyph's right edge is not clipped, the zero padding of its coverage rows may
        // be composited too (it changes nothing) while it stays inside the scratch rows.
        int64_t w = c1 - c0;
        if (c1 == left + im.width && left + im.stride <= W) w = left + im.stride - c0;
        CompositeCoverage(scratch.pixels.get() + size_t(r0) * scratch.info.pitch + size_t(c0) * 4,
                          scratch.info.pitch, im.coverage + size_t(r0 - top) * im.stride + size_t(c0 - left),
                          size_t(im.stride), int32_t(w), int32_t(r1 - r0), colour, simd, avx2);
    }
    if (underline) {
        const FontMetrics& m = font.metrics();
        double thick = std::max(1.0, std::round(m.underlineThickness));
        int64_t r0 = int64_t(std::lround(double(baseRow) - m.underlinePosition - thick / 2));
        int64_t r1 = r0 + int64_t(thick);
        ScratchRect line{clip.x0, std::min<int64_t>(int64_t(std::lround(double(pen) / 64.0)), clip.x1),
                         std::max(r0, clip.y0), std::min(r1, clip.y1)};
        if (line.x0 < line.x1 && line.y0 < line.y1) {
            drawn(line);
            FillScratch(scratch, line, colour | 0xFF000000u, simd && avx2);
        }
    }
    return bounds;
}

bool Meets(const ScratchRect& a, const ScratchRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The final Blit of the placed line, TextScratch columns [0, n) and rows [0, h) to (dx, dy) of
// hBM: every one of those scratch pixels is opaque by now, and the blending rule with alpha 255
// leaves exactly the source pixel, so the rows are copied (clipped as Blit clips them). A line
// placed into TextScratch itself goes through Blit, whose order of reads and writes matters there.
void PlaceOpaqueLine(Host& host, uint32_t hBM, int32_t dx, int32_t dy, int32_t n, int32_t h) {
    if (hBM == kTextScratch) return Blit(host, hBM, dx, dy, kTextScratch, 0, 0, n, h, 0, 0, 0);
    StartDSTSRC(host, kTextScratch, hBM);
    const PixelView& d = host.gfx.dstView;
    const PixelView& s = host.gfx.srcView;
    if (!d.Empty() && !s.Empty() && n >= 1 && h >= 1) {
        int64_t c0 = std::max<int64_t>(d.clipX0, dx), c1 = std::min<int64_t>(d.clipX1, int64_t(dx) + n);
        c1 = std::min<int64_t>(c1, int64_t(dx) + s.width);  // source columns past the scratch are skipped
        int64_t r0 = std::max<int64_t>(d.clipY0, dy), r1 = std::min<int64_t>(d.clipY1, int64_t(dy) + h);
        r1 = std::min<int64_t>(r1, int64_t(dy) + s.height);
        for (int64_t y = r0; c0 < c1 && y < r1; ++y)
            std::memcpy(d.Row(int32_t(y)) + size_t(c0) * 4, s.Row(int32_t(y - dy)) + size_t(c0 - dx) * 4,
                        size_t(c1 - c0) * 4);
    }
    EndDSTSRC(host);
    if (hBM == kScreenBitmap) MarkDirty(host, dx, dy, n, h);
}

double AdvanceOf(const std::vector<ShapedGlyph>& glyphs) {
    int64_t sum = 0;
    for (const ShapedGlyph& g : glyphs) sum += g.xAdvance;
    return double(sum) / 64.0;
}

// Widths of the prefixes of one shaped line. before[k] sums the advances of the glyphs of
// clusters below k; safe[k] says the prefix [0, k) shapes to exactly those glyphs.
class PrefixWidths {
public:
    PrefixWidths(SizedFont& font, const std::u16string& units, const std::vector<ShapedGlyph>& full,
                 std::vector<ShapedGlyph>& scratch)
        : font_(font), units_(units), segment_(scratch) {
        size_t len = units.size();
        std::vector<int64_t> per(len + 1, 0);
        start_.assign(len + 1, 0);
        unsafe_.assign(len + 1, 0);
        for (const ShapedGlyph& g : full) {
            size_t c = std::min<size_t>(g.cluster, len);
            per[c] += g.xAdvance;
            start_[c] = 1;
            if (g.unsafeToBreak) unsafe_[c] = 1;
        }
        before_.assign(len + 1, 0);
        for (size_t k = 0; k < len; ++k) before_[k + 1] = before_[k] + per[k];
    }
    bool Safe(size_t k) const { return k == 0 || k == units_.size() || (start_[k] && !unsafe_[k]); }
    double Width(size_t k) {
        if (Safe(k)) return double(before_[k]) / 64.0;
        size_t s = k;
        while (!Safe(s)) --s;
        font_.Shape(units_.data(), units_.size(), s, k, segment_);
        int64_t sum = before_[s];
        for (const ShapedGlyph& g : segment_) sum += g.xAdvance;
        return double(sum) / 64.0;
    }

private:
    SizedFont& font_;
    const std::u16string& units_;
    std::vector<ShapedGlyph>& segment_;
    std::vector<int64_t> before_;
    std::vector<uint8_t> start_, unsafe_;
};

}  // namespace

TextState::TextState() = default;
TextState::~TextState() = default;

void ResetFontCache(TextState& text) {
    for (FontCacheEntry& e : text.cache) {
        e.height = -1;
        e.key = -1;
        e.prev = e.next = -1;
        e.font.reset();
    }
    text.head = -1;
}

FontLibrary* TextFonts(Host& host) {
    TextState& t = host.gfx.text;
    if (!t.fonts) t.fonts = std::make_unique<FontLibrary>(&t.fontLog);
    bool any = t.fonts->HasFaces();
    for (const std::string& line : t.fontLog) SystemLog(host, line);
    t.fontLog.clear();
    if (any) return t.fonts.get();
    if (!t.noFontsReported) {
        t.noFontsReported = true;
        ShowAlert(host, "No fonts were found: text cannot be drawn.");
    }
    return nullptr;
}

int FaceForFlags(uint32_t flags) {
    FontFamily family = (flags & text_flag::kCourier) ? FontFamily::Courier
                        : (flags & text_flag::kTimes) ? FontFamily::Times
                                                      : FontFamily::Helvetica;
    return FaceIndex(family, (flags & text_flag::kBold) != 0, (flags & text_flag::kItalic) != 0);
}

double MeasureText(SizedFont& font, std::u16string_view text) {
    std::vector<ShapedGlyph> glyphs;
    font.Shape(text.data(), text.size(), 0, text.size(), glyphs);
    return AdvanceOf(glyphs);
}

std::unique_ptr<SizedFont> FitFont(Host& host, std::u16string_view sample, double maxWidth, int32_t lineHeight,
                                   uint32_t flags) {
    FontLibrary* lib = TextFonts(host);
    if (!lib) return nullptr;
    int64_t scratchHeight = host.gfx.textScratch.info.height;
    int64_t limit = lineHeight > scratchHeight ? scratchHeight / 2 : lineHeight;
    int face = FaceForFlags(flags);
    int64_t size = limit;
    std::unique_ptr<SizedFont> font;
    double w = 0, h = 0;
    auto measure = [&](int64_t s) {
        font = lib->CreateFont(face, int(std::clamp<int64_t>(s, 0, 1 << 20)));
        if (!font) return false;
        w = MeasureText(*font, sample);
        h = font->metrics().lineHeight;
        return true;
    };
    do {
        ++size;
        if (!measure(size)) return nullptr;
    } while (!(sample.empty() || w >= maxWidth || h >= double(limit)));
    int64_t left;
    do {
        left = size;
        --size;
        if (!measure(size)) return nullptr;
    } while (!(left < kMinFitSize || (w < maxWidth && h < double(limit))));
    return font;
}

SizedFont* LookUpFont(Host& host, int32_t height, uint32_t flags) {
    TextState& t = host.gfx.text;
    int32_t key = int32_t(flags & text_flag::kStyleKey);
    auto unlink = [&](int32_t i) {
        FontCacheEntry& e = t.cache[i];
        if (e.prev >= 0) t.cache[e.prev].next = e.next;
        else t.head = e.next;
        if (e.next >= 0) t.cache[e.next].prev = e.prev;
        e.prev = e.next = -1;
    };
    auto pushHead = [&](int32_t i) {
        FontCacheEntry& e = t.cache[i];
        e.prev = -1;
        e.next = t.head;
        if (t.head >= 0) t.cache[t.head].prev = i;
        t.head = i;
    };
    int visited = 0;
    int32_t last = -1;
    for (int32_t i = t.head; i >= 0 && visited < kFontCacheSize; i = t.cache[i].next) {
        ++visited;
        if (t.cache[i].height == height && t.cache[i].key == key) {
            unlink(i);
            pushHead(i);
            return t.cache[i].font.get();
        }
        last = i;
    }
    std::unique_ptr<SizedFont> font = FitFont(host, kSample, 2048, height, flags);
    if (!font) return nullptr;
    int32_t slot = -1;
    if (visited == kFontCacheSize) {
        slot = last;
        unlink(slot);
        t.cache[slot].font.reset();
    } else {
        for (int32_t i = 0; i < kFontCacheSize && slot < 0; ++i)
            if (t.cache[i].height < 0) slot = i;
    }
    if (slot < 0) return nullptr;  // unreachable: fewer than 100 linked entries leave one free
    FontCacheEntry& e = t.cache[slot];
    e.height = height;
    e.key = key;
    e.font = std::move(font);
    pushHead(slot);
    return e.font.get();
}

std::u16string DecodeUtf8(std::string_view text) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    std::u16string out;
    out.reserve(n);
    for (size_t p = 0; p < n && b[p] != 0;) {
        Utf8Step s = NextUtf8(b, n, p);
        if (s.units == 2) {
            char32_t v = s.cp - 0x10000;
            out.push_back(char16_t(0xD800 + (v >> 10)));
            out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(char16_t(s.cp));
        }
        p += s.bytes;
    }
    return out;
}

uint32_t Utf8BytesForUnits(std::string_view text, size_t units) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size(), p = 0;
    for (size_t u = 0; u < units && p < n && b[p] != 0;) {
        Utf8Step s = NextUtf8(b, n, p);
        if (s.stray) break;  // the walk stays on a byte that starts no character
        p += s.bytes;
        u += s.units;
    }
    return uint32_t(p);
}

// Pixels [i, w) of one row, one at a time: d = (c * s + (255 - c) * d + 128) / 255 rounded.
static inline void CompositePixels(uint8_t* dst, const uint8_t* coverage, int32_t i, int32_t w, const uint32_t s[4]) {
    for (; i < w; ++i) {
        uint32_t c = coverage[i];
        if (c == 0) continue;
        uint8_t* d = dst + 4 * i;
        for (int k = 0; k < 4; ++k) {
            uint32_t t = c * s[k] + (255 - c) * d[k] + 128;
            d[k] = uint8_t((t + (t >> 8)) >> 8);
        }
    }
}

#if defined(VELM_TEXT_AVX2)
// (c * s + (255 - c) * d) / 255 rounded, on 16 lanes of 16 bits. With t the sum plus 128, the
// rounding (t + (t >> 8)) >> 8 equals (t * 257) >> 16 for every t up to 255 * 255 + 128.
__attribute__((target("avx2"))) inline __m256i Blend16_AVX2(__m256i c, __m256i d, __m256i s) {
    const __m256i full = _mm256_set1_epi16(255), half = _mm256_set1_epi16(128), k257 = _mm256_set1_epi16(257);
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, s), _mm256_mullo_epi16(_mm256_sub_epi16(full, c), d));
    return _mm256_mulhi_epu16(_mm256_add_epi16(t, half), k257);
}

__attribute__((target("avx2"))) inline __m128i Blend16_AVX2(__m128i c, __m128i d, __m128i s) {
    const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(128), k257 = _mm_set1_epi16(257);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, s), _mm_mullo_epi16(_mm_sub_epi16(full, c), d));
    return _mm_mulhi_epu16(_mm_add_epi16(t, half), k257);
}

// The whole coverage image, eight pixels at a time, then four, then one. Each coverage byte is
// spread over its pixel's four 16-bit lanes by one byte shuffle: the low unpack of a 256-bit
// register holds pixels 0, 1 (first half) and 4, 5 (second half), the high unpack 2, 3 and 6, 7.
// Every group is blended, none and full coverage too (they give the pixel and the colour): a
// test of the coverage costs more in mispredicted branches than the blend it saves.
__attribute__((target("avx2"))) void CompositeCoverage_AVX2(uint8_t* dst, size_t pitch, const uint8_t* coverage,
                                                             size_t coverageStride, int32_t w, int32_t h,
                                                             const uint32_t s[4]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i src = _mm256_setr_epi16(short(s[0]), short(s[1]), short(s[2]), 255, short(s[0]), short(s[1]),
                                          short(s[2]), 255, short(s[0]), short(s[1]), short(s[2]), 255,
                                          short(s[0]), short(s[1]), short(s[2]), 255);
    const char z = char(0x80);  // a shuffle index that gives 0
    const __m256i spreadLo = _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z,  //
                                              4, z, 4, z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z);
    const __m256i spreadHi = _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z,  //
                                              6, z, 6, z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z);
    for (int32_t r = 0; r < h; ++r, dst += pitch, coverage += coverageStride) {
        int32_t i = 0;
        for (; i + 8 <= w; i += 8) {
            uint64_t c8;
            std::memcpy(&c8, coverage + i, 8);
            __m256i* p = reinterpret_cast<__m256i*>(dst + 4 * i);
            __m256i cc = _mm256_set1_epi64x(int64_t(c8));
            __m256i d = _mm256_loadu_si256(p);
            __m256i lo = Blend16_AVX2(_mm256_shuffle_epi8(cc, spreadLo), _mm256_unpacklo_epi8(d, zero), src);
            __m256i hi = Blend16_AVX2(_mm256_shuffle_epi8(cc, spreadHi), _mm256_unpackhi_epi8(d, zero), src);
            _mm256_storeu_si256(p, _mm256_packus_epi16(lo, hi));
        }
        if (i + 4 <= w) {
            uint32_t c4;
            std::memcpy(&c4, coverage + i, 4);
            __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * i);
            __m128i cc = _mm_set1_epi32(int(c4));
            __m128i d = _mm_loadu_si128(p);
            const __m128i z128 = _mm_setzero_si128(), s128 = _mm256_castsi256_si128(src);
            __m128i lo = Blend16_AVX2(_mm_shuffle_epi8(cc, _mm256_castsi256_si128(spreadLo)),
                                      _mm_unpacklo_epi8(d, z128), s128);
            __m128i hi = Blend16_AVX2(_mm_shuffle_epi8(cc, _mm256_castsi256_si128(spreadHi)),
                                      _mm_unpackhi_epi8(d, z128), s128);
            _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
            i += 4;
        }
        CompositePixels(dst, coverage, i, w, s);
    }
}
#endif

void CompositeCoverage(uint8_t* dst, size_t pitch, const uint8_t* coverage, size_t coverageStride, int32_t w,
                       int32_t h, uint32_t colour, bool simd, bool avx2) {
    const uint32_t s[4] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 255};
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i src = _mm_set_epi16(255, short(s[2]), short(s[1]), short(s[0]), 255, short(s[2]), short(s[1]),
                                      short(s[0]));
    const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
    const __m128i opaque = _mm_set1_epi32(int(s[0] | s[1] << 8 | s[2] << 16 | 0xFF000000u));
    auto blend = [&](__m128i c, __m128i d) {
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, src), _mm_mullo_epi16(_mm_sub_epi16(full, c), d));
        t = _mm_add_epi16(t, half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
#endif
#if defined(VELM_TEXT_AVX2)
    if (simd && avx2) return CompositeCoverage_AVX2(dst, pitch, coverage, coverageStride, w, h, s);
#endif
    for (int32_t r = 0; r < h; ++r, dst += pitch, coverage += coverageStride) {
        int32_t i = 0;
#if defined(__SSE2__)
        if (simd) {
            for (; i + 4 <= w; i += 4) {
                uint32_t c4;
                std::memcpy(&c4, coverage + i, 4);
                if (c4 == 0) continue;
                __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * i);
                if (c4 == 0xFFFFFFFFu) {
                    _mm_storeu_si128(p, opaque);
                    continue;
                }
                __m128i c = _mm_cvtsi32_si128(int(c4));
                c = _mm_unpacklo_epi8(c, c);
                c = _mm_unpacklo_epi16(c, c);  // each coverage byte four times
                __m128i d = _mm_loadu_si128(p);
                __m128i lo = blend(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero));
                __m128i hi = blend(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero));
                _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
            }
        }
#endif
        CompositePixels(dst, coverage, i, w, s);
    }
}

uint32_t DrawText(Host& host, uint32_t hBM, std::string_view text, int32_t x, int32_t y, int32_t boxWidth,
                  int32_t lineHeight, uint32_t flags, uint32_t background, uint32_t colour) {
    GfxState& g = host.gfx;
    HostBitmap& scratch = g.textScratch;
    TextState& t = g.text;
    using namespace text_flag;
    // 1. The line height is capped by the scratch; a negative one names no font size.
    int64_t H = scratch.info.height;
    int64_t height = std::min<int64_t>(lineHeight, H);
    if (boxWidth == 0 || height <= 0 || text.empty() || text[0] == 0 || !scratch.pixels) return 0;
    // 2. The font.
    SizedFont* font = LookUpFont(host, int32_t(height), flags);
    if (!font) return 0;
    // 3. The text, shaped once, and its measurements.
    t.units = DecodeUtf8(text);
    const std::u16string& u = t.units;
    size_t len = u.size();
    t.glyphs = font->ShapeLine(u);
    double tw = AdvanceOf(t.glyphs);
    double th = font->metrics().lineHeight, desc = font->metrics().descender;
    bool italic = (flags & kItalic) != 0;
    // 4.-5. First preparation of the scratch's top-left boxWidth x height area.
    //    When the line is placed on an opaque background, the second preparation covers this
    //    area and all that the first rendering drew into it (nothing reads the scratch in
    //    between), so the two are merged below; a heap bitmap is still copied from, as its
    //    selection may report a bad name.
    bool place = !(flags & kScratchOnly);
    int64_t firstWidth = background != 0xFFFFFFFF && italic ? std::min<int64_t>(height + boxWidth, 2048) : boxWidth;
    const bool avx2 = g.simdRows && g.avx2Rows;
    auto firstPreparation = [&] {
        if (background == 0xFFFFFFFF) Blit(host, kTextScratch, 0, 0, hBM, x, y, boxWidth, int32_t(height), 0, 0, 0);
        else FillPlatformRect(scratch, 0, H - height, firstWidth, height, background, avx2);
    };
    bool merged = t.mergeOpaquePreparations && place && background >= 0xFF000000u &&
                  (background != 0xFFFFFFFF || hBM == kScreenBitmap || hBM == kTextScratch) &&
                  ScratchClipIsWhole(scratch.info);
    if (!merged) {
        ForgetScratchContent(t);
        firstPreparation();
    }
    // 6. Fitting: the line drawn is the prefix [0, outLen) of the text; count units are used.
    size_t outLen = len, count = len;
    if (tw > double(boxWidth) && (flags & (kWordBreak | kCut))) {
        PrefixWidths widths(*font, u, t.glyphs, t.segment);
        size_t i = 0, lastSpace = 0;
        bool overflow = false;
        while (i < len) {
            size_t step = IsHigh(u[i]) && i + 1 < len && IsLow(u[i + 1]) ? 2 : 1;  // never split a pair
            if (u[i] == u' ') lastSpace = i;
            if (widths.Width(i + step) > double(boxWidth)) {
                overflow = true;
                break;
            }
            i += step;
        }
        if (overflow) {
            if (i == 0) {
                if (merged) ForgetScratchContent(t), firstPreparation();
                return 0;
            }
            if ((flags & kWordBreak) && (lastSpace != 0 || !(flags & kCut))) {
                if (lastSpace >= i) {
                    count = i;
                    outLen = i + 1;  // keeps the overflowing space
                } else if (lastSpace == 0 && u[0] != u' ') {
                    count = 0;
                    outLen = IsHigh(u[0]) && len > 1 && IsLow(u[1]) ? 2 : 1;  // the first character
                } else {
                    count = lastSpace;
                    outLen = lastSpace + 1;  // ends with the space at lastSpace
                }
                if (outLen == 1 && u[0] == u' ') {
                    if (merged) ForgetScratchContent(t), firstPreparation();
                    return 0;
                }
            } else {
                // Cut after the last character that fits (also a word break that found no space).
                count = outLen = i;
            }
        }
        if (outLen != len) {
            if (widths.Safe(outLen)) {
                t.prefixGlyphs.clear();
                for (const ShapedGlyph& gl : t.glyphs)
                    if (gl.cluster < outLen) t.prefixGlyphs.push_back(gl);
            } else {
                font->Shape(u.data(), len, 0, outLen, t.prefixGlyphs);
            }
        }
    }
    const std::vector<ShapedGlyph>& out = outLen == len ? t.glyphs : t.prefixGlyphs;
    // 7. Draw at the baseline placed from the whole text's measurements.
    int64_t baseline = int64_t(std::trunc(double(H) - th - desc));
    bool underline = (flags & kUnderline) != 0;
    const ScratchRect whole{0, INT64_MAX, 0, INT64_MAX};
    // 8. The reported width, widened for italic.
    int64_t tw2 = int64_t(std::trunc(AdvanceOf(out)));
    if (count != 0 && italic) tw2 += height / 6;
    int64_t dx = x, n = std::min<int64_t>(boxWidth, tw2);
    if (flags & kCentre) dx = x + (int64_t(boxWidth) - tw2) / 2, n = tw2;
    else if (flags & kRight) dx = int64_t(x) + boxWidth - tw2, n = tw2;
    if (merged) {
        // An opaque line: the second fill covers everything the first rendering drew into its
        // area, so there one fill and one rendering give the same pixels; elsewhere (the first
        // fill's italic widening, and outside both fills) both renderings land, one over the
        // other. Both fills have the same opaque colour.
        int64_t second = std::max<int64_t>(boxWidth, n);
        const ScratchRect area{0, std::min<int64_t>(std::max(firstWidth, second), scratch.info.width), 0, height};
        const uint32_t fill = background | 0xFF000000u;
        ScratchContent& known = t.scratchContent;
        if (known.known && known.colour == fill) {
            // The area holds this colour already, but for what the last line drew over it and
            // what lies beyond the last line's area.
            for (const ScratchRect& r : known.ink)
                FillScratch(scratch, {r.x0, std::min(r.x1, area.x1), r.y0, std::min(r.y1, area.y1)}, fill, avx2);
            FillScratch(scratch, {known.width, area.x1, 0, std::min(known.height, area.y1)}, fill, avx2);
            FillScratch(scratch, {0, area.x1, known.height, area.y1}, fill, avx2);
        } else {
            FillScratch(scratch, area, fill, avx2);
        }
        known.known = false;
        known.ink.clear();
        ScratchRect ink = RenderLine(scratch, *font, out, baseline, colour, underline, g.simdRows, g.avx2Rows,
                                     whole, &known.ink);
        // The second rendering lands again where the second fill does not cover the first one;
        // it draws over pixels the first one drew (and so in `ink`), and is skipped when none
        // lie there.
        const ScratchRect beyond{second, INT64_MAX, 0, height}, below{0, INT64_MAX, height, INT64_MAX};
        if (Meets(ink, beyond))
            RenderLine(scratch, *font, out, baseline, colour, underline, g.simdRows, g.avx2Rows, beyond, nullptr);
        if (Meets(ink, below))
            RenderLine(scratch, *font, out, baseline, colour, underline, g.simdRows, g.avx2Rows, below, nullptr);
        // The area is opaque already: OpaqueScratch changes nothing.
        PlaceOpaqueLine(host, hBM, Wrap32(dx), y, Wrap32(n), int32_t(height));
        // Placing selects the scratch, which forgets its content; a line placed into the scratch
        // itself leaves it unknown.
        if (hBM != kTextScratch && known.ink.size() <= kMaxInkRects) {
            known.known = true;
            known.colour = fill;
            known.width = area.x1;
            known.height = height;
        }
    } else {
        RenderLine(scratch, *font, out, baseline, colour, underline, g.simdRows, g.avx2Rows, whole, nullptr);
        // 9. Place the line.
        if (place) {
            // An opaque background covers the whole placed line: a centred or right-aligned text
            // wider than its box would otherwise show the scratch's leftovers beyond the box.
            // The rectangle is drawn into the scratch, inside the scratch's clip rectangle.
            if (background >= 0xFF000000u)
                DrawRect(host, kTextScratch, 0, 0, Wrap32(std::max<int64_t>(boxWidth, n)), int32_t(height),
                         background, 0);
            else Blit(host, kTextScratch, 0, 0, hBM, Wrap32(dx), y, Wrap32(tw2), int32_t(height), 0, 0, 0);
            RenderLine(scratch, *font, out, baseline, colour, underline, g.simdRows, g.avx2Rows, whole, nullptr);
            OpaqueScratch(scratch, 0, 0, n, height);
            PlaceOpaqueLine(host, hBM, Wrap32(dx), y, Wrap32(n), int32_t(height));
        }
    }
    // 11.-12. The bytes of the units used, and the result word.
    uint32_t bytes = Utf8BytesForUnits(text, count);
    return uint32_t(uint64_t(tw2) << 16) + bytes;
}

}  // namespace velm
