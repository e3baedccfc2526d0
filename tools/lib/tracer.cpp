// The tracer: before each instruction it keeps a copy of what the instruction can write (the
// ControlBlock, its memory operand, the stack around SP and an ENTER's frame), and when the next
// instruction comes (or the run ends) it writes the line with what changed.
#include "tracer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "disassembler.h"
#include "host/host.h"
#include "sys/call_text.h"
#include "vm/control_block.h"
#include "vm/isa.h"
#include "vm/machine.h"

namespace velm {

namespace {

// Writes two independent traces, one line per executed instruction and one per system call, each
// to its own stream. BeforeInstruction leaves one instruction pending, and the next
// BeforeInstruction or RunEnded hands it to Finish, so a line shows the state after its
// instruction has run. BeforeSys and AfterSys must come as a pair, because the second compares the
// host with values the first stored. Attach connects the tracer to the host for whichever streams
// are set.
constexpr uint32_t kStackBelow = 256, kStackAbove = 16;

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
    return b;
}

std::string FlagsText(uint8_t f) {
    std::string s = "Flags=";
    s += (f & kFlagNegative) ? 'N' : '-';
    s += (f & kFlagZero) ? 'Z' : '-';
    s += (f & kFlagOdd) ? 'O' : '-';
    return s;
}

// The address of a memory operand the instruction at pc may write (its destination A), or
// false when it writes none outside the ControlBlock registers.
bool DestinationOf(const uint8_t* mem, uint32_t size, uint32_t pc, uint32_t fp, uint32_t& addr) {
    const uint32_t w = LoadU32(mem + pc);
    const isa::Decoded d = isa::Decode(w);
    // Reads the k-th word after the instruction, word 0 being at pc + 4. The sum is made in 64
    // bits so that it cannot wrap near the top of memory; a word beyond the end reads as 0.
    auto ext = [&](unsigned k) { return uint64_t(pc) + 4 * (k + 1) + 4 <= size ? LoadU32(mem + pc + 4 * (k + 1)) : 0u; };
    auto reg32 = [&](unsigned r) { return LoadU32(mem + cb::Reg(r)); };
    if (d.kind == isa::Kind::TwoOp) {
        const isa::TwoOpForm& f = isa::kTwoOpForms[d.emod];
        switch (f.a.place) {
            case isa::Place::kAbs: addr = ext(0); return true;
            case isa::Place::kAbsIdx: addr = ext(0) + reg32(isa::FieldReg(w, f.a.field)); return true;
            case isa::Place::kFpD16: addr = fp + uint32_t(isa::FieldD16(w)); return true;
            default: return false;
        }
    }
    if (d.kind == isa::Kind::Unary) {
        switch (isa::UnaryFormOf(w)) {
            case isa::kUnAbsIdx: addr = ext(0) + reg32(isa::FieldRB(w)); return true;
            case isa::kUnFpD16: addr = fp + uint32_t(isa::FieldD16(w)); return true;
            // A register number here can reach past the ControlBlock. Only then is the address
            // reported, since BeforeInstruction copies the whole ControlBlock anyway.
            case isa::kUnReg: addr = cb::Reg(0) + 8u * (w >> 16); return addr >= cb::kSize;
            default: addr = ext(0); return true;
        }
    }
    return false;
}

}  // namespace

std::string InstructionText(const uint8_t* mem, uint32_t size, uint32_t pc, const SymbolTable* symbols) {
    if (uint64_t(pc) + 4 > size) return "(outside memory)";
    // The check above guarantees at least one word. With size 0x1000 and pc 0xFF8, count is 2 and
    // the other words stay zero.
    const uint32_t count = uint32_t(std::min<uint64_t>(4, (uint64_t(size) - pc) / 4));
    uint32_t words[4] = {};
    std::memcpy(words, mem + pc, 4 * count);
    gxasm::DisLine line = gxasm::DisassembleAt(words, count, pc);
    std::string text = line.text + line.note;
    if (!symbols) return text;
    // This replacement must come before the operand loop: targetPos is an offset into the text as
    // disassembled, and an earlier change of length would shift it.
    if (line.targetPos != std::string::npos)
        if (const std::string* name = symbols->LabelAt(line.target))
            text.replace(line.targetPos, line.targetLen, *name);
    // Memory operands at a label's address are named by it: [0x2A4] reads [count].
    for (size_t at = text.find("[0x"); at != std::string::npos; at = text.find("[0x", at + 1)) {
        size_t end = at + 3;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Skips a bracket with no digits after 0x, or with more than eight, which would not fit a
        // 32-bit address.
        if (end == at + 3 || end - at - 3 > 8) continue;
        const uint32_t addr = uint32_t(std::strtoul(text.substr(at + 3, end - at - 3).c_str(), nullptr, 16));
        if (const std::string* name = symbols->LabelAt(addr))
            text.replace(at + 1, end - at - 1, *name);
    }
    return text;
}

// The host keeps a pointer to this tracer, so the tracer must outlive its use there. RunEnded can
// take back the step observer, but the call observer stays set.
void Tracer::Attach(Host& host) {
    if (s_.steps) host.stepObserver = this;
    if (s_.calls) host.callObserver = this;
}

const std::string& Tracer::Text(Host& host, uint32_t pc) {
    uint32_t words[4] = {};
    const uint64_t avail = std::min<uint64_t>(16, uint64_t(host.vm.size) - pc);
    std::memcpy(words, host.vm.base + pc, size_t(avail));
    auto it = texts_.find(pc);
    // A cached text is reused only while the words at pc are unchanged, so code that is
    // overwritten or replaced is disassembled again. The four words compared are all that
    // InstructionText decodes.
    if (it == texts_.end() || std::memcmp(it->second.words, words, sizeof words) != 0) {
        Cached c;
        std::memcpy(c.words, words, sizeof words);
        c.text = InstructionText(host.vm.base, host.vm.size, pc, symbols_);
        it = texts_.insert_or_assign(pc, std::move(c)).first;
    }
    return it->second.text;
}

void Tracer::BeforeInstruction(Host& host, uint32_t pc) {
    // Must run before anything below replaces the saved state, and before the done_ test, so that
    // the last counted instruction still gets its line.
    if (pending_) Finish(host);
    if (done_) return;
    if (!started_) {
        // The start address matters only until it is first reached; after that started_ stays set
        // and every pc is traced.
        if (s_.haveFrom && pc != s_.from) return;
        started_ = true;
    }
    // lines_ counts finished lines. With a count of 3, the fourth call finishes the third line
    // above and then stops here.
    if (lines_ >= s_.count) {
        done_ = true;
        return;
    }
    const uint8_t* mem = host.vm.base;
    const uint32_t size = host.vm.size;
    std::memcpy(cbBefore_, mem, cb::kSize);
    ranges_.clear();
    auto keep = [&](uint64_t from, uint64_t len) {
        // Bytes below cb::kSize are already in cbBefore_ and Finish reports them from there, so a
        // range starts no lower. The end is cut at the memory size, and an empty range is dropped.
        from = std::max<uint64_t>(from, cb::kSize);
        const uint64_t end = std::min<uint64_t>(from + len, size);
        if (from >= end) return;
        Range r;
        r.addr = uint32_t(from);
        r.before.assign(mem + from, mem + end);
        ranges_.push_back(std::move(r));
    };
    const uint32_t sp = LoadU32(mem + cb::kSP), fp = LoadU32(mem + cb::kFP);
    // With SP at 0x1000 this keeps 0xF00 up to 0x1010. For an SP under 256 the range starts at 0
    // instead of wrapping.
    keep(sp >= kStackBelow ? sp - kStackBelow : 0, (sp >= kStackBelow ? kStackBelow : sp) + kStackAbove);
    uint32_t dest;
    // The address is worked out now because the instruction may change the registers it is built
    // from. A destination inside the stack range is not kept twice, or its change would be printed
    // twice: with SP at 0x1000 that means 0xF00 to 0x1008.
    if (DestinationOf(mem, size, pc, fp, dest) &&
        !(dest >= sp - kStackBelow && uint64_t(dest) + 8 <= uint64_t(sp) + kStackAbove))
        keep(dest, 8);
    const uint32_t w = LoadU32(mem + pc);
    if (isa::Decode(w).kind == isa::Kind::Enter) {
        const uint32_t len = 4 + 8 * isa::EnterRegs(w) + isa::EnterLocals(w);
        // A larger frame reaches below the stack range, so its lowest 8 * EnterRegs bytes are kept
        // separately. With 2 registers and 400 bytes of locals, len is 420 and 16 bytes at SP -
        // 420 are kept. If SP is less than len, the 64-bit difference wraps to a huge start and
        // keep drops it.
        if (len > kStackBelow) keep(uint64_t(sp) - len, 8 * isa::EnterRegs(w));
    }
    pendingPc_ = pc;
    pending_ = true;
}

void Tracer::Finish(Host& host) {
    pending_ = false;
    const uint8_t* mem = host.vm.base;
    std::string line;
    char b[32];
    std::snprintf(b, sizeof b, "%08X ", pendingPc_);
    line = b;
    if (symbols_) {
        std::string where = symbols_->Describe(pendingPc_);
        // Pads short text to keep the columns aligned; the size test matters because resize would
        // cut longer text.
        if (where.size() < 20) where.resize(20, ' ');
        line += where + " ";
    }
    std::string text = Text(host, pendingPc_);
    if (text.size() < 32) text.resize(32, ' ');
    line += text;
    for (unsigned r = 0; r < 16; ++r) {
        // Values are compared, not writes, so an instruction that stores the value already there
        // shows nothing.
        const uint64_t before = LoadU64(cbBefore_ + cb::Reg(r)), after = LoadU64(mem + cb::Reg(r));
        if (before != after) line += " R" + std::to_string(r) + "=" + Hex(after);
    }
    static constexpr std::pair<uint32_t, const char*> kFields[] = {
        {cb::kSP, "SP"}, {cb::kFP, "FP"}, {cb::kYieldChain, "YieldChain"}, {cb::kStackLimit, "StackLimit"}};
    for (auto [off, name] : kFields) {
        const uint32_t after = LoadU32(mem + off);
        if (LoadU32(cbBefore_ + off) != after) line += std::string(" ") + name + "=" + Hex(after);
    }
    // Other ControlBlock bytes the program wrote (ImmScratch holds immediates: not shown).
    for (uint32_t off = cb::kFlags + 4; off < cb::kSize; off += 4) {
        if (off >= cb::kImmScratch && off < cb::kImmScratch + 8) continue;
        const uint32_t after = LoadU32(mem + off);
        if (LoadU32(cbBefore_ + off) != after) {
            std::snprintf(b, sizeof b, " [0x%X]=", off);
            line += b + Hex(after);
        }
    }
    for (const Range& r : ranges_) {
        // Words at 4-byte boundaries of the address space that changed.
        const uint32_t first = r.addr & ~3u;
        for (uint64_t a = first; a < uint64_t(r.addr) + r.before.size(); a += 4) {
            bool changed = false;
            uint32_t value = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const uint64_t at = a + k;
                // Bytes of the word outside the kept range have no earlier copy: they complete the
                // printed value but cannot mark it as changed. A range at 0x1002 of 8 bytes prints
                // words from 0x1000, 0x1004 and 0x1008.
                if (at < r.addr || at >= uint64_t(r.addr) + r.before.size()) {
                    if (at < host.vm.size) value |= uint32_t(mem[at]) << (8 * k);
                    continue;
                }
                const uint8_t now = mem[at];
                // Builds the word with its lowest byte first: bytes 34 12 00 00 give 0x1234.
                value |= uint32_t(now) << (8 * k);
                changed |= now != r.before[size_t(at - r.addr)];
            }
            if (changed) {
                const std::string* name = symbols_ ? symbols_->LabelAt(uint32_t(a)) : nullptr;
                std::snprintf(b, sizeof b, " [0x%X]=", uint32_t(a));
                line += (name ? " [" + *name + "]=" : std::string(b)) + Hex(value);
            }
        }
    }
    // Flags are printed on every line, changed or not, which is why the ControlBlock loop above
    // starts after them.
    line += " " + FlagsText(mem[cb::kFlags]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += "\n";
    std::fputs(line.c_str(), s_.steps);
    ++lines_;
}

void Tracer::RunEnded(Host& host) {
    // The last instruction of a run has no successor to finish it, so its line is written here.
    if (pending_) Finish(host);
    std::fflush(s_.steps);
    // Once the count is reached later runs go at full speed again (and may be compiled).
    if ((done_ || lines_ >= s_.count) && host.stepObserver == this) host.stepObserver = nullptr;
}

void Tracer::BeforeSys(Host& host) {
    const uint8_t* mem = host.vm.base;
    sysPc_ = LoadU32(mem + cb::kPC);
    const ByteView view{mem, host.vm.size};
    // The call's text is made before it runs, while its arguments in memory are still as the
    // program passed them.
    sysText_ = SysCallText(view, LoadU32(mem + cb::kR15));
    r14Before_ = LoadU64(mem + cb::kR14);
    // AfterSys takes any record with this stamp or a later one as touched by the call.
    stampBefore_ = host.heap.nextStamp;
    heapTopBefore_ = host.heap.heapTop;
}

void Tracer::AfterSys(Host& host) {
    char b[160];
    std::snprintf(b, sizeof b, "%08X ", sysPc_);
    std::string line = b;
    if (symbols_) {
        std::string where = symbols_->Describe(sysPc_);
        if (!where.empty()) line += where + " ";
    }
    line += sysText_;
    // Without memory after the call there is nothing to compare, so only the text saved by
    // BeforeSys is written.
    if (!host.vm.base) {
        line += "\n";
        std::fputs(line.c_str(), s_.calls);
        return;
    }
    const uint64_t r14 = LoadU64(host.vm.base + cb::kR14);
    if (r14 != r14Before_) {
        // If the upper half of R14 is unchanged, only the low 32 bits are shown: 0x100000005
        // becoming 0x100000009 prints 0x9. A result equal to the old R14 prints no arrow at all.
        line += " -> " + Hex((r14 >> 32) == (r14Before_ >> 32) ? uint32_t(r14) : r14);
    }
    if (host.heap.heapTop != heapTopBefore_) line += " HeapTop=" + Hex(host.heap.heapTop);
    // Every handle whose record entered a list during the call: what it is now.
    if (host.heap.nextStamp != stampBefore_) {
        static constexpr const char* kLists[] = {"spare", "freed", "used", "locked"};
        const HeapRecordTable& recs = host.heap.records;
        for (size_t h = 0; h < recs.size(); ++h) {
            const HeapRecord& r = recs[h];
            // Records with older stamps are passed over. One that became spare during the call
            // gets only its handle number, without size or address.
            if (r.stamp < stampBefore_ || r.list == HeapList::Spare) {
                if (r.stamp >= stampBefore_ && r.list == HeapList::Spare) {
                    std::snprintf(b, sizeof b, " handle %zu: spare", h);
                    line += b;
                }
                continue;
            }
            std::snprintf(b, sizeof b, " handle %zu: %s size %u at 0x%X lock %u", h, kLists[unsigned(r.list) & 3],
                          r.size, r.address, r.lockCount);
            line += b;
        }
    }
    line += "\n";
    std::fputs(line.c_str(), s_.calls);
}

}  // namespace velm
