// The font adapter over fontconfig (finding the twelve faces by family, weight and slant),
// HarfBuzz (shaping and the font's line metrics, unhinted, in 1/64 pixel) and FreeType
// (unhinted grey-scale rasterising at quarter-pixel origins). Each library is reached only here.
#include "gfx/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velm {

namespace {

// Finds a font file for each of twelve fixed face names, then builds sized fonts that turn UTF-16
// text into positioned glyphs and glyphs into grey coverage. A FontLibrary does its search once,
// on the first call that needs a face, and keeps the loaded faces; CreateFont gives a SizedFont
// its own size object and shaping buffer over one of them. Several names, and several sized fonts,
// can share one FreeType face, so the wanted size is activated before each use of it. Destroy the
// sized fonts before their library, because closing a face also frees its sizes.
struct FaceQuery {
    const char* name;    // PostScript name, as games choose it
    const char* family;  // fontconfig family (the system's aliases map it to a metric twin)
    // oblique picks between fontconfig's two slants and is read only when italic is set.
    bool bold, italic, oblique;
};

// ORDER FACES
constexpr FaceQuery kFaces[kFaceCount] = {
    {"Helvetica", "Helvetica", false, false, false},
    {"Helvetica-Bold", "Helvetica", true, false, false},
    {"Helvetica-Oblique", "Helvetica", false, true, true},
    {"Helvetica-BoldOblique", "Helvetica", true, true, true},
    {"Times", "Times", false, false, false},
    {"Times-Bold", "Times", true, false, false},
    {"Times-Italic", "Times", false, true, false},
    {"Times-BoldItalic", "Times", true, true, false},
    {"Courier", "Courier", false, false, false},
    {"Courier-Bold", "Courier", true, false, false},
    {"Courier-Oblique", "Courier", false, true, true},
    {"Courier-BoldOblique", "Courier", true, true, true},
};

// Whole-line shapings kept per sized font before that cache starts again.
constexpr size_t kShapedLines = 32;
// Glyph images kept per sized font before the cache starts again.
constexpr size_t kGlyphCacheEntries = 2048;
// 8,388,608 bytes. The limit is tested before a glyph is added, so the pool can pass it by one
// image.
constexpr size_t kGlyphCacheBytes = size_t(8) << 20;

}  // namespace

const char* FaceName(int faceIndex) {
    return faceIndex >= 0 && faceIndex < kFaceCount ? kFaces[faceIndex].name : "";
}

std::string FontLibraryVersions() {
    // Opens a short-lived library of its own, so no FontLibrary is needed; if that fails the
    // FreeType part reads 0.0.0.
    FT_Library lib = nullptr;
    FT_Int major = 0, minor = 0, patch = 0;
    if (FT_Init_FreeType(&lib) == 0) {
        FT_Library_Version(lib, &major, &minor, &patch);
        FT_Done_FreeType(lib);
    }
    return "FreeType " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
           ", HarfBuzz " + hb_version_string();
}

// A loaded face file: the FreeType face (its sizes are the SizedFonts) and the HarfBuzz face.
struct LoadedFace {
    std::string file;
    FT_Face ft = nullptr;
    hb_face_t* hb = nullptr;
};

// Holds the shared faces. faceOf has no values until Resolve has run, so each public method that
// reads the faces calls Resolve first.
struct FontLibrary::Impl {
    std::vector<std::string>* log = nullptr;
    FcConfig* config = nullptr;
    FT_Library ft = nullptr;
    bool resolved = false;
    // Which loaded face serves each of the twelve names (-1: none).
    int faceOf[kFaceCount];
    // Names refer to entries by index, so the vector can grow while Resolve fills it. LoadedFace
    // has no destructor: copying one copies bare handles, and ~Impl releases them.
    std::vector<LoadedFace> loaded;

    // The faces go before the FreeType library, since FT_Done_FreeType would destroy those still
    // open and leave FT_Done_Face with dead handles.
    ~Impl() {
        for (LoadedFace& f : loaded) {
            if (f.hb) hb_face_destroy(f.hb);
            if (f.ft) FT_Done_Face(f.ft);
        }
        if (ft) FT_Done_FreeType(ft);
        if (config) FcConfigDestroy(config);
    }

    // Loads `file` (face `index`) unless already loaded; returns its slot or -1.
    int Load(const std::string& file, int index) {
        for (size_t i = 0; i < loaded.size(); ++i)
            if (loaded[i].file == file) return int(i);
        LoadedFace f;
        f.file = file;
        if (FT_New_Face(ft, file.c_str(), index, &f.ft) != 0) return -1;
        // Glyph draws outlines only, so a face with just fixed bitmaps is refused here and its
        // name goes to the fallback in Resolve.
        if (!FT_IS_SCALABLE(f.ft)) {
            FT_Done_Face(f.ft);
            return -1;
        }
        hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
        f.hb = hb_face_create(blob, unsigned(index));
        // The HarfBuzz face holds its own reference to the blob; this drops only the local one.
        hb_blob_destroy(blob);
        loaded.push_back(f);
        return int(loaded.size() - 1);
    }

    // fontconfig's best match for a face: its file and index, and whether it is the face asked
    // for (same weight class and slant; a missing family falls to some other one).
    bool Match(const FaceQuery& q, std::string& file, int& index, bool& exact) {
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(q.family));
        FcPatternAddInteger(pat, FC_WEIGHT, q.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, !q.italic ? FC_SLANT_ROMAN : q.oblique ? FC_SLANT_OBLIQUE : FC_SLANT_ITALIC);
        FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
        // FcFontMatch expects both substitutions first: the configuration's rules add aliases,
        // then the defaults fill in what the pattern leaves open.
        FcConfigSubstitute(config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pat, &result);
        FcPatternDestroy(pat);
        if (!match) return false;
        FcChar8* path = nullptr;
        bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
        if (ok) {
            // Copied into the string because the path belongs to `match`, which is destroyed
            // before returning.
            file = reinterpret_cast<const char*>(path);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            int weight = 0, slant = 0;
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            // Weights fall into two classes split at demibold, so a medium face passes as regular
            // and a demibold one as bold. The slant test likewise takes italic and oblique as
            // equal.
            bool boldMatch = (weight >= FC_WEIGHT_DEMIBOLD) == q.bold;
            bool slantMatch = (slant != FC_SLANT_ROMAN) == q.italic;
            // The family must be the one asked for or one the configuration maps it to.
            FcPattern* asked = FcPatternCreate();
            FcPatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8*>(q.family));
            FcConfigSubstitute(config, asked, FcMatchPattern);
            FcChar8* got = nullptr;
            bool familyMatch = false;
            if (FcPatternGetString(match, FC_FAMILY, 0, &got) == FcResultMatch && got) {
                // The first few families after substitution are the name itself and its
                // metric-compatible aliases; generic fallbacks come after "sans-serif" etc.
                FcChar8* fam = nullptr;
                for (int i = 0; FcPatternGetString(asked, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
                    std::string f = reinterpret_cast<const char*>(fam);
                    // Stopping at the first generic name matters: the families listed after it are
                    // general substitutes, and counting them would let an unrelated font pass as
                    // the one asked for.
                    if (f == "sans-serif" || f == "serif" || f == "monospace") break;
                    if (FcStrCmpIgnoreCase(fam, got) == 0) familyMatch = true;
                }
            }
            FcPatternDestroy(asked);
            // An inexact match still returns true with its file; Resolve keeps that file but logs
            // the replacement.
            exact = boldMatch && slantMatch && familyMatch;
        }
        FcPatternDestroy(match);
        return ok;
    }

    void Resolve() {
        if (resolved) return;
        // Set before the work, so a failed start is not retried on later calls.
        resolved = true;
        // Must come before the early returns: FaceFile and CreateFont read these entries even when
        // FreeType or fontconfig did not start, and -1 makes them answer "none".
        std::fill(faceOf, faceOf + kFaceCount, -1);
        if (FT_Init_FreeType(&ft) != 0) {
            ft = nullptr;
            return;
        }
        config = FcInitLoadConfigAndFonts();
        if (!config) return;
        bool exact[kFaceCount] = {};
        for (int i = 0; i < kFaceCount; ++i) {
            std::string file;
            int index = 0;
            if (Match(kFaces[i], file, index, exact[i])) faceOf[i] = Load(file, index);
        }
        // A face that was not found as asked, or whose file cannot be read, takes the nearest:
        // the same family's regular face, else the regular face of the first family that has one.
        for (int i = 0; i < kFaceCount; ++i) {
            if (faceOf[i] >= 0 && exact[i]) continue;
            int chosen = faceOf[i];
            if (chosen < 0) {
                // Faces come in fours with the regular one first: Times-Italic, index 6, gives 6 /
                // 4 * 4 = 4, Times. If that has no file either, the loop takes the first name in
                // table order that has one.
                int regular = (i / 4) * 4;
                if (faceOf[regular] >= 0) chosen = faceOf[regular];
                for (int j = 0; chosen < 0 && j < kFaceCount; ++j)
                    if (faceOf[j] >= 0) chosen = faceOf[j];
            }
            faceOf[i] = chosen;
            if (log && chosen >= 0)
                log->push_back(std::string("Font ") + kFaces[i].name + " not found; using " + loaded[chosen].file);
        }
    }
};

// The log pointer is only stored here and is written to during Resolve, so the vector must still
// exist then.
FontLibrary::FontLibrary(std::vector<std::string>* log) : impl_(std::make_unique<Impl>()) { impl_->log = log; }
FontLibrary::~FontLibrary() = default;

bool FontLibrary::HasFaces() {
    impl_->Resolve();
    return !impl_->loaded.empty();
}

std::string FontLibrary::FaceFile(int faceIndex) {
    impl_->Resolve();
    if (faceIndex < 0 || faceIndex >= kFaceCount || impl_->faceOf[faceIndex] < 0) return "";
    return impl_->loaded[impl_->faceOf[faceIndex]].file;
}

struct SizedFont::Impl {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    struct Cached {
        // The images lie in `pool` by offset, not by pointer, because the pool may move when it
        // grows.
        int32_t left, top, width, height, stride;
        size_t offset;
    };
    std::unordered_map<uint32_t, Cached> glyphs;
    std::vector<uint8_t> pool;
    std::unordered_map<std::u16string, std::vector<ShapedGlyph>> lines;

    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font);
        if (size) FT_Done_Size(size);
    }
};

std::unique_ptr<SizedFont> FontLibrary::CreateFont(int faceIndex, int size) {
    impl_->Resolve();
    if (faceIndex < 0 || faceIndex >= kFaceCount || impl_->faceOf[faceIndex] < 0 || size < 1 || size > 16384)
        return nullptr;
    LoadedFace& lf = impl_->loaded[impl_->faceOf[faceIndex]];
    // Plain new, since the constructor is private and open to FontLibrary as a friend but not to
    // make_unique.
    std::unique_ptr<SizedFont> f(new SizedFont());
    f->impl_ = std::make_unique<SizedFont::Impl>();
    SizedFont::Impl& s = *f->impl_;
    s.face = lf.ft;
    if (FT_New_Size(lf.ft, &s.size) != 0) {
        s.size = nullptr;
        return nullptr;
    }
    FT_Activate_Size(s.size);
    // At 72 dots per inch a point equals a pixel, so size 20 is passed as 20 * 64 = 1280. On
    // failure, destroying `f` releases the size object.
    if (FT_Set_Char_Size(lf.ft, 0, FT_F26Dot6(size) * 64, 72, 72) != 0) return nullptr;
    s.font = hb_font_create(lf.hb);
    // This scale makes HarfBuzz report in 1/64 pixel, hence the divisions by 64 below.
    hb_font_set_scale(s.font, size * 64, size * 64);
    s.buffer = hb_buffer_create();
    f->size_ = size;
    f->faceIndex_ = faceIndex;

    FontMetrics& m = f->metrics_;
    hb_font_extents_t ext;
    hb_font_get_h_extents(s.font, &ext);
    m.ascent = ext.ascender / 64.0;
    m.descender = ext.descender / 64.0;
    m.lineGap = ext.line_gap / 64.0;
    m.lineHeight = m.ascent - m.descender + m.lineGap;
    hb_position_t pos = 0, thick = 0;
    if (!hb_ot_metrics_get_position(s.font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &pos))
        pos = -size * 64 / 10;
    // Fonts without usable underline data get a tenth of the size below the baseline and a
    // twentieth thick: at size 20, -128 / 64 = -2 pixels and 64 / 64 = 1 pixel.
    if (!hb_ot_metrics_get_position(s.font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &thick) || thick <= 0)
        thick = size * 64 / 20;
    m.underlinePosition = pos / 64.0;
    m.underlineThickness = thick / 64.0;
    return f;
}

SizedFont::~SizedFont() = default;

void SizedFont::Shape(const char16_t* text, size_t length, size_t start, size_t end, std::vector<ShapedGlyph>& out) {
    out.clear();
    if (end <= start) return;
    hb_buffer_t* b = impl_->buffer;
    hb_buffer_reset(b);
    static_assert(sizeof(char16_t) == sizeof(uint16_t));
    // Passing `end` as the text length hides what follows, while the offset `start` leaves earlier
    // units visible as context. Clusters count from text[0], not from `start`.
    hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t*>(text), int(end), unsigned(start),
                        int(end - start));
    (void)length;  // the line ends at `end`: nothing after it is context
    // hb_shape needs a direction, and hb_buffer_reset cleared the previous one; direction and
    // script are guessed from the text itself.
    hb_buffer_guess_segment_properties(b);
    hb_shape(impl_->font, b, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &n);
    out.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        ShapedGlyph& g = out[i];
        // After shaping, `codepoint` holds a glyph index in the font, no longer a character.
        g.glyph = info[i].codepoint;
        g.cluster = info[i].cluster;
        g.xAdvance = pos[i].x_advance;
        g.xOffset = pos[i].x_offset;
        g.yOffset = pos[i].y_offset;
        g.unsafeToBreak = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
    }
}

const std::vector<ShapedGlyph>& SizedFont::ShapeLine(const std::u16string& text) {
    auto it = impl_->lines.find(text);
    if (it != impl_->lines.end()) return it->second;
    // The 33rd distinct text empties the whole cache, which ends every reference returned earlier;
    // a hit leaves them valid.
    if (impl_->lines.size() >= kShapedLines) impl_->lines.clear();
    std::vector<ShapedGlyph> glyphs;
    Shape(text.data(), text.size(), 0, text.size(), glyphs);
    return impl_->lines.emplace(text, std::move(glyphs)).first->second;
}

GlyphImage SizedFont::Glyph(uint32_t glyph, int phase) {
    Impl& s = *impl_;
    // Each quarter-pixel phase is a separate entry: glyph 5 at phase 3 has key 5 * 4 + 3 = 23.
    uint32_t key = glyph * 4 + uint32_t(phase & 3);
    auto it = s.glyphs.find(key);
    if (it == s.glyphs.end()) {
        if (s.glyphs.size() >= kGlyphCacheEntries || s.pool.size() >= kGlyphCacheBytes) {
            s.glyphs.clear();
            s.pool.clear();
        }
        // Starts as an empty image. If loading or rendering fails it is cached that way, so the
        // glyph is not tried again until the cache is cleared.
        Impl::Cached c{0, 0, 0, 0, 0, s.pool.size()};
        // Sized fonts of the same face share its active size and glyph slot, so without this the
        // glyph could come out at another font's size.
        FT_Activate_Size(s.size);
        if (FT_Load_Glyph(s.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            s.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            // Outline units are 1/64 pixel, so a quarter is 16: phase 3 shifts by 48, or 0.75
            // pixel. The shift must come before rendering.
            FT_Outline_Translate(&s.face->glyph->outline, FT_Pos(phase & 3) * 16, 0);
            if (FT_Render_Glyph(s.face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = s.face->glyph->bitmap;
                c.left = s.face->glyph->bitmap_left;
                c.top = s.face->glyph->bitmap_top;
                c.width = int32_t(bm.width);
                c.height = int32_t(bm.rows);
                // Rounds up to a multiple of 4: width 5 gives 8. The resize below zero-fills,
                // which leaves the 3 spare bytes at 0.
                c.stride = (c.width + 3) & ~3;
                s.pool.resize(c.offset + size_t(c.stride) * c.height, 0);
                for (int32_t r = 0; r < c.height; ++r) {
                    const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
                    std::copy(src, src + c.width, s.pool.data() + c.offset + size_t(r) * c.stride);
                }
            }
        }
        it = s.glyphs.emplace(key, c).first;
    }
    const Impl::Cached& c = it->second;
    // The pointer is formed only now, after any growth of the pool. An empty image has no bytes to
    // read behind it.
    return GlyphImage{c.left, c.top, c.width, c.height, c.stride, s.pool.data() + c.offset};
}

}  // namespace velm
