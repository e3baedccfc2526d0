// The font adapter: the twelve text faces found through fontconfig, sized fonts shaped by
// HarfBuzz and rasterised by FreeType into grey-scale coverage. The rest of the host sees only
// these types: faces by index, line metrics in pixels, shaped glyphs in 1/64 pixel, and glyph
// coverage images. One FontLibrary per Host; nothing here is process-wide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

// ORDER FACES: index = family * 4 + (bold ? 1 : 0) + (italic ? 2 : 0).
constexpr int kFaceCount = 12;
enum class FontFamily { Helvetica = 0, Times = 1, Courier = 2 };
constexpr int FaceIndex(FontFamily family, bool bold, bool italic) {
    return int(family) * 4 + (bold ? 1 : 0) + (italic ? 2 : 0);
}
// The face's PostScript name ("Helvetica-BoldOblique", ...).
const char* FaceName(int faceIndex);

// The versions of the font libraries in use, as "FreeType 2.12.1, HarfBuzz 6.0.0": glyph
// coverage and advances may differ slightly from one version to the next.
std::string FontLibraryVersions();

// One line's vertical measurements of a sized font, in pixels (y up from the baseline).
struct FontMetrics {
    double ascent = 0;       // above the baseline, positive
    double descender = 0;    // below the baseline, negative
    double lineGap = 0;
    double lineHeight = 0;   // ascent - descender + lineGap
    double underlinePosition = 0;   // centre of the underline, negative below the baseline
    double underlineThickness = 0;
};

// One shaped glyph: advances and offsets in 1/64 pixel; cluster is the UTF-16 index of the first
// unit of the text it came from.
struct ShapedGlyph {
    uint32_t glyph = 0;
    uint32_t cluster = 0;
    int32_t xAdvance = 0;
    int32_t xOffset = 0, yOffset = 0;
    bool unsafeToBreak = false;  // the text cannot be cut before this glyph without reshaping
};

// A glyph's coverage: h rows of w bytes (0 none .. 255 full), `stride` bytes apart (a multiple
// of 4; the bytes past w are 0), `left` pixels right of the pen and `top` pixels above the
// baseline for its first row.
struct GlyphImage {
    int32_t left = 0, top = 0;
    int32_t width = 0, height = 0, stride = 0;
    const uint8_t* coverage = nullptr;  // valid until the next Glyph call on the same font
};

class FontLibrary;

// One face at one whole pixel size, with its own shaping buffer and a bounded glyph cache.
class SizedFont {
public:
    ~SizedFont();
    SizedFont(const SizedFont&) = delete;
    SizedFont& operator=(const SizedFont&) = delete;

    int size() const { return size_; }
    int faceIndex() const { return faceIndex_; }
    const FontMetrics& metrics() const { return metrics_; }
    // Shapes text[start, end) of the UTF-16 text[0, length) as one line (kerning and ligatures
    // applied; the units before `start` are context only). Replaces `out`.
    void Shape(const char16_t* text, size_t length, size_t start, size_t end, std::vector<ShapedGlyph>& out);
    // The shaping of the whole of `text`, kept for the last few texts of this font (games draw
    // the same lines every frame); valid until the next ShapeLine call.
    const std::vector<ShapedGlyph>& ShapeLine(const std::u16string& text);
    // The coverage of `glyph` with its origin `phase` quarter pixels right of a pixel edge.
    GlyphImage Glyph(uint32_t glyph, int phase);

    struct Impl;

private:
    friend class FontLibrary;
    SizedFont() = default;
    std::unique_ptr<Impl> impl_;
    int size_ = 0, faceIndex_ = 0;
    FontMetrics metrics_;
};

class FontLibrary {
public:
    // `log` receives one line per face that was not found as asked (the nearest is used).
    explicit FontLibrary(std::vector<std::string>* log);
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // True when at least one of the twelve faces could be loaded.
    bool HasFaces();
    // The file fontconfig chose for the face (after any fallback), "" when none.
    std::string FaceFile(int faceIndex);
    // The face at `size` pixels (1 point = 1 pixel), or null when no face exists or the size is
    // below 1.
    std::unique_ptr<SizedFont> CreateFont(int faceIndex, int size);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velm
