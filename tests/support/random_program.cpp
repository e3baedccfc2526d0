// Random machine programs that always end (see random_program.h): the generator, one run of a
// program in a fresh machine, and the naming of what differs between two runs.
#include "support/random_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/vm_program.h"
#include "vm/control_block.h"
#include "vm/machine.h"

namespace velm::test {

uint32_t Choices::U32() {
    if (fromBytes_) {
        uint32_t v = 0;
        for (int i = 0; i < 4 && left_ > 0; ++i, --left_) v |= uint32_t(*data_++) << (8 * i);
        return v;
    }
    // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

uint32_t Choices::Below(uint32_t n) {
    if (n <= 1) return 0;
    if (fromBytes_) {
        // As few bytes as the range needs, so that a fuzzer's mutation changes one choice.
        uint32_t v = 0;
        for (uint32_t i = 0, range = n - 1; range > 0 && left_ > 0; ++i, range >>= 8, --left_)
            v |= uint32_t(*data_++) << (8 * i);
        return v % n;
    }
    return uint32_t(uint64_t(U32()) * n >> 32);
}

namespace {

using namespace isa;

constexpr unsigned kInner = 13, kOuter = 14, kPointer = 12;
constexpr unsigned kIndex[2] = {10, 11};
constexpr uint32_t kSize = RandomProgram::kMemorySize;
constexpr uint32_t kCodeEnd = 512 + RandomProgram::kCodeBytes;
constexpr uint32_t kCodeLimit = kCodeEnd - 2048;  // no new group starts past this address
constexpr unsigned kMaxSubroutines = 6;  // with nested calls (else 4)
constexpr uint32_t kDataBase = RandomProgram::kDataBase;
constexpr uint32_t kDataSize = RandomProgram::kDataSize;
constexpr uint32_t kFp = RandomProgram::kFp;
constexpr uint32_t kPointerMask = kDataSize - 8;  // R12 & mask | kDataBase stays in the data area
static_assert((kDataBase & (kDataBase - 1)) == 0 && kDataSize <= kDataBase, "pointer clamp");

// The operations the loop compiler translates, and others that end compiled code.
constexpr uint8_t kTranslatedTwoOps[] = {kOpMOV, kOpADD, kOpSUB, kOpCMP, kOpAND, kOpOR,  kOpXOR,
                                         kOpBIT, kOpLSL, kOpLSR, kOpASR, kOpMUL, kOpLEA, kOpMOVZ};
constexpr uint8_t kOtherTwoOps[] = {kOpDIVS, kOpMODS, kOpDIVU, kOpMODU, kOpFADD,
                                    kOpFSUB, kOpFMUL, kOpFDIV, kOpFCMP};
constexpr uint8_t kTranslatedUnary[] = {kUnNEG, kUnNOT, kUnTST};
constexpr uint8_t kOtherUnary[] = {kUnZEXT, kUnSEXT, kUnUTOF, kUnITOF, kUnUTOD,
                                   kUnITOD, kUnFTOI, kUnDTOI, kUnFTOD, kUnDTOF};
// Every word the machine treats as NOP, by its low 10 bits (the other bits are free).
constexpr uint32_t kNopLow10[] = {31, 300, 556, 812, 404, 660};


// Bytes an operation writes at A (0: it only reads), and reads at B.
unsigned WriteWidthA(unsigned op, unsigned size) {
    switch (op) {
        case kOpCMP: case kOpBIT: case kOpFCMP: return 0;
        case kOpLEA: return 4;
        case kOpMOVZ: return 8;
        default: return SizeBytes(size);
    }
}
unsigned ReadWidthB(unsigned op, unsigned size) {
    switch (op) {
        case kOpLSL: case kOpLSR: case kOpASR: return 1;
        default: return SizeBytes(size);
    }
}
bool IsFloat(unsigned op) { return kTwoOpInfo[op].isFloat; }

// A write anywhere in [lo, hi) (32-bit addresses, wrapping) leaves the counters and the code
// alone; the first code word (the never repeated prologue) may be hit. Bytes past the block
// fault instead of being written.
bool WriteSafeLinear(uint64_t lo, uint64_t hi) {
    hi = std::min<uint64_t>(hi, kSize);
    if (lo >= hi) return true;
    if (lo < cb::Reg(kOuter + 1) && hi > cb::Reg(kInner)) return false;
    if (lo < kCodeEnd && hi > 516) return false;
    return true;
}
bool WriteSafe(uint32_t a, uint32_t span) {
    const uint64_t end = uint64_t(a) + span;
    if (end <= (uint64_t(1) << 32)) return WriteSafeLinear(a, end);
    return WriteSafeLinear(a, uint64_t(1) << 32) && WriteSafeLinear(0, end - (uint64_t(1) << 32));
}

class Generator {
public:
    Generator(Choices& c, const RandomProgramKnobs& k) : c_(c), k_(k) {
        if (k.registerOnly) regSize_ = Percent(50) ? kDword : kQword;
    }
    RandomProgram Run();

private:
    struct ImmSite { uint32_t addr, span; };         // immediate words of a data operation
    struct WordSite { uint32_t addr, w0, w1; };       // a word that may toggle between two
    struct Index { unsigned reg; uint32_t mask; };    // an index register and its clamp

    uint32_t Below(uint32_t n) { return c_.Below(n); }
    bool Percent(unsigned p) { return c_.Percent(p); }
    template <class T, size_t N> T Pick(const T (&a)[N]) { return a[Below(N)]; }
    unsigned AnyReg() { return Below(16); }
    unsigned WritableReg() {
        unsigned r = Below(14);
        return r >= kInner ? 15 : r;
    }
    uint64_t Imm();
    uint32_t Target(bool write, uint32_t width, uint32_t span);
    bool FpD16For(uint32_t target, int32_t& d16) const;
    int32_t FpD16(bool write, uint32_t width);
    Index ClampIndex();
    void ClampPointer();

    unsigned TwoOpEmod();
    void Plain();
    void TwoOp(unsigned op, unsigned size, unsigned emod, bool site);
    void Unary(unsigned op, unsigned size);
    void Untranslated();
    void Call();
    void Patch();
    void SysCommand();
    void ToggleSite();
    uint32_t SingleWord();
    uint32_t ForwardBranch();  // returns the word's address (its target is patched later)
    void Body(unsigned depth, bool withInner);
    void Loop(unsigned depth, bool withInner);
    void Subroutine();

    Choices& c_;
    const RandomProgramKnobs& k_;
    VmProgram p_;
    bool inSub_ = false;  // FP belongs to a subroutine's frame: no FP-relative operands
    unsigned subIndex_ = 0;  // the subroutine being made (inSub_)
    std::vector<ImmSite> immSites_;
    std::vector<WordSite> wordSites_;
    std::vector<uint32_t> calls_;         // JSR words whose extension word names a subroutine
    std::vector<unsigned> callOf_;        // the subroutine each of them calls
    unsigned subroutines_ = 0;
    unsigned regSize_ = 0;  // registerOnly: the size of every operation
    void RegisterOp();
};

uint64_t Generator::Imm() {
    switch (Below(8)) {
        case 0: return Below(16);
        case 1: return Below(70);  // shift counts, below and above the operand's bits
        case 2: return ~uint64_t(0);
        case 3: return 0x80000000u;
        case 4: return uint64_t(1) << Below(64);
        default: return c_.U64();
    }
}

// A base address for accesses of `width` bytes at base + i, i in [0, span - width]: mostly in
// the data area, sometimes hostile or edgy; a write's whole range passes WriteSafe.
uint32_t Generator::Target(bool write, uint32_t width, uint32_t span) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t a;
        const uint32_t r = 999 - Below(1000);  // a choice of 0 gives the data area
        if (r < k_.fatalPermille) {
            constexpr uint32_t kPast[] = {kSize, kSize + 64, 0x80000000u, 0xFFFFFFF8u};
            a = Percent(50) ? kSize - span + 1 + Below(width) : Pick(kPast);  // straddles or beyond the end
        } else if (r < k_.fatalPermille + 10 * k_.hostilePercent) {
            switch (Below(8)) {
                case 0: a = 8 + Below(128); break;         // register slots, unaligned too
                case 1: a = 136 + Below(64); break;        // PC .. Flags and what follows
                case 2: a = 192 + Below(16); break;        // around the state fields' end at 200
                case 3: a = 252 + Below(12); break;        // ImmScratch and around it
                case 4: a = 200 + Below(312); break;       // the header
                case 5: a = kSize - span; break;           // ends exactly at the end of the block
                case 6: a = 512 + 4 * Below((p_.Here() - 512) / 4 + 1); break;  // code (reads)
                default: a = kDataBase + kDataSize + Below(RandomProgram::kStackSize); break;  // stack
            }
            // The stack holds return addresses: only read there.
            if (write && a >= kDataBase + kDataSize && a < kDataBase + kDataSize + RandomProgram::kStackSize) continue;
        } else {
            const uint32_t room = kDataSize - span;
            a = kDataBase + (Percent(50) ? Below(std::min<uint32_t>(64, room) + 1) : Below(room + 1));
        }
        if (!write || WriteSafe(a, span)) return a;
    }
    return kDataBase + Below(kDataSize - span + 1);
}

bool Generator::FpD16For(uint32_t target, int32_t& d16) const {
    const int64_t d = int64_t(target) - int64_t(kFp);
    if (!FitsD16(d)) return false;
    d16 = int32_t(d);
    return true;
}
int32_t Generator::FpD16(bool write, uint32_t width) {
    int32_t d16 = 0;
    for (int attempt = 0; attempt < 4; ++attempt)
        if (FpD16For(Target(write, width, width), d16)) return d16;
    return int32_t(Below(kDataSize / 2)) - int32_t(kDataSize / 4);
}

// AND DWORD Rk, #mask right before the use: the index is then at most mask whatever the body
// wrote into Rk (its upper 32 bits are not used by an index).
Generator::Index Generator::ClampIndex() {
    constexpr uint32_t kMasks[] = {0x7, 0x38, 0x3F, 0xF8, 0x1FF};
    const Index ix{kIndex[Below(2)], Pick(kMasks)};
    p_.RegImm(kOpAND, kDword, ix.reg, ix.mask);
    return ix;
}
// R12 = (R12 & mask) | kDataBase: a pointer into the data area for TB [Rw].
void Generator::ClampPointer() {
    p_.RegImm(kOpAND, kDword, kPointer, kPointerMask);
    p_.RegImm(kOpOR, kDword, kPointer, kDataBase);
}

// One two-operand instruction with every operand filled for its form; clamps of its index
// registers go first. With `site`, its immediate may later be rewritten by a Patch.
void Generator::TwoOp(unsigned op, unsigned size, unsigned emod, bool site) {
    const TwoOpForm& f = kTwoOpForms[emod];
    const unsigned n = SizeBytes(size);
    const unsigned wa = WriteWidthA(op, size);
    TwoOpFields fields{};
    std::vector<uint32_t> ext;
    int immAt = -1;
    std::vector<Index> clamps;
    auto fill = [&](const Operand& o, bool isA) {
        const bool write = isA && wa > 0;
        const uint32_t width = isA ? std::max(wa, n) : ReadWidthB(op, size);
        unsigned& regField = o.field == Field::kRA ? fields.ra : fields.rb;
        switch (o.place) {
            case Place::kReg: regField = write ? WritableReg() : AnyReg(); break;
            case Place::kAbs: ext.push_back(Target(write, width, width)); break;
            case Place::kAbsIdx: {
                constexpr uint32_t kMasks[] = {0x7, 0x38, 0x3F, 0xF8, 0x1FF};
                const Index ix{kIndex[Below(2)], Pick(kMasks)};
                clamps.push_back(ix);
                regField = ix.reg;
                ext.push_back(Target(write, width, ix.mask + width));
                break;
            }
            case Place::kFpD16: fields.d16 = FpD16(write, width); break;
            case Place::kFpExt: ext.push_back(Target(write, width, width) - kFp); break;
            case Place::kQ4: fields.q4 = int32_t(Below(16)) - 8; break;
            case Place::kImm: {
                const uint64_t v = Imm();
                immAt = int(ext.size());
                ext.push_back(uint32_t(v));
                if (size == kQword) ext.push_back(uint32_t(v >> 32));
                break;
            }
            default: break;
        }
    };
    fill(f.a, true);
    fill(f.b, false);
    for (const Index& ix : clamps) p_.RegImm(kOpAND, kDword, ix.reg, ix.mask);
    const uint32_t at = p_.Word(EncodeTwoOp(op, size, emod, fields));
    for (uint32_t e : ext) p_.Word(e);
    if (site && immAt >= 0) immSites_.push_back({at + 4 + 4 * uint32_t(immAt), size == kQword ? 8u : 4u});
}

// NEG, NOT, TST (or with `other`, ZEXT, SEXT and the conversions) on a register or memory.
void Generator::Unary(unsigned op, unsigned size) {
    const bool write = op != kUnTST;
    // ZEXT, SEXT and the conversions write 8 bytes whatever the size.
    const uint32_t width = (op == kUnNEG || op == kUnNOT || op == kUnTST) ? SizeBytes(size) : 8;
    switch (Below(inSub_ ? 3 : 4)) {
        case 0: {
            unsigned r = write ? WritableReg() : AnyReg();
            if (Percent(5)) {  // a register number beyond R15 addresses memory at 8 + 8n
                const uint32_t t = Target(write, width, width);
                if (t >= 8 && (t - 8) % 8 == 0 && (t - 8) / 8 < 65536) r = (t - 8) / 8;
                else if (c_.Permille(k_.fatalPermille * 20)) r = 65535;
                else r = 16 + Below(45);  // PC .. 495: the state fields and the header
            }
            p_.Word(EncodeUnary(op, size, kUnReg, int32_t(r)));
            break;
        }
        case 1: p_.Word(EncodeUnary(op, size, kUnAbs)); p_.Word(Target(write, width, width)); break;
        case 2: {
            const Index ix = ClampIndex();
            p_.Word(EncodeUnary(op, size, kUnAbsIdx, int32_t(ix.reg)));
            p_.Word(Target(write, width, ix.mask + width));
            break;
        }
        default: p_.Word(EncodeUnary(op, size, kUnFpD16, FpD16(write, width))); break;
    }
}

// A two-operand form; in a subroutine only those without FP-relative operands.
unsigned Generator::TwoOpEmod() {
    std::vector<unsigned> forms;
    for (unsigned e = 0; e < 32; ++e) {
        const TwoOpForm& f = kTwoOpForms[e];
        const bool fp = f.a.place == Place::kFpD16 || f.b.place == Place::kFpD16 || f.a.place == Place::kFpExt ||
                        f.b.place == Place::kFpExt;
        if (f.valid && !(inSub_ && fp)) forms.push_back(e);
    }
    return forms[Below(uint32_t(forms.size()))];
}

// registerOnly: a two-operand operation on registers at the program's size, with a register, a
// q4 or an immediate B (shifts mostly by a constant).
void Generator::RegisterOp() {
    constexpr uint8_t kOps[] = {kOpMOV, kOpADD, kOpSUB, kOpAND, kOpOR, kOpXOR, kOpMUL, kOpCMP, kOpBIT, kOpLSL, kOpLSR, kOpASR};
    const unsigned op = Pick(kOps);
    // Six registers besides the two counters, so that a region can keep every one it uses in a
    // host register.
    const unsigned ra = Below(6), rb = Percent(90) ? Below(6) : kInner + Below(2);
    const bool shift = op == kOpLSL || op == kOpLSR || op == kOpASR;
    // Now and then a form the direct emitter leaves to the assembler: a shift by a register, a
    // QWORD constant beyond 32 signed bits (a negative QWORD q4 is one), which the region's
    // other code must then agree with.
    const bool rare = Percent(1);
    switch (Below(3)) {
        case 0: p_.RegReg(shift && !rare ? unsigned(kOpADD) : op, regSize_, ra, rb); break;
        case 1: p_.RegQ4(op, regSize_, ra, int(Below(16)) - (regSize_ == kQword && !rare ? 0 : 8)); break;
        default: p_.RegImm(op, regSize_, ra, rare ? Imm() : uint64_t(int64_t(int32_t(c_.U32())))); break;
    }
}

// One instruction of the loop compiler's set: mostly two-operand, some unary, some NOP.
void Generator::Plain() {
    if (k_.registerOnly) {
        if (Percent(95)) RegisterOp();
        else p_.Word(kWordNop);
        return;
    }
    const uint32_t r = Below(100);
    if (r < 75) {
        TwoOp(Pick(kTranslatedTwoOps), Below(4), TwoOpEmod(), true);
    } else if (r < 92) {
        Unary(Pick(kTranslatedUnary), Below(4));
    } else {
        p_.Word(Pick(kNopLow10) | (c_.U32() << 10));
    }
}

// A single-word register instruction (or a NOP): what a rewritten word may become.
uint32_t Generator::SingleWord() {
    const uint32_t r = Below(10);
    const unsigned size = Below(4);
    if (r < 7) {
        const unsigned op = Percent(75) ? Pick(kTranslatedTwoOps) : Pick(kOtherTwoOps);
        const unsigned ra = WriteWidthA(op, size) ? WritableReg() : AnyReg();
        if (r < 5) return EncodeTwoOp(op, size, 28, {.ra = ra, .rb = AnyReg()});
        return EncodeTwoOp(op, size, 30, {.ra = ra, .q4 = int32_t(Below(16)) - 8});
    }
    if (r < 9) return EncodeUnary(Percent(75) ? Pick(kTranslatedUnary) : Pick(kOtherUnary), size, kUnReg, int32_t(WritableReg()));
    return Pick(kNopLow10) | (c_.U32() << 10);
}

// A word that a later Patch may toggle into another single-word instruction.
void Generator::ToggleSite() {
    const uint32_t w0 = SingleWord(), w1 = SingleWord();
    const uint32_t at = p_.Word(w0);
    if (w0 != w1) wordSites_.push_back({at, w0, w1});
}

// A store into the code: an immediate of an earlier data operation gets a new value, or a word
// toggles between its two instructions.
void Generator::Patch() {
    const bool useWord = !wordSites_.empty() && (immSites_.empty() || Percent(50));
    if (useWord) {
        const WordSite& s = wordSites_[Below(uint32_t(wordSites_.size()))];
        int32_t d16;
        if (!inSub_ && Percent(30) && FpD16For(s.addr, d16)) {
            p_.Two(kOpXOR, kDword, 7, {.d16 = d16}, {s.w0 ^ s.w1});
        } else {
            p_.Two(kOpXOR, kDword, 13, {}, {s.addr, s.w0 ^ s.w1});
        }
        return;
    }
    if (immSites_.empty()) return;
    const ImmSite& s = immSites_[Below(uint32_t(immSites_.size()))];
    const unsigned size = Below(s.span == 8 ? 4 : 3);
    const uint32_t bytes = SizeBytes(size);
    const uint32_t addr = s.addr + Below(s.span - bytes + 1);
    constexpr uint8_t kPatchOps[] = {kOpMOV, kOpADD, kOpSUB, kOpXOR, kOpOR, kOpAND, kOpMUL, kOpLSL};
    const unsigned op = Pick(kPatchOps);
    int32_t d16;
    const bool viaFp = !inSub_ && Percent(30) && FpD16For(addr, d16);
    switch (Below(5)) {
        case 0: p_.Two(op, size, viaFp ? 23 : 29, {.q4 = int32_t(Below(16)) - 8, .d16 = viaFp ? d16 : 0});
                if (!viaFp) p_.Word(addr);
                break;
        case 1: {
            const uint64_t v = Imm();
            std::vector<uint32_t> ext;
            if (!viaFp) ext.push_back(addr);
            ext.push_back(uint32_t(v));
            if (size == kQword) ext.push_back(uint32_t(v >> 32));
            p_.Word(EncodeTwoOp(op, size, viaFp ? 7 : 13, {.d16 = viaFp ? d16 : 0}));
            for (uint32_t e : ext) p_.Word(e);
            break;
        }
        case 2:
            if (viaFp) p_.Two(op, size, 19, {.ra = AnyReg(), .d16 = d16});
            else p_.Two(op, size, 25, {.ra = AnyReg()}, {addr});
            break;
        case 3:
            if (viaFp) p_.Two(op, size, 27, {.d16 = d16}, {Target(false, bytes, bytes)});
            else p_.Two(op, size, 21, {}, {addr, Target(false, bytes, bytes)});
            break;
        default:
            if (viaFp) p_.Word(EncodeUnary(Percent(50) ? kUnNEG : kUnNOT, size, kUnFpD16, d16));
            else { p_.Word(EncodeUnary(Percent(50) ? kUnNEG : kUnNOT, size, kUnAbs)); p_.Word(addr); }
            break;
    }
}

// A system command that writes memory: SYS_MEMSET, SYS_MEMCPY or SYS_MEMMOVE of a few bytes
// into the data area (or anywhere a write is safe) or into an immediate of the code as a Patch
// writes it, mostly one just before it. Its ParamBlock in the data area is written by MOV stores just before, then R15 is
// set and SYS follows. The commands write no register but R15.
void Generator::SysCommand() {
    uint32_t dst, n;
    if (!immSites_.empty() && Percent(50)) {
        // Mostly one of the last few: in the same loop body, so in the same compiled code.
        const uint32_t sites = uint32_t(immSites_.size());
        const ImmSite& s = immSites_[Percent(70) ? sites - 1 - Below(std::min<uint32_t>(sites, 3)) : Below(sites)];
        n = 1 + Below(s.span);
        dst = s.addr + Below(s.span - n + 1);
    } else {
        n = 1 + Below(16);
        dst = Target(true, 1, n);
    }
    const uint32_t block = kDataBase + 16 * Below(kDataSize / 16);
    const unsigned kind = Below(3);
    const uint32_t cmd = kind == 0 ? 0x30C : kind == 1 ? 0x30A : 0x30B;  // MEMSET, MEMCPY, MEMMOVE
    const uint32_t w2 = kind == 0 ? c_.U32() : Target(false, 1, n);
    const uint32_t words[4] = {cmd, dst, w2, Percent(5) ? uint32_t(0) - Below(2) : n};
    for (uint32_t k = 0; k < 4; ++k) p_.Two(kOpMOV, kDword, 13, {}, {block + 4 * k, words[k]});
    p_.RegImm(kOpMOV, kDword, 15, block);
    p_.Word(kWordSys);
}

// A call with 0..2 DWORD arguments, which the subroutine's RET pops. From a subroutine it goes
// to a later one (so that calls nest but never recurse).
void Generator::Call() {
    const unsigned args = Below(3);
    for (unsigned i = 0; i < args; ++i) p_.Word(EncodePushDS(int32_t(Below(1000)) - 500));
    unsigned sub = 0;
    if (inSub_) {
        sub = subIndex_ + 1 + Below(std::min(2u, kMaxSubroutines - 1 - subIndex_));
        subroutines_ = std::max(subroutines_, sub + 1);
    } else {
        sub = subroutines_ < 4 && (subroutines_ == 0 || Percent(50)) ? subroutines_++ : Below(subroutines_);
    }
    callOf_.push_back(sub);
    if (k_.nestedCallPercent && Percent(30)) {  // through a register the MOV sets
        const unsigned r = WritableReg();
        calls_.push_back(p_.RegImm(kOpMOV, kDword, r, 0));
        p_.Word(EncodeJsrr(r, 4 * args));
    } else {
        calls_.push_back(p_.Word(EncodeJsr(4 * args)));
        p_.Word(0);
    }
    if (k_.nestedCallPercent) p_.Word(SingleWord());  // what a return past it leaves out
}

// Something that ends compiled code; the stack is balanced at its end.
void Generator::Untranslated() {
    const unsigned size = Below(4);
    switch (Below(7)) {
        case 0: {  // PUSH then POP, maybe with an instruction between them
            if (Percent(70)) p_.UnReg(kUnPUSH, size, AnyReg());
            else { p_.Word(EncodeUnary(kUnPUSH, size, kUnAbs)); p_.Word(Target(false, SizeBytes(size), SizeBytes(size))); }
            if (Percent(40)) Plain();
            if (Percent(80)) p_.UnReg(kUnPOP, size, WritableReg());
            else { p_.Word(EncodeUnary(kUnPOP, size, kUnAbs)); p_.Word(Target(true, SizeBytes(size), SizeBytes(size))); }
            break;
        }
        case 1: {  // a pushed immediate or address, popped into a register
            const unsigned r = WritableReg();
            switch (Below(7)) {
                case 0: p_.Word(EncodePushWS(c_.U32())); p_.UnReg(kUnPOP, kWord, r); break;
                case 1: p_.Word(EncodePushDS(int32_t(c_.U32()) >> 11)); p_.UnReg(kUnPOP, kDword, r); break;
                case 2: p_.Word(EncodePushQS(int32_t(c_.U32()) >> 11)); p_.UnReg(kUnPOP, kQword, r); break;
                case 3: p_.Words({kWordPushW, c_.U32()}); p_.UnReg(kUnPOP, kWord, r); break;
                case 4: p_.Words({kWordPushD, c_.U32()}); p_.UnReg(kUnPOP, kDword, r); break;
                case 5: p_.Words({kWordPushQ, c_.U32(), c_.U32()}); p_.UnReg(kUnPOP, kQword, r); break;
                default:  // PEA pushes the operand's address without reaching it
                    p_.Word(EncodeUnary(kUnPEA, size, kUnAbs));
                    p_.Word(Percent(20) ? 0xFFFFFF00u : Target(false, 8, 8));
                    p_.UnReg(kUnPOP, kDword, r);
                    break;
            }
            break;
        }
        case 2: case 3: {  // division, remainder or floating point, any form
            const unsigned op = Pick(kOtherTwoOps);
            // FLOAT/DOUBLE at BYTE/WORD size only reports (not fatal): rarely, as it alerts.
            TwoOp(op, IsFloat(op) && !Percent(3) ? 2 + Below(2) : size, TwoOpEmod(), true);
            break;
        }
        case 4: Unary(Pick(kOtherUnary), size); break;
        default:
            if (inSub_) Plain();
            else Call();
            break;
    }
}

// A forward branch over later groups: Bcc, TB in each form, or JMP.
uint32_t Generator::ForwardBranch() {
    const unsigned cond = Below(8);
    switch (Below(4)) {
        case 0: return p_.Branch(cond, 0);
        case 1: return p_.Jmp(0);
        default: break;
    }
    const unsigned size = Below(4);
    const uint32_t n = SizeBytes(size);
    uint32_t x = 0;
    TbForm form = TbForm(Below(inSub_ ? 3 : 4));
    switch (form) {
        case kTbReg:
            x = AnyReg();
            if (Percent(10)) x = c_.Permille(k_.fatalPermille * 20) ? 0xFFFFF : 16 + Below(1000);
            break;
        case kTbAbs: x = Target(false, n, n); break;
        case kTbRegInd:
            if (Percent(70)) { ClampPointer(); x = kPointer; }
            else if (Percent(60)) x = ClampIndex().reg;  // a small address: the ControlBlock
            else x = Percent(50) ? AnyReg() : 16 + Below(1000);
            break;
        default: x = Target(false, n, n) - kFp; break;
    }
    const uint32_t at = p_.Word(EncodeTB(cond, size, form, 0));
    p_.Word(x);
    return at;
}

// The groups of one loop body. Each group is atomic for branches: a clamp and its use, a PUSH
// and its POP are never separated by a branch target.
void Generator::Body(unsigned depth, bool withInner) {
    const unsigned groups = 1 + Below(k_.maxBodyGroups);
    const unsigned innerAt = withInner ? Below(groups) : groups;
    std::vector<uint32_t> starts(groups + 1);
    std::vector<std::pair<uint32_t, unsigned>> branches;  // (branch address, target group)
    for (unsigned i = 0; i < groups; ++i) {
        starts[i] = p_.Here();
        if (p_.Here() > kCodeLimit) continue;
        if (i == innerAt) {
            Loop(depth + 1, false);
            continue;
        }
        const uint32_t r = 99 - Below(100);  // a choice of 0 gives a plain instruction
        if (k_.registerOnly) {
            if (r < k_.branchPercent) branches.push_back({Percent(50) ? p_.Branch(Below(8), 0) : p_.Jmp(0), i + 1 + Below(groups - i)});
            else Plain();
        } else if (r < k_.branchPercent) {
            branches.push_back({ForwardBranch(), i + 1 + Below(groups - i)});
        } else if (r < k_.branchPercent + k_.untranslatedPercent) {
            Untranslated();
        } else if (r < k_.branchPercent + k_.untranslatedPercent + k_.patchPercent) {
            Patch();
        } else if (r < k_.branchPercent + k_.untranslatedPercent + k_.patchPercent + k_.sysPercent) {
            SysCommand();
        } else if (Percent(8)) {
            ToggleSite();
        } else {
            Plain();
        }
    }
    starts[groups] = p_.Here();
    for (const auto& [at, group] : branches) p_.SetTarget(at, starts[group]);
}

// A counted loop: the counter starts at its count (or count - 1 for PL) and is decremented and
// tested at the bottom, in one of several ways; only these instructions write it.
void Generator::Loop(unsigned depth, bool withInner) {
    const unsigned reg = depth == 0 ? (withInner || Percent(50) ? kOuter : kInner) : kInner;
    const uint32_t count = 1 + Below(std::min(k_.maxCount, 120u));  // positive at every size
    const unsigned initSize = k_.registerOnly ? regSize_ : Below(4);
    const unsigned decSize = k_.registerOnly ? regSize_ : Below(initSize + 1);
    constexpr uint8_t kConds[] = {kNE, kGT, kPL};
    const unsigned cond = Pick(kConds);
    // PL runs until the counter is -1 at the tested size: that must be the decrement's size.
    const unsigned testSize = cond == kPL || k_.registerOnly ? decSize : Below(initSize + 1);
    const uint32_t start = cond == kPL ? count - 1 : count;
    if (start <= 7 && Percent(50)) p_.RegQ4(kOpMOV, initSize, reg, int(start));
    else p_.RegImm(kOpMOV, initSize, reg, start);

    const uint32_t head = p_.Here();
    Body(depth, withInner);

    const unsigned style = k_.registerOnly ? (Percent(50) ? 0 : 3) : Below(5);  // no TB or TST in registerOnly
    const bool subtract = style != 2 && style != 3;
    if (subtract) {
        if (Percent(50)) p_.RegQ4(kOpSUB, decSize, reg, 1);
        else p_.RegImm(kOpSUB, decSize, reg, 1);
    } else {
        // A QWORD q4 -1 adds 0xFFFFFFFF (ImmScratch gets the q4's 32 bits and a zero upper half).
        if (decSize < kQword && Percent(50)) p_.RegQ4(kOpADD, decSize, reg, -1);
        else p_.RegImm(kOpADD, decSize, reg, ~uint64_t(0));
    }
    // The flags the branch reads: the SUB's (at decSize), or a TB, CMP or TST at testSize.
    const unsigned flagsFrom = style == 0 ? 0 : style == 1 || style == 2 ? 1 : style == 3 ? 2 : 3;
    if (flagsFrom == 1) {
        p_.Words({EncodeTB(cond, testSize, kTbReg, head), reg});
        return;
    }
    if (flagsFrom == 2) {
        if (Percent(50)) p_.RegQ4(kOpCMP, testSize, reg, 0);
        else p_.RegImm(kOpCMP, testSize, reg, 0);
    } else if (flagsFrom == 3) {
        p_.UnReg(kUnTST, testSize, reg);
    }
    if (Percent(75)) {
        p_.Branch(cond, head);
    } else {  // the inverse condition leaves, a JMP goes back
        const unsigned inverse = cond == kNE ? kEQ : cond == kGT ? kLE : kMI;
        const uint32_t out = p_.Branch(inverse, 0);
        p_.Jmp(head);
        p_.SetTarget(out, p_.Here());
    }
}

// ENTER, a few instructions that leave FP alone, RET. Now and then up to all 15 slots are saved
// (the first of 15 is the 8 bytes at address 0), and in 2% of the calls the locals are so large
// that the new SP wraps below address 0: a bad access.
void Generator::Subroutine() {
    inSub_ = true;
    const unsigned saved = Percent(20) ? Below(16) : Below(4);
    const uint32_t locals = Percent(2) ? 0x3FFFF : 4 * Below(9);
    p_.Enter(saved, locals);
    for (unsigned i = 0, n = 1 + Below(4); i < n; ++i) {
        if (k_.nestedCallPercent && subIndex_ + 1 < kMaxSubroutines && Percent(k_.nestedCallPercent)) Call();
        else if (Percent(20)) Untranslated();
        else Plain();
    }
    // The return address past the word after the call.
    if (k_.nestedCallPercent && Percent(25)) p_.Two(kOpADD, kDword, 23, {.q4 = 4, .d16 = 4});
    p_.Ret(saved);
    inSub_ = false;
}

RandomProgram Generator::Run() {
    RandomProgram out;
    p_.Word(kWordNop);  // the prologue: run once, so a store may hit it
    for (unsigned nest = 0, nests = 1 + Below(k_.maxNests); nest < nests && p_.Here() <= kCodeLimit; ++nest) {
        for (unsigned i = 0, n = Below(3); i < n; ++i) Plain();
        Loop(0, Percent(k_.innerLoopPercent));
    }
    p_.Halt();
    std::vector<uint32_t> subAt(subroutines_);
    for (unsigned s = 0; s < subroutines_; ++s) {  // (their calls may add later ones)
        subAt.resize(subroutines_);
        subAt[s] = p_.Here();
        subIndex_ = s;
        Subroutine();
    }
    for (size_t i = 0; i < calls_.size(); ++i) p_.words.at((calls_[i] - 512) / 4 + 1) = subAt[callOf_[i]];
    if (p_.Here() > kCodeEnd) throw std::logic_error("random program outgrew its code area");
    while (p_.Here() < kCodeEnd) p_.Halt();
    out.words = std::move(p_.words);
    for (uint64_t& r : out.regs) r = Percent(30) ? Below(256) : c_.U64();
    return out;
}

}  // namespace

RandomProgram GenerateRandomProgram(Choices& c, const RandomProgramKnobs& k) {
    Generator g(c, k);
    return g.Run();
}

RunOutcome RunRandomProgram(const RandomProgram& p, uint32_t jitThreshold) {
    VmProgram code;
    code.words = p.words;
    VmMachine vm(code, RandomProgram::kDataSize, RandomProgram::kStackSize, RandomProgram::kHeapSize);
    Machine& m = vm.m();
    m.jitOptions.enabled = jitThreshold > 0;
    m.jitOptions.threshold = std::max<uint32_t>(jitThreshold, 1);
    for (unsigned r = 0; r < 16; ++r) vm.SetR(r, p.regs[r]);
    SetCbU32(m, cb::kFP, RandomProgram::kFp);
    vm.Run();
    return OutcomeOf(vm);
}

RunOutcome OutcomeOf(VmMachine& vm) {
    RunOutcome o;
    o.memory.assign(vm.m().base, vm.m().base + vm.m().size);
    o.alerts = vm.alerts();
    o.exitState = vm.host().msg.exitState;
    o.stats = JitStatsOf(vm.m());
    return o;
}

std::string NameOfAddress(uint32_t addr) {
    char t[64];
    struct Field { uint32_t at, len; const char* name; };
    static const Field kFields[] = {
        {cb::kPC, 4, "PC"}, {cb::kStackTop, 4, "StackTop"}, {cb::kStackLimit, 4, "StackLimit"},
        {cb::kSP, 4, "SP"}, {cb::kFP, 4, "FP"}, {cb::kYieldChain, 4, "YieldChain"},
        {cb::kBlockCount, 4, "BlockCount"}, {cb::kFlags, 1, "Flags"}, {cb::kResult, 2, "Result"},
        {cb::kHostVersion, 5, "HostVersion"}, {cb::kImmScratch, 8, "ImmScratch"},
    };
    if (addr >= cb::kRegisters && addr < cb::kPC) {
        std::snprintf(t, sizeof t, "R%u byte %u", (addr - cb::kRegisters) / 8, (addr - cb::kRegisters) % 8);
        return t;
    }
    for (const Field& f : kFields)
        if (addr >= f.at && addr < f.at + f.len) {
            std::snprintf(t, sizeof t, "%s byte %u", f.name, addr - f.at);
            return t;
        }
    const uint32_t stack = kDataBase + kDataSize, heap = stack + RandomProgram::kStackSize;
    if (addr < cb::kSize) std::snprintf(t, sizeof t, "ControlBlock byte %u", addr);
    else if (addr < kDataBase) std::snprintf(t, sizeof t, "code 0x%8.8X", addr);
    else if (addr < stack) std::snprintf(t, sizeof t, "data +0x%X", addr - kDataBase);
    else if (addr < heap) std::snprintf(t, sizeof t, "stack +0x%X", addr - stack);
    else std::snprintf(t, sizeof t, "heap +0x%X", addr - heap);
    return t;
}

std::string DescribeDifference(const RunOutcome& a, const RunOutcome& b) {
    auto alerts = [](const RunOutcome& o) {
        std::string s;
        for (const std::string& line : o.alerts) s += "  [" + line + "]\n";
        return s.empty() ? std::string("  (none)\n") : s;
    };
    if (a.alerts != b.alerts) return "alerts differ\ninterpreted:\n" + alerts(a) + "compiled:\n" + alerts(b);
    char t[200];
    if (a.exitState != b.exitState) {
        std::snprintf(t, sizeof t, "ExitState differs: interpreted %u, compiled %u", a.exitState, b.exitState);
        return t;
    }
    if (a.memory.size() != b.memory.size()) return "MachineMemory sizes differ";
    for (size_t i = 0; i < a.memory.size(); ++i)
        if (a.memory[i] != b.memory[i]) {
            const uint32_t word = uint32_t(i) & ~7u;
            uint64_t va = 0, vb = 0;
            std::memcpy(&va, &a.memory[word], std::min<size_t>(8, a.memory.size() - word));
            std::memcpy(&vb, &b.memory[word], std::min<size_t>(8, b.memory.size() - word));
            std::snprintf(t, sizeof t,
                          "first difference at 0x%8.8X (%s): interpreted 0x%2.2X, compiled 0x%2.2X "
                          "(8 bytes at 0x%8.8X: 0x%16.16llX vs 0x%16.16llX)",
                          uint32_t(i), NameOfAddress(uint32_t(i)).c_str(), a.memory[i], b.memory[i], word,
                          (unsigned long long)va, (unsigned long long)vb);
            return t;
        }
    return "";
}

}  // namespace velm::test
