// The row kernel of StretchBlit's area average where every destination pixel covers at most
// two source columns and two source rows, all inside the source bitmap (stretching up, and
// down to half): the samples of each pixel come from rows laid out beforehand, one entry
// per destination column, with each sample's weight turned into a multiplier once per column
// and row shape.
#pragma once
#include <cstdint>

namespace velm {

struct GfxState;

// (p * w) / area, truncated, for a channel 0 <= p <= 255 and a weight 0 <= w <= area, is
// (p * TermMultiplier(w, area)) >> kTermShift when area <= kMaxTermArea: with
// M = ceil(w * 2^20 / area), p * M / 2^20 exceeds p * w / area by less than 255 / 2^20, which
// is below 1 / area, the least distance from such a quotient to the next integer above it.
constexpr uint32_t kTermShift = 20;
constexpr uint32_t kMaxTermArea = 4112;  // 255 * 4112 < 2^20
constexpr uint32_t TermMultiplier(uint32_t w, uint32_t area) {
    return uint32_t(((uint64_t(w) << kTermShift) + area - 1) / area);
}

// The samples of n destination pixels: for pixel i, p[k][i] is its k-th source pixel and
// m[k][i] that sample's multiplier, for k < count (2 or 4). With four, p[0] and p[1] are the
// left and right columns of the first sampled row, p[2] and p[3] of the second; a pixel with
// one sampled column repeats it with multiplier 0. Each channel of out[i] is the first
// sample's where all samples agree on it (the marker rule), else the sum of the terms.
struct AverageRows {
    const uint32_t* p[4];
    const uint32_t* m[4];
    int count;
    // When every multiplier of sample k is the same power of two 2^(kTermShift - shift[k]) (as
    // in halving), each term is the channel shifted right by shift[k]: the kernel then works on
    // all four channels of a pixel at once with a mask. -1: the multipliers differ.
    int shift[4] = {-1, -1, -1, -1};
    // Where every area of the row is at most kMaxNarrowArea: the same terms with 17 fraction
    // bits, (p * M17) >> 17, M17 = TermMultiplier17, split for 16-bit lanes as
    // lo[k][i] = (M17 & 0xFFFF) * 0x10001 and hi[k][i] = (M17 >> 16) * 0x10001 (null: not so).
    const uint32_t* lo[4] = {nullptr, nullptr, nullptr, nullptr};
    const uint32_t* hi[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The same rule as TermMultiplier with 17 fraction bits: exact while 255 * area < 2^17.
constexpr uint32_t kNarrowShift = 17;
constexpr uint32_t kMaxNarrowArea = 514;  // 255 * 514 < 2^17
constexpr uint32_t TermMultiplier17(uint32_t w, uint32_t area) {
    return uint32_t(((uint64_t(w) << kNarrowShift) + area - 1) / area);
}
void AverageRow2x2_Portable(uint32_t* out, const AverageRows& rows, int32_t n);
#if defined(__x86_64__) || defined(__i386__)
void AverageRow2x2_AVX2(uint32_t* out, const AverageRows& rows, int32_t n);
#endif
// AVX2 where the processor has it and the GfxState allows it, else the portable kernel.
void AverageRow2x2(const GfxState& g, uint32_t* out, const AverageRows& rows, int32_t n);

// A source row laid out per destination column: p0[i] and p1[i] = source pixels index0[i] and
// index1[i] of `src`. Where the eight columns of block j (from column 8j) take their pixels from
// within the eight source pixels from base[j] on (stretching up; base[j] is -1 where not),
// perm0 and perm1 hold their places in that group (eight entries per block) and the block is
// moved with two permutes instead of sixteen loads.
struct ColumnBlocks {
    const int32_t *index0, *index1;
    const int32_t* base;
    const uint32_t *perm0, *perm1;
};
void LayRow(const GfxState& g, const uint8_t* src, const ColumnBlocks& c, uint32_t* p0, uint32_t* p1, int32_t n);

// even[i] and odd[i] = source pixels 2i and 2i + 1 from src (any alignment) for i < n: a
// source row laid out for columns that each cover two source pixels side by side (halving).
void SplitPairs(const GfxState& g, const uint8_t* src, uint32_t* even, uint32_t* odd, int32_t n);

}  // namespace velm
