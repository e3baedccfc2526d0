// gxdis: decodes words with vm/isa.h and renders them in gxasm's syntax. Bits the machine
// ignores are written as a "!bits" clause. Each rendering is assembled again at its address;
// when the bytes differ (an immediate the assembler would shorten) it tries the forced form,
// then falls back to .dword data with the instruction as a comment (a PUSHW whose extension
// word has its unused upper half set, a word cut short by the end of the image).
#include "disassembler.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "assembler.h"
#include "isa_canonical.h"
#include "sys/call_text.h"
#include "vm/control_block.h"
#include "vm/isa.h"

namespace velm::gxasm {
namespace {

using isa::Place;

// The cast matters: tolower is undefined for a negative char other than EOF.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}
// Values below 10 print the same in both bases, so they go without a prefix: 9 gives "9", 10 gives
// "0xA".
std::string Hex(uint64_t v) {
    char b[32];
    if (v < 10)
        std::snprintf(b, sizeof b, "%" PRIu64, v);
    else
        std::snprintf(b, sizeof b, "0x%" PRIX64, v);
    return b;
}
// Negates in unsigned arithmetic, so even the lowest int64_t has a defined result; -16 gives
// "-0x10".
std::string Signed(int64_t v) {
    if (v < 0) return "-" + Hex(uint64_t(0) - uint64_t(v));
    return Hex(uint64_t(v));
}
// Indexed by the decoded size code, so the order is fixed: 2 is a 32-bit operand and 3 a 64-bit
// one throughout the renderer.
const char* kSizeSuffix[4] = {".b", ".w", ".d", ".q"};

// A floating-point immediate as a literal that reads back to the same bits, or "" if none does.
std::string FloatLiteral(uint64_t bits, unsigned size) {
    // Nine significant digits are enough to bring back any finite float, and seventeen any finite
    // double. Infinities and NaNs return "", and Operand then prints their bits in hex.
    char b[64];
    if (size == 2) {
        uint32_t u = uint32_t(bits);
        float f;
        std::memcpy(&f, &u, 4);
        if (!std::isfinite(f)) return "";
        std::snprintf(b, sizeof b, "%.9g", double(f));
    } else {
        double d;
        std::memcpy(&d, &bits, 8);
        if (!std::isfinite(d)) return "";
        std::snprintf(b, sizeof b, "%.17g", d);
    }
    std::string s = b;
    // %g drops the point from whole values, so it is put back: 1 becomes "1.0", and the double
    // 1e20, printed as "1e+20", becomes "1.0e+20".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    if (s.find("e") != std::string::npos && s.find('.') == std::string::npos) {
        size_t e = s.find('e');
        s.insert(e, ".0");
    }
    return s;
}

// Turns one decoded instruction into text. `w` points at its first word and `count` is the number
// of words left in the image from there, not the length of the instruction. It borrows the words,
// so they must outlive it.
struct Renderer {
    const uint32_t* w;
    uint32_t count;
    uint32_t address;
    // Mutable because the const Render records the code target as a side effect. targetPos stays
    // npos for text without one, which is how DisassembleImage knows there is no number to replace
    // by a label.
    mutable size_t targetPos = std::string::npos, targetLen = 0;
    mutable uint32_t target = 0;

    // `prefix` followed by the code address t (and then `rest`), remembering where t stands.
    std::string WithTarget(const std::string& prefix, uint32_t t, const std::string& rest = "") const {
        // The position is counted from the start of the text, so anything appended later leaves it
        // valid. For "jmp 0x200", targetPos is 4 and targetLen is 5.
        const std::string num = Hex(t);
        targetPos = prefix.size(), targetLen = num.size(), target = t;
        return prefix + num + rest;
    }

    // Reads 0 past the end of the image, which lets DisassembleAt render an instruction that is
    // cut short for its note.
    uint32_t Ext(unsigned k) const { return k < count ? w[k] : 0; }

    // `ext` is the index of the next unread extension word, shared by both operands of an
    // instruction. Each place that uses an extension word must advance it, or the second operand
    // would read the first one's data.
    std::string Operand(const isa::Operand& o, unsigned size, unsigned& ext, bool floatOp,
                        bool literalCount) const {
        const uint32_t word = w[0];
        switch (o.place) {
            case Place::kReg:
                return "R" + std::to_string(isa::FieldReg(word, o.field));
            case Place::kAbs: {
                uint32_t a = Ext(ext++);
                // With literalCount the word is a plain number and not an address, so it goes
                // without brackets.
                return literalCount ? Hex(a) : "[" + Hex(a) + "]";
            }
            case Place::kAbsIdx: {
                uint32_t a = Ext(ext++);
                return "[" + Hex(a) + " + R" + std::to_string(isa::FieldReg(word, o.field)) + "]";
            }
            case Place::kFpD16: {
                int32_t d = isa::FieldD16(word);
                // Widened before the sign changes, then printed as a magnitude: -8 gives "[FP -
                // 8]" and 0 gives "[FP + 0]".
                return d < 0 ? "[FP - " + Hex(uint64_t(-int64_t(d))) + "]"
                             : "[FP + " + Hex(uint64_t(d)) + "]";
            }
            case Place::kFpExt: {
                uint32_t a = Ext(ext++);
                return "[FP + " + Hex(a) + "]";
            }
            case Place::kQ4: {
                // A QWORD q4 of -1 means 0x00000000FFFFFFFF: printed as the value it stands for.
                int32_t q = isa::FieldQ4(word, o.field);
                return size == 3 && q < 0 ? Hex(uint32_t(q)) : std::to_string(q);
            }
            case Place::kImm: {
                uint64_t bits = Ext(ext++);
                // A 64-bit immediate takes two extension words, low half first: 1 followed by 2 is
                // 0x200000001.
                if (size == 3) bits |= uint64_t(Ext(ext++)) << 32;
                if (floatOp && size >= 2) {
                    std::string f = FloatLiteral(bits, size);
                    if (!f.empty()) return f;
                }
                return Hex(bits);
            }
            default:
                return "?";
        }
    }

    // The text for the word at w[0] (covering d.words words), possibly not canonical.
    std::string Render(const isa::Decoded& d, bool forceForm) const {
        const uint32_t word = w[0];
        switch (d.kind) {
            case isa::Kind::TwoOp: {
                const isa::TwoOpForm& f = isa::kTwoOpForms[d.emod];
                const isa::OpInfo& info = isa::kTwoOpInfo[d.op];
                unsigned ext = 1;
                bool literal = isa::PushbLiteralCount(d.emod, d.op);
                // `a` and `b` are separate statements because both calls advance `ext`; as parts
                // of one expression their order would not be fixed. Counting starts at 1, after
                // the opcode word.
                std::string a = Operand(f.a, d.size, ext, info.isFloat, literal);
                std::string b = Operand(f.b, d.size, ext, info.isFloat, false);
                std::string m = Lower(info.name) + kSizeSuffix[d.size];
                // The suffix names the addressing form by number, as in "/22", so that the
                // assembler does not choose a shorter one.
                if (forceForm) m += "/" + std::to_string(d.emod);
                return m + " " + a + ", " + b;
            }
            case isa::Kind::Unary: {
                const isa::OpInfo& info = isa::kUnaryInfo[d.op];
                std::string m = Lower(info.name) + kSizeSuffix[d.size] + " ";
                switch (d.form) {
                    case isa::kUnReg:
                        return m + "R" + std::to_string(word >> 16);
                    case isa::kUnAbs:
                        return m + "[" + Hex(Ext(1)) + "]";
                    case isa::kUnAbsIdx:
                        return m + "[" + Hex(Ext(1)) + " + R" + std::to_string(isa::FieldRB(word)) + "]";
                    case isa::kUnFpD16: {
                        int32_t dd = isa::FieldD16(word);
                        return m + (dd < 0 ? "[FP - " + Hex(uint64_t(-int64_t(dd))) + "]"
                                           : "[FP + " + Hex(uint64_t(dd)) + "]");
                    }
                }
                return m + "?";
            }
            case isa::Kind::TestBranch: {
                std::string m = "tb" + Lower(isa::CondName(d.cond)) + kSizeSuffix[d.size] + " ";
                // The tested operand is in the extension word, while the branch target is packed
                // into the first word.
                uint32_t x = Ext(1);
                std::string o;
                switch (d.form) {
                    case isa::kTbReg:
                        o = "R" + std::to_string(x);
                        break;
                    case isa::kTbAbs:
                        o = "[" + Hex(x) + "]";
                        break;
                    case isa::kTbRegInd:
                        o = "[R" + std::to_string(x) + "]";
                        break;
                    default:
                        // The offset is a signed 32-bit value here. Widening it before negation
                        // keeps the lowest value, -0x80000000, from overflowing.
                        o = int32_t(x) < 0 ? "[FP - " + Hex(uint64_t(-int64_t(int32_t(x)))) + "]"
                                           : "[FP + " + Hex(x) + "]";
                        break;
                }
                return WithTarget(m + o + ", ", isa::Target(word));
            }
            case isa::Kind::Branch:
                return WithTarget("b" + Lower(isa::CondName(d.cond)) + " ", isa::Target(word));
            case isa::Kind::Jmp:
                return WithTarget("jmp ", isa::Target(word));
            case isa::Kind::Jmpt:
                // The address is that of a table and not a jump target, so WithTarget is not used
                // and the number is never replaced by a label.
                return "jmpt [" + Hex(isa::Target(word)) + " + R" + std::to_string(isa::JmptReg(word)) + "]";
            case isa::Kind::Jsr:
                // Unlike the jumps above, the target fills a whole extension word; the argument
                // byte count comes from the first word.
                return WithTarget("jsr ", Ext(1), ", " + std::to_string(isa::JsrArgBytes(word)));
            case isa::Kind::Jsrr:
                return "jsrr R" + std::to_string(isa::JsrrReg(word)) + ", " +
                       std::to_string(isa::JsrArgBytes(word));
            case isa::Kind::Enter:
                return "enter " + std::to_string(isa::EnterRegs(word)) + ", " +
                       std::to_string(isa::EnterLocals(word));
            case isa::Kind::Ret:
                return "ret " + std::to_string(isa::EnterRegs(word));
            case isa::Kind::PushW:
                return "pushw " + Hex(Ext(1) & 0xFFFF);
            case isa::Kind::PushWS:
                return "pushws " + Hex(isa::PushWSValue(word));
            case isa::Kind::PushD:
                return "pushd " + Hex(Ext(1));
            case isa::Kind::PushDS:
                return "pushds " + Signed(isa::PushDSValue(word));
            case isa::Kind::PushQ:
                // The cast and shift bind before the |, so the second extension word becomes the
                // high half.
                return "pushq " + Hex(Ext(1) | uint64_t(Ext(2)) << 32);
            case isa::Kind::PushQS:
                return "pushqs " + Signed(isa::PushDSValue(word));
            case isa::Kind::Illegal:
                return "";
            default:
                // The remaining kinds have no operands to show, so the name is the whole
                // instruction.
                return Lower(isa::KindName(d.kind));
        }
    }
};

// Writes every word with all eight digits, so the data line stands for exactly 4 * n bytes.
std::string DwordList(const uint32_t* w, uint32_t n) {
    std::string s = ".dword ";
    char b[16];
    for (uint32_t k = 0; k < n; ++k) {
        std::snprintf(b, sizeof b, "%s0x%08X", k ? ", " : "", w[k]);
        s += b;
    }
    return s;
}

// The proof that a rendering is faithful: the text is assembled as a fragment at its own address
// and must give the same bytes. The length is compared first, because a shorter encoding would
// otherwise let memcmp read past the result.
bool Reassembles(const std::string& text, const uint32_t* w, uint32_t n, uint32_t address) {
    AsmOptions o;
    o.fragment = true;
    o.fragmentAddress = address;
    AsmResult r = Assemble(text + "\n", "<gxdis>", o);
    return r.ok && r.image.size() == 4 * size_t(n) && std::memcmp(r.image.data(), w, 4 * size_t(n)) == 0;
}

}  // namespace

// Needs at least one word, since words[0] is read unchecked. It tries the plain text, then the
// forced form for two-operand instructions, then data, and returns the first that holds. The
// caller moves on by line.words.
DisLine DisassembleAt(const uint32_t* words, uint32_t count, uint32_t address) {
    DisLine line;
    const isa::Decoded d = isa::Decode(words[0]);
    if (d.kind == isa::Kind::Illegal) {
        line.illegal = true;
        line.text = DwordList(words, 1);
        line.note = "  illegal";
        return line;
    }
    uint32_t n = d.words;
    Renderer r{words, count, address};
    if (n > count) {  // the instruction runs past the end of the image
        // Only this word is used up, so the words after it are decoded afresh on the next lines.
        line.words = 1;
        line.text = DwordList(words, 1);
        line.note = "  " + r.Render(d, false) + " (cut short by the end of the image)";
        return line;
    }
    line.words = n;
    std::string bits;
    // The XOR leaves just the bits that differ from the canonical encoding. If there are none, no
    // clause is added.
    if (const uint32_t extra = words[0] ^ Canonical(words[0])) {
        char b[24];
        std::snprintf(b, sizeof b, " !0x%X", extra);
        bits = b;
    }
    std::string text = r.Render(d, false) + bits;
    if (Reassembles(text, words, n, address)) {
        line.text = text;
        // The target is copied only on this path. The forced form is for two-operand instructions,
        // which have none, and in the .dword text the recorded position would point into unrelated
        // digits.
        line.targetPos = r.targetPos, line.targetLen = r.targetLen, line.target = r.target;
        return line;
    }
    if (d.kind == isa::Kind::TwoOp) {
        std::string forced = r.Render(d, true) + bits;
        if (Reassembles(forced, words, n, address)) {
            line.text = forced;
            return line;
        }
    }
    line.text = DwordList(words, n);
    line.note = "  " + text;
    return line;
}

// Works in passes: check and print the header, decode every line, name the targets, annotate the
// SYS calls, then print. The listing cannot be written while decoding, because a branch may point
// to a later line whose label is not yet known. `out` is cleared only once the header has passed
// its checks.
bool DisassembleImage(const std::string& image, std::string& out, std::string& error, const SymbolTable* symbols) {
    // Comes first because u8 and u32 index the header without bounds checks of their own.
    if (image.size() < cb::kSize) {
        error = "shorter than the 512-byte header";
        return false;
    }
    auto u8 = [&](uint32_t off) { return uint8_t(image[off]); };
    auto u32 = [&](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, &image[off], 4);
        return v;
    };
    if (std::memcmp(&image[cb::kMagic], "VELM", 4) != 0 || u8(cb::kFormatDigit) != '6' ||
        u8(cb::kFormatDigit + 1) != 0) {
        error = "not a program image (no VELM 6 header)";
        return false;
    }
    uint32_t imageSize = u32(cb::kImageSize);
    // The lower bound keeps codeBytes from wrapping below zero, and the upper one keeps the later
    // copies inside the file. A file longer than ImageSize is accepted, but its extra bytes are
    // not listed.
    if (imageSize < cb::kSize || imageSize > image.size()) {
        error = "ImageSize " + std::to_string(imageSize) + " does not match the file (" +
                std::to_string(image.size()) + " bytes)";
        return false;
    }
    char b[256];
    out.clear();
    std::snprintf(b, sizeof b,
                  "; header: ImageSize %u, DataSize %u, StackSize %u, HeapSize %u, version %u.%u\n",
                  imageSize, u32(cb::kDataSize), u32(cb::kStackSize), u32(cb::kHeapSize),
                  u8(cb::kVersionMajor), u8(cb::kVersionMinor));
    out += b;
    std::snprintf(b, sizeof b, ".version %u, %u\n.datasize %u\n.stacksize %u\n.heapsize %u\n",
                  u8(cb::kVersionMajor), u8(cb::kVersionMinor), u32(cb::kDataSize), u32(cb::kStackSize),
                  u32(cb::kHeapSize));
    out += b;
    // Other header bytes: the initial machine state and anything else the writer put there.
    auto owned = [](uint32_t off) {
        auto in = [&](uint32_t base, uint32_t n) { return off >= base && off < base + n; };
        return in(cb::kMagic, 4) || in(cb::kFormatDigit, 2) || in(cb::kVersionMajor, 2) ||
               in(cb::kImageSize, 4) || in(cb::kDataSize, 4) || in(cb::kStackSize, 4) || in(cb::kHeapSize, 4);
    };
    for (uint32_t off = 0; off < cb::kSize;) {
        // Zero bytes are left out, so a byte that appears in no .header block is zero or belongs
        // to an owned field.
        if (owned(off) || u8(off) == 0) {
            ++off;
            continue;
        }
        // A run ends at a zero, an owned byte, the end of the header or 16 bytes. The byte at
        // `off` has just passed the same tests, so `end` moves at least one on and the outer loop
        // cannot stall.
        uint32_t end = off;
        while (end < cb::kSize && end - off < 16 && !owned(end) && u8(end) != 0) ++end;
        std::snprintf(b, sizeof b, ".header %u\n        .byte ", off);
        out += b;
        for (uint32_t k = off; k < end; ++k) {
            std::snprintf(b, sizeof b, "%s0x%02X", k > off ? ", " : "", u8(k));
            out += b;
        }
        out += "\n";
        off = end;
    }
    out += ".text\n";
    const uint32_t codeBytes = imageSize - cb::kSize;
    // Rounds down: 10 bytes of code give 2 words, and the last 2 bytes are written as .byte lines
    // at the end.
    const uint32_t nwords = codeBytes / 4;
    std::vector<uint32_t> words(nwords);
    if (nwords) std::memcpy(words.data(), &image[cb::kSize], 4 * size_t(nwords));
    struct Listed {
        uint32_t addr;
        uint32_t first;  // index of its first word
        DisLine line;
    };
    std::vector<Listed> lines;
    std::vector<bool> starts(nwords, false);
    // Decodes straight through from the first word without following jumps, so data among the code
    // is decoded as instructions too. `starts` marks only the first word of each line.
    for (uint32_t k = 0; k < nwords;) {
        const uint32_t addr = cb::kSize + 4 * k;
        lines.push_back({addr, k, DisassembleAt(&words[k], nwords - k, addr)});
        starts[k] = true;
        k += lines.back().line.words;
    }
    // The range test comes first because the subtraction is unsigned and the result indexes
    // `starts`. With the 512-byte header, address 0x208 is word 2. A target inside an instruction
    // is not a start and keeps its number, since no line exists to carry its label.
    auto isStart = [&](uint32_t a) {
        return a >= cb::kSize && a % 4 == 0 && (a - cb::kSize) / 4 < nwords && starts[(a - cb::kSize) / 4];
    };
    std::vector<bool> labelled(nwords, false);
    std::map<uint32_t, std::vector<std::string>> named;  // the program's labels at listed lines
    // Names that begin with a dot are passed over. Several names may share an address: all are
    // printed there, but branches use the first.
    if (symbols)
        for (const auto& [name, addr] : symbols->labels)
            if (isStart(addr) && name[0] != '.') named[addr].push_back(name);
    for (Listed& l : lines) {
        if (l.line.targetPos == std::string::npos || !isStart(l.line.target)) continue;
        auto it = named.find(l.line.target);
        if (it != named.end()) {
            l.line.text.replace(l.line.targetPos, l.line.targetLen, it->second.front());
            continue;
        }
        // Marked only when the program has no name for the target, so a line never gets both kinds
        // of label.
        labelled[(l.line.target - cb::kSize) / 4] = true;
        std::snprintf(b, sizeof b, "L%08X", l.line.target);
        l.line.text.replace(l.line.targetPos, l.line.targetLen, b);
    }
    // A SYS that follows "mov.d R15, block" gets the command and its ParamBlock beside it, as
    // the image holds it; words that the stores just before it fill at run time show as "?".
    const ByteView view{reinterpret_cast<const uint8_t*>(image.data()), imageSize};
    // Comparing the line's length with the decoded length rejects a MOV cut short by the end of
    // the image, whose extension words could not be read.
    auto isMovD = [&](const Listed& l, unsigned emod) {
        const isa::Decoded d = isa::Decode(words[l.first]);
        return d.kind == isa::Kind::TwoOp && d.op == isa::kOpMOV && d.size == 2 && d.emod == emod &&
               l.line.words == d.words;
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        Listed& l = lines[i];
        if (isa::Decode(words[l.first]).kind != isa::Kind::Sys || l.line.words != 1) continue;
        const Listed& set = lines[i - 1];
        if (!isMovD(set, 22) || isa::FieldRA(words[set.first]) != 15) continue;
        const uint32_t block = words[set.first + 1];
        uint32_t unknown = 0;
        // Walks backwards from the line before the R15 load: the test compares j and then lowers
        // it, so the first line seen is i - 2, and with i = 1 there is none. The first line that
        // is not a matching store ends the walk.
        for (size_t j = i - 1; j-- > 0;) {
            const Listed& st = lines[j];
            if (!(isMovD(st, 25) || isMovD(st, 3) || isMovD(st, 21) || isMovD(st, 5))) break;
            const uint32_t slot = words[st.first + 1];
            // A slot must lie a whole number of words after the block, from 1 to 32. The upper
            // limit also keeps the shift below within 32 bits: block + 4 sets bit 0, block + 12
            // bit 2 and block + 128 bit 31.
            if (slot < block + 4 || slot % 4 != block % 4 || (slot - block) / 4 > 32) break;
            unknown |= 1u << ((slot - block) / 4 - 1);
        }
        l.line.note += "  " + SysCallText(view, block, unknown);
    }
    for (const Listed& l : lines) {
        // The program's labels appear at each listed address they name, even if nothing jumps
        // there, while generated ones appear only where a target was found.
        if (auto it = named.find(l.addr); it != named.end())
            for (const std::string& name : it->second) out += name + ":\n";
        if (labelled[l.first]) {
            std::snprintf(b, sizeof b, "L%08X:\n", l.addr);
            out += b;
        }
        std::string text = "        " + l.line.text;
        std::snprintf(b, sizeof b, "%08X:", l.addr);
        std::string comment = b;
        // The raw words follow the address, so the encoding can be read even where the text is a
        // .dword fallback.
        for (uint32_t j = 0; j < l.line.words; ++j) {
            std::snprintf(b, sizeof b, " %08X", words[l.first + j]);
            comment += b;
        }
        if (symbols) {
            const std::string where = symbols->LineText(l.addr);
            if (!where.empty()) comment += " " + where;
        }
        // Only pads: without the test, resize would cut longer text off at 48 characters.
        if (text.size() < 48) text.resize(48, ' ');
        out += text + "  ; " + comment + l.line.note + "\n";
    }
    // Writes the one to three bytes that do not fill a word; when the code is a multiple of four
    // bytes the loop does not run.
    for (uint32_t off = cb::kSize + 4 * nwords; off < imageSize; ++off) {
        std::snprintf(b, sizeof b, "        .byte 0x%02X\n", u8(off));
        out += b;
    }
    return true;
}

}  // namespace velm::gxasm
