// Text: DrawText (SYS_TEXT) renders one line of UTF-8 text into TextScratch and copies it into
// the destination with Blit; FitFont sizes one of the twelve faces to a line height; the
// FontCache keeps the 100 most recently used (line height, style) fonts. Glyphs come from the
// font adapter (gfx/font_face.h), composited in the text colour as a premultiplied drawing
// context would. Measurements and lengths are in UTF-16 units, as platform strings count them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/font_face.h"

namespace velm {

struct Host;

// Style flags (SYS_TEXT w7); other bits have no effect.
namespace text_flag {
constexpr uint32_t kCentre = 0x00020000;
constexpr uint32_t kRight = 0x00040000;
constexpr uint32_t kCourier = 0x00200000;
constexpr uint32_t kBold = 0x00400000;
constexpr uint32_t kTimes = 0x01000000;
constexpr uint32_t kItalic = 0x08000000;
constexpr uint32_t kUnderline = 0x10000000;
constexpr uint32_t kCut = 0x20000000;
constexpr uint32_t kWordBreak = 0x40000000;
constexpr uint32_t kScratchOnly = 0x80000000;
constexpr uint32_t kStyleKey = 0x19600000;  // the bits that choose a cached font
}  // namespace text_flag

constexpr int kFontCacheSize = 100;

struct FontCacheEntry {
    int32_t height = -1;  // negative: free
    int32_t key = -1;     // flags & kStyleKey
    int32_t prev = -1, next = -1;
    std::unique_ptr<SizedFont> font;
};

// A rectangle of TextScratch pixels: columns [x0, x1), rows [y0, y1).
struct ScratchRect {
    int64_t x0, x1, y0, y1;
};

// What the last DrawText left in TextScratch, kept while nothing else can have written it:
// columns [0, width) and rows [0, height) hold the opaque `colour` except inside the `ink`
// rectangles (the glyphs and underline drawn over it). The next line on the same background
// then fills only those rectangles again, not its whole box. Every way to the scratch's pixels
// other than DrawText's own goes through the bitmap selection, which forgets this.
struct ScratchContent {
    bool known = false;
    uint32_t colour = 0;
    int64_t width = 0, height = 0;
    std::vector<ScratchRect> ink;
};

// Per-host text state: the FontCache and the font library (opened at the first text drawn).
struct TextState {
    TextState();
    ~TextState();
    std::unique_ptr<FontLibrary> fonts;  // declared first: outlives the fonts made from it
    FontCacheEntry cache[kFontCacheSize];
    int32_t head = -1;
    std::vector<std::string> fontLog;  // lines the font library wants in the system log
    bool noFontsReported = false;
    // False does every step literally (two fills, two full renderings); tests compare the two.
    bool mergeOpaquePreparations = true;
    ScratchContent scratchContent;
    // Working buffers reused from call to call.
    std::u16string units;
    std::vector<ShapedGlyph> glyphs, prefixGlyphs, segment;
    std::vector<double> unitAdvance;  // advance (pixels) of the glyphs of each cluster start
};

// Empties the FontCache: every entry free, no most-recently-used entry.
void ResetFontCache(TextState& text);
// Forgets what TextScratch holds: the next DrawText fills its whole box.
inline void ForgetScratchContent(TextState& text) { text.scratchContent.known = false; }
// The font library, opened on first use; null (after one alert) when no face can be found.
FontLibrary* TextFonts(Host& host);

// The face a style's flags name: Courier (bit 21), else Times (bit 24), else Helvetica; bold
// (bit 22); italic or oblique (bit 27).
int FaceForFlags(uint32_t flags);

// FitFont: the largest whole size from 4 up at which the sample's width stays below maxWidth
// and its line height below the line height (half the scratch height for taller lines).
std::unique_ptr<SizedFont> FitFont(Host& host, std::u16string_view sample, double maxWidth, int32_t lineHeight,
                                   uint32_t flags);
// The FontCache lookup for (height, flags & kStyleKey); null when there is no font.
SizedFont* LookUpFont(Host& host, int32_t height, uint32_t flags);

// The UTF-16 form of UTF-8 text, up to its first NUL byte; a byte that starts no well-formed
// character becomes one U+FFFD.
std::u16string DecodeUtf8(std::string_view text);
// The bytes taken by the first `units` UTF-16 units of the text, walked as DrawText reports
// them: a NUL or a byte that starts no character stops the walk.
uint32_t Utf8BytesForUnits(std::string_view text, size_t units);
// Width in pixels of `text` on one line in `font` (fractional advances summed).
double MeasureText(SizedFont& font, std::u16string_view text);

// DrawText: see SYS_TEXT. Returns (drawn width << 16) + bytes used, 0 when nothing was drawn.
uint32_t DrawText(Host& host, uint32_t hBM, std::string_view text, int32_t x, int32_t y, int32_t boxWidth,
                  int32_t lineHeight, uint32_t flags, uint32_t background, uint32_t colour);

// Composites coverage (h rows of w bytes, `coverageStride` apart) in the opaque colour (red in
// bits 0-7) over h rows of w RGBA pixels (`pitch` bytes apart) as a premultiplied source-over
// would: d = (c * s + (255 - c) * d) / 255 rounded, alpha included (s = 255). simd picks the
// SSE2 kernel, simd and avx2 the AVX2 one (only where the processor has it); all give the same.
void CompositeCoverage(uint8_t* dst, size_t pitch, const uint8_t* coverage, size_t coverageStride, int32_t w,
                       int32_t h, uint32_t colour, bool simd, bool avx2);

}  // namespace velm
