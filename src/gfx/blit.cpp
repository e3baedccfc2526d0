// Blits: GetPixel, PutPixel, Blit with tiling, StretchBlit and SetAlpha. Loops visit only the
// destination pixels inside its clip rectangle and read only source pixels inside the source
// bitmap, in the order the operations define (rows top to bottom, columns left to right), so a
// blit within one bitmap reads what it has already written exactly as that order says.
#include "gfx/blit.h"

#include <algorithm>
#include <vector>

#include "gfx/blend.h"
#include "gfx/stretch_rows.h"
#include "host/host.h"

namespace velm {

namespace {

// 32-bit machine arithmetic, wrapping instead of overflowing.
inline int32_t Mul32(int64_t a, int64_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t Add32(int64_t a, int64_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t Sub32(int64_t a, int64_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// The destination columns or rows [lo, hi) a blit covers: the clip range met with the first copy
// (no limit) or everything up to the limit (tiling).
struct Span {
    int64_t lo, hi;
};
Span Covered(int64_t clip0, int64_t clip1, int64_t start, int64_t size, int64_t limit) {
    return {std::max(clip0, start), std::min(clip1, limit != 0 ? limit : start + size)};
}

}  // namespace

uint32_t GetPixel(Host& host, uint32_t hBM, int32_t x, int32_t y) {
    const PixelView& v = StartSRC(host, hBM);
    uint32_t c = v.InBounds(x, y) ? LoadU32(v.At(x, y)) : 0;
    EndSRC(host);
    return c;
}

void PutPixel(Host& host, uint32_t hBM, int32_t x, int32_t y, uint32_t colour) {
    const PixelView& v = StartSRC(host, hBM);
    if (v.InBounds(x, y)) BlendPixel(v.At(x, y), colour);
    if (hBM == kScreenBitmap) MarkDirty(host, x, y, 1, 1);
    EndSRC(host);
}

namespace {

// Blit with tiles (a nonzero xlim or ylim): each covered row and column steps through the tile.
void BlitTiles(const GfxState& g, const PixelView& d, const PixelView& s, Span cols, Span rows, int32_t dx, int32_t dy,
               int32_t sx, int32_t sy, int32_t w, int32_t h, bool inverted) {
    // Where the first covered row and column fall within the tile (lo >= dx, dy, so both are at
    // least 0); each later row steps on by one, each later tile starts at 0. Worked out once: a
    // division per row and tile is much of a small sprite's time.
    int64_t firstOff = cols.lo < cols.hi ? (cols.lo - dx) % w : 0;
    int64_t r = rows.lo < rows.hi ? (rows.lo - dy) % h : 0;
    for (int64_t y = rows.lo; y < rows.hi; ++y, r = r + 1 == h ? 0 : r + 1) {
        int64_t sr = int64_t(sy) + r;
        if (sr < 0 || sr >= s.height) continue;
        const uint8_t* srow = s.Row(int32_t(sr));
        uint8_t* drow = d.Row(int32_t(y));
        for (int64_t x = cols.lo, off = firstOff; x < cols.hi; off = 0) {
            int64_t len = std::min<int64_t>(w - off, cols.hi - x);
            // Source columns outside the source bitmap are skipped.
            int64_t sc = int64_t(sx) + off;
            int64_t a = std::max<int64_t>(0, -sc), b = std::min<int64_t>(len, s.width - sc);
            if (a < b) BlitRow(g, drow + size_t(x + a) * 4, srow + size_t(sc + a) * 4, int32_t(b - a), inverted);
            x += len;
        }
    }
}

}  // namespace

void Blit(Host& host, uint32_t dst, int32_t dx, int32_t dy, uint32_t src, int32_t sx, int32_t sy, int32_t w,
          int32_t h, uint32_t mode, int32_t xlim, int32_t ylim) {
    bool inverted = mode != 0;
    GfxState& g = host.gfx;
    bool held = StartBlitViews(host, src, dst);
    if (!held) StartDSTSRC(host, src, dst);
    const PixelView& d = g.dstView;
    const PixelView& s = g.srcView;
    // A width or height below 1 draws nothing; tiles of that size would never advance, so the
    // copy ends there too, with the views selected and the marks made as for any other blit.
    if (!d.Empty() && !s.Empty() && w >= 1 && h >= 1) {
        Span cols = Covered(d.clipX0, d.clipX1, dx, w, xlim);
        Span rows = Covered(d.clipY0, d.clipY1, dy, h, ylim);
        if (xlim != 0 || ylim != 0) {
            BlitTiles(g, d, s, cols, rows, dx, dy, sx, sy, w, h, inverted);
        } else {
            // One copy: every covered row takes the same run of source columns, and the covered
            // rows whose source row lies inside the source bitmap are consecutive.
            int64_t y0 = std::max<int64_t>(rows.lo, int64_t(dy) - sy);
            int64_t y1 = std::min<int64_t>(rows.hi, int64_t(dy) - sy + s.height);
            int64_t sc = int64_t(sx) + (cols.lo - dx);
            int64_t a = std::max<int64_t>(0, -sc), b = std::min<int64_t>(cols.hi - cols.lo, s.width - sc);
            if (y0 < y1 && a < b)
                BlitRect(g, d.At(int32_t(cols.lo + a), int32_t(y0)), d.pitch,
                         s.At(int32_t(sc + a), int32_t(int64_t(sy) + (y0 - dy))), s.pitch, int32_t(b - a),
                         int32_t(y1 - y0), inverted);
        }
    }
    if (held) EndBlitViews(host);
    else EndDSTSRC(host);
    if (dst == kScreenBitmap)
        MarkDirty(host, dx, dy, xlim != 0 ? Sub32(xlim, dx) : w, ylim != 0 ? Sub32(ylim, dy) : h);
}

namespace {

// One source column (or row) an area covers, and how much of it in 1/32 pixel units.
struct Sample {
    int32_t index, size;
};

// The source columns (or rows) that [from, to) covers inside [0, limit * 32), as the average
// walks them: the first from `from`, then one per step to the next multiple of 32. Starting at
// 0 instead of a negative position visits the same in-bitmap pixels with the same sizes.
void CoveredSamples(int64_t from, int64_t to, int64_t limit, std::vector<Sample>& out) {
    int64_t end = std::min<int64_t>(to, limit * 32);
    for (int64_t p = std::max<int64_t>(from, 0); p < end; p = (p & ~int64_t(31)) + 32)
        out.push_back({int32_t(p >> 5), int32_t(std::min<int64_t>((p & ~int64_t(31)) + 32, to) - p)});
}

// How many samples CoveredSamples gives for the same arguments.
int64_t CoveredSampleCount(int64_t from, int64_t to, int64_t limit) {
    int64_t lo = std::max<int64_t>(from, 0), hi = std::min<int64_t>(to, limit * 32);
    return lo < hi ? ((hi - 1) >> 5) - (lo >> 5) + 1 : 0;
}

// The samples kept for all destination columns together. Tiling repeats each column, and a
// source width whose 1/32 units wrap at 32 bits makes columns overlap, so thousands of columns
// can each cover the whole source row: kept, that would take gigabytes for one command. A
// column past the limit walks its samples afresh for each row instead.
constexpr int64_t kMaxKeptSamples = int64_t(1) << 20;

// The area average of one destination pixel with the marker rule: a channel that every sampled
// pixel shares is taken exactly (the marker is the pixel at (AL, AT), or the first sample when
// that lies outside the bitmap); any other is the sum of p * weight / area, at most 255. With
// nothing sampled and no pixel at (AL, AT) the result is transparent.
uint32_t AreaAverage(const PixelView& s, int64_t AL, int64_t AT, const Sample* cols, size_t ncols,
                     const Sample* rows, size_t nrows, int64_t area, const ExactDivider& byArea) {
    bool marked = s.InBounds(AL >> 5, AT >> 5);
    uint32_t marker = marked ? LoadU32(s.At(int32_t(AL >> 5), int32_t(AT >> 5))) : 0, differ = 0;
    uint32_t sum[4] = {0, 0, 0, 0};
    bool divides = area <= 0xFFFFFFFF;  // beyond, every quotient p * weight / area is 0
    for (size_t r = 0; r < nrows; ++r) {
        const uint8_t* row = s.Row(rows[r].index);
        for (size_t c = 0; c < ncols; ++c) {
            uint32_t weight = uint32_t(std::min<int64_t>(int64_t(cols[c].size) * rows[r].size, area));
            uint32_t p = LoadU32(row + size_t(cols[c].index) * 4);
            if (!marked) {
                marker = p;
                marked = true;
            }
            differ |= p ^ marker;
            if (divides) {
                sum[0] += byArea.Divide((p & 0xFF) * weight);
                sum[1] += byArea.Divide(((p >> 8) & 0xFF) * weight);
                sum[2] += byArea.Divide(((p >> 16) & 0xFF) * weight);
                sum[3] += byArea.Divide((p >> 24) * weight);
            }
        }
    }
    if (!marked) return 0;
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t c = ((differ >> (8 * i)) & 0xFF) == 0 ? (marker >> (8 * i)) & 0xFF : std::min<uint32_t>(sum[i], 255);
        out |= c << (8 * i);
    }
    return out;
}

// Each covered destination column's horizontal extent, worked out once for all rows.
struct Column {
    int32_t left, right;
    size_t first, count;  // its samples in colSamples
    bool kept;            // false: too many to keep; count is 0 and the row walks them
};

// The rows that the two-by-two kernel averages: every column and the row cover one or two
// source pixels each way, all inside the source bitmap, on an area of at most kMaxTermArea
// (stretching up, and down to half). The columns' samples and each row shape's multipliers are
// worked out once; each source row is laid out once per destination column as it is first
// needed (two are kept: consecutive destination rows share their source rows).
struct TwoByTwo {
    bool columnsFit = false;
    size_t n = 0;
    std::vector<int32_t> index0, index1;  // source columns of each destination column
    std::vector<uint32_t> xs0, xs1, width;  // their sizes in 1/32 pixel (xs1 0: one column)
    uint32_t maxWidth = 0;
    bool oneColumn = true;  // every destination column covers one source column
    bool pairs = true;      // column i covers source columns first + 2i and first + 2i + 1
    std::vector<int32_t> blockBase;      // ColumnBlocks::base
    std::vector<uint32_t> perm0, perm1;  // ColumnBlocks::perm0, perm1

    struct Shape {  // the multipliers of one row shape
        uint32_t ys0 = 0, ys1 = 0, height = 0;
        std::vector<uint32_t> m;
        int shift[4];  // AverageRows::shift of each of the four samples
        bool narrow = false;         // every area at most kMaxNarrowArea
        std::vector<uint32_t> lo, hi;  // AverageRows::lo and hi of the four samples
    };
    Shape shapes[8];
    unsigned shapeCount = 0, nextShape = 0;

    struct LaidOut {  // one source row at each destination column's two source columns
        int64_t row = -1;
        std::vector<uint32_t> p0, p1;
    };
    LaidOut laid[2];

    void SetUpColumns(const Column* columns, size_t count, const std::vector<Sample>& samples, int32_t SX,
                      int32_t srcWidth) {
        n = count;
        index0.resize(n), index1.resize(n), xs0.resize(n), xs1.resize(n), width.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const Column& c = columns[i];
            int64_t AL = Add32(SX, c.left), AR = Add32(SX, c.right);
            if (c.right <= c.left || AL < 0 || AR > int64_t(srcWidth) * 32 || c.count < 1 || c.count > 2) return;
            const Sample* sm = samples.data() + c.first;
            index0[i] = sm[0].index;
            xs0[i] = uint32_t(sm[0].size);
            index1[i] = c.count == 2 ? sm[1].index : sm[0].index;
            xs1[i] = c.count == 2 ? uint32_t(sm[1].size) : 0;
            width[i] = uint32_t(int64_t(c.right) - c.left);
            maxWidth = std::max(maxWidth, width[i]);
            oneColumn = oneColumn && c.count == 1;
            pairs = pairs && c.count == 2 && index0[i] == index0[0] + 2 * int32_t(i);
        }
        columnsFit = n > 0;
        // Blocks of eight columns whose pixels lie within eight source pixels of the row.
        blockBase.assign(n / 8, -1);
        perm0.assign(n, 0), perm1.assign(n, 0);
        for (size_t j = 0; columnsFit && j < n / 8; ++j) {
            // Tiling starts the columns over, so the lowest index need not come first.
            int32_t base = index0[8 * j], top = base;
            for (size_t i = 8 * j; i < 8 * j + 8; ++i) {
                base = std::min({base, index0[i], index1[i]});
                top = std::max({top, index0[i], index1[i]});
            }
            if (top - base >= 8 || int64_t(base) + 8 > srcWidth) continue;
            blockBase[j] = base;
            for (size_t i = 8 * j; i < 8 * j + 8; ++i) {
                perm0[i] = uint32_t(index0[i] - base);
                perm1[i] = uint32_t(index1[i] - base);
            }
        }
    }

    const Shape& Multipliers(uint32_t ys0, uint32_t ys1, uint32_t height) {
        for (unsigned k = 0; k < shapeCount; ++k)
            if (shapes[k].ys0 == ys0 && shapes[k].ys1 == ys1 && shapes[k].height == height) return shapes[k];
        Shape& sh = shapes[shapeCount < 8 ? shapeCount++ : nextShape++ % 8];
        sh.ys0 = ys0, sh.ys1 = ys1, sh.height = height;
        sh.m.resize(4 * n);
        uint32_t* m = sh.m.data();
        for (size_t i = 0; i < n; ++i) {
            uint32_t area = width[i] * height;
            m[i] = TermMultiplier(xs0[i] * ys0, area);
            m[n + i] = TermMultiplier(xs1[i] * ys0, area);
            m[2 * n + i] = TermMultiplier(xs0[i] * ys1, area);
            m[3 * n + i] = TermMultiplier(xs1[i] * ys1, area);
        }
        sh.narrow = uint64_t(maxWidth) * height <= kMaxNarrowArea;
        if (sh.narrow) {
            sh.lo.resize(4 * n), sh.hi.resize(4 * n);
            for (size_t i = 0; i < n; ++i) {
                uint32_t area = width[i] * height;
                const uint32_t w[4] = {xs0[i] * ys0, xs1[i] * ys0, xs0[i] * ys1, xs1[i] * ys1};
                for (int k = 0; k < 4; ++k) {
                    uint32_t m17 = TermMultiplier17(w[k], area);
                    sh.lo[size_t(k) * n + i] = (m17 & 0xFFFF) * 0x10001u;
                    sh.hi[size_t(k) * n + i] = (m17 >> 16) * 0x10001u;
                }
            }
        }
        for (int k = 0; k < 4; ++k) {
            const uint32_t* mk = m + size_t(k) * n;
            uint32_t first = mk[0];
            bool same = first != 0 && (first & (first - 1)) == 0 && first <= (1u << kTermShift);
            for (size_t i = 1; same && i < n; ++i) same = mk[i] == first;
            sh.shift[k] = same ? int(kTermShift) - __builtin_ctz(first) : -1;
        }
        return sh;
    }

    // The laid-out row `row`, reusing a slot other than `keep`.
    const LaidOut& Lay(const GfxState& g, const PixelView& s, int32_t row, const LaidOut* keep) {
        for (const LaidOut& l : laid)
            if (l.row == row) return l;
        LaidOut& l = &laid[0] == keep ? laid[1] : &laid[1] == keep ? laid[0] : laid[laid[0].row < laid[1].row ? 0 : 1];
        l.row = row;
        l.p0.resize(n), l.p1.resize(n);
        const uint8_t* src = s.Row(row);
        if (pairs) {
            SplitPairs(g, src + size_t(index0[0]) * 4, l.p0.data(), l.p1.data(), int32_t(n));
            return l;
        }
        ColumnBlocks blocks{index0.data(), index1.data(), blockBase.data(), perm0.data(), perm1.data()};
        LayRow(g, src, blocks, l.p0.data(), l.p1.data(), int32_t(n));
        return l;
    }

    // The averages of one destination row, in `out` or (one source pixel each) in a laid-out
    // row; null when the row does not fit (it is then averaged pixel by pixel).
    const uint32_t* AverageRow(const GfxState& g, const PixelView& s, int64_t AT, int64_t AB, int32_t top,
                               int32_t bottom, const std::vector<Sample>& rowSamples, uint32_t* out) {
        if (top >= bottom || AT < 0 || AB > int64_t(s.height) * 32 || rowSamples.empty() || rowSamples.size() > 2)
            return nullptr;
        uint32_t height = uint32_t(int64_t(bottom) - top);
        if (uint64_t(height) * maxWidth > kMaxTermArea) return nullptr;
        uint32_t ys0 = uint32_t(rowSamples[0].size), ys1 = rowSamples.size() == 2 ? uint32_t(rowSamples[1].size) : 0;
        const Shape& shape = Multipliers(ys0, ys1, height);
        const uint32_t* m = shape.m.data();
        const LaidOut& a = Lay(g, s, rowSamples[0].index, nullptr);
        bool oneRow = rowSamples.size() == 1;
        if (oneRow && oneColumn) return a.p0.data();  // each average is the one pixel covered
        const LaidOut& b = oneRow ? a : Lay(g, s, rowSamples[1].index, &a);
        AverageRows rows;
        const int* sh = shape.shift;
        if (oneRow) rows = {{a.p0.data(), a.p1.data()}, {m, m + n}, 2, {sh[0], sh[1]}};
        else if (oneColumn) rows = {{a.p0.data(), b.p0.data()}, {m, m + 2 * n}, 2, {sh[0], sh[2]}};
        else rows = {{a.p0.data(), a.p1.data(), b.p0.data(), b.p1.data()}, {m, m + n, m + 2 * n, m + 3 * n}, 4,
                     {sh[0], sh[1], sh[2], sh[3]}};
        if (shape.narrow) {
            static constexpr int kTwoBy[3][2] = {{0, 1}, {0, 2}, {0, 0}};
            int which = oneRow ? 0 : oneColumn ? 1 : 2;
            for (int k = 0; k < rows.count; ++k) {
                size_t at = size_t(rows.count == 4 ? k : kTwoBy[which][k]) * n;
                rows.lo[k] = shape.lo.data() + at;
                rows.hi[k] = shape.hi.data() + at;
            }
        }
        AverageRow2x2(g, out, rows, int32_t(n));
        return out;
    }
};

}  // namespace

void StretchBlit(Host& host, uint32_t dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, uint32_t src, int32_t sx,
                 int32_t sy, int32_t sw, int32_t sh, int32_t xlim, int32_t ylim) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
    if (dw == sw && dh == sh) {
        Blit(host, dst, dx, dy, src, sx, sy, dw, dh, 0, xlim, ylim);
        return;
    }
    StartDSTSRC(host, src, dst);
    GfxState& g = host.gfx;
    const PixelView& d = g.dstView;
    const PixelView& s = g.srcView;
    if (!d.Empty() && !s.Empty()) {
        int32_t SX = Mul32(sx, 32), SY = Mul32(sy, 32), SW = Mul32(sw, 32), SH = Mul32(sh, 32);
        Span cols = Covered(d.clipX0, d.clipX1, dx, dw, xlim);
        Span rows = Covered(d.clipY0, d.clipY1, dy, dh, ylim);
        std::vector<Column> columns;
        std::vector<Sample> colSamples, rowSamples, walked;
        if (cols.lo < cols.hi) columns.resize(size_t(cols.hi - cols.lo));
        for (int64_t x = cols.lo; x < cols.hi; ++x) {
            int64_t c = (x - dx) % dw;
            Column& col = columns[size_t(x - cols.lo)];
            col.left = Mul32(c, SW) / dw;
            col.right = Mul32(c + 1, SW) / dw;
            col.first = colSamples.size();
            col.kept = true;
            if (col.right > col.left) {
                int64_t from = Add32(SX, col.left), to = Add32(SX, col.right);
                col.kept = int64_t(colSamples.size()) + CoveredSampleCount(from, to, s.width) <= kMaxKeptSamples;
                if (col.kept) CoveredSamples(from, to, s.width, colSamples);
            }
            col.count = colSamples.size() - col.first;
        }
        // Within one bitmap each pixel is averaged and blended in turn (later pixels may read
        // earlier results); otherwise a row of averages is blended at once.
        bool sameBitmap = s.pixels == d.pixels;
        std::vector<uint32_t> averages(columns.size());
        TwoByTwo fast;
        if (!sameBitmap && g.stretchRows) fast.SetUpColumns(columns.data(), columns.size(), colSamples, SX, s.width);
        // A few areas recur (at most two column widths times two row heights): keep their
        // dividers.
        struct CachedDivider {
            int64_t area;
            ExactDivider div;
        };
        CachedDivider cache[4] = {{1, ExactDivider(1)}, {1, ExactDivider(1)}, {1, ExactDivider(1)}, {1, ExactDivider(1)}};
        unsigned nextSlot = 0;
        auto dividerFor = [&](int64_t area) -> const ExactDivider& {
            for (const CachedDivider& c : cache)
                if (c.area == area) return c.div;
            CachedDivider& slot = cache[nextSlot++ % 4];
            slot = {area, ExactDivider(uint64_t(area))};
            return slot.div;
        };
        for (int64_t y = rows.lo; y < rows.hi; ++y) {
            int64_t r = (y - dy) % dh;
            int32_t top = Mul32(r, SH) / dh, bottom = Mul32(r + 1, SH) / dh;
            int64_t AT = Add32(SY, top), AB = Add32(SY, bottom);
            rowSamples.clear();
            if (top < bottom) CoveredSamples(AT, AB, s.height, rowSamples);
            uint8_t* drow = d.Row(int32_t(y));
            if (const uint32_t* row =
                    fast.columnsFit ? fast.AverageRow(g, s, AT, AB, top, bottom, rowSamples, averages.data()) : nullptr) {
                BlendRow(g, drow + size_t(cols.lo) * 4, reinterpret_cast<const uint8_t*>(row), int32_t(averages.size()));
                continue;
            }
            for (int64_t x = cols.lo; x < cols.hi; ++x) {
                const Column& col = columns[size_t(x - cols.lo)];
                int64_t AL = Add32(SX, col.left), AR = Add32(SX, col.right);
                int64_t area = (int64_t(col.right) - col.left) * (int64_t(bottom) - top);
                bool hasArea = top < bottom && col.right > col.left;
                uint32_t c;
                if (hasArea && (AL >> 5) == ((AR - 1) >> 5) && (AT >> 5) == ((AB - 1) >> 5)) {
                    // Inside one source pixel: the average is that pixel.
                    c = s.InBounds(AL >> 5, AT >> 5) ? LoadU32(s.At(int32_t(AL >> 5), int32_t(AT >> 5))) : 0;
                } else {
                    bool divisible = hasArea && area >= 1 && area <= 0xFFFFFFFF;
                    const Sample* colAt = colSamples.data() + col.first;
                    size_t ncols = col.count;
                    if (!col.kept && hasArea) {
                        walked.clear();
                        CoveredSamples(AL, AR, s.width, walked);
                        colAt = walked.data(), ncols = walked.size();
                    }
                    c = AreaAverage(s, AL, AT, colAt, hasArea ? ncols : 0, rowSamples.data(),
                                    hasArea ? rowSamples.size() : 0, area, divisible ? dividerFor(area) : cache[0].div);
                }
                if (sameBitmap) {
                    if (c >> 24) BlendPixel(drow + size_t(x) * 4, c);
                } else {
                    averages[size_t(x - cols.lo)] = c;
                }
            }
            if (!sameBitmap)
                BlendRow(g, drow + size_t(cols.lo) * 4, reinterpret_cast<const uint8_t*>(averages.data()),
                         int32_t(averages.size()));
        }
    }
    EndDSTSRC(host);
    if (dst == kScreenBitmap)
        MarkDirty(host, dx, dy, xlim != 0 ? Sub32(xlim, dx) : dw, ylim != 0 ? Sub32(ylim, dy) : dh);
}

uint64_t SetAlpha(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, int64_t selector,
                  uint8_t alpha) {
    const PixelView& v = StartSRC(host, hBM);
    int64_t x0 = std::max<int64_t>(x, v.clipX0), x1 = std::min<int64_t>(int64_t(x) + w, v.clipX1);
    int64_t y0 = std::max<int64_t>(y, v.clipY0), y1 = std::min<int64_t>(int64_t(y) + h, v.clipY1);
    uint64_t count = 0;
    uint32_t key = uint32_t(selector) & 0xFFFFFF;
    for (int64_t py = y0; py < y1; ++py) {
        if (x0 >= x1) break;
        uint8_t* p = v.At(int32_t(x0), int32_t(py));
        for (int64_t px = x0; px < x1; ++px, p += 4) {
            bool change;
            switch (selector) {
                case -1: change = p[3] != alpha; break;
                case -2: change = p[3] != 0; break;
                case -3: change = p[3] == 255; break;
                default: change = (LoadU32(p) & 0xFFFFFF) == key; break;
            }
            if (change) {
                p[3] = alpha;
                ++count;
            }
        }
    }
    if (hBM == kScreenBitmap) MarkDirty(host, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
    EndSRC(host);
    return count;
}

}  // namespace velm
