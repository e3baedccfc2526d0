// The loop compiler's cache and the decoding of loops. Loop heads are kept in a table of a few
// ways per address hash: visits are counted there, and a head that turned hot holds its compiled
// code with a copy of the bytes it was compiled from. What a head has cost (its compiles,
// invalidations, a refusal) and its compiled code outlive its slot, and compiling has a budget
// per head and overall.
#include "vm/jit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vm/isa.h"
#include "vm/jit_region.h"
#include "vm/machine.h"

namespace velm {

namespace jit {
namespace {

using namespace isa;

constexpr unsigned kMaxInsns = 512;  // per region: bounds code size and one compile's time
// Instructions looked at past a system call for a branch back over it (a loop around it); with
// none the region ends before the call.
constexpr unsigned kSysLookahead = 64;

uint32_t Word(const uint8_t* mem, uint32_t at) { return LoadU32(mem + at); }

bool TranslatedTwoOp(unsigned op) {
    switch (op) {
        case kOpMOV: case kOpADD: case kOpSUB: case kOpCMP: case kOpAND: case kOpOR: case kOpXOR:
        case kOpBIT: case kOpLSL: case kOpLSR: case kOpASR: case kOpMUL: case kOpLEA: case kOpMOVZ:
        case kOpDIVS: case kOpMODS: case kOpDIVU: case kOpMODU:
            return true;
        default: return false;
    }
}
// FLOAT and DOUBLE arithmetic (sizes 0 and 1 are the size report: the interpreter's).
bool TranslatedFloat(unsigned op, unsigned size) {
    return size >= 2 && (op == kOpFADD || op == kOpFSUB || op == kOpFMUL || op == kOpFDIV || op == kOpFCMP);
}
bool TranslatedUnary(unsigned op, unsigned size) {
    if (op >= kUnZEXT && op <= kUnDTOF) return true;  // ZEXT, SEXT and the conversions
    return (op == kUnFNEG && size >= 2) || op == kUnNEG || op == kUnNOT || op == kUnTST || op == kUnPUSH || op == kUnPOP || op == kUnPEA;
}

// What the look past a system call needs of a word, by its low 16 bits (which settle its kind
// and length): its words (0: no valid form), and kStepBranch when it is a branch or jump with a
// target field. One table look-up a word instead of a full decode: every compile of a loop that
// ends at a system call looks at up to kSysLookahead words after it.
constexpr uint8_t kStepBranch = 8;
uint8_t StepOf(uint32_t w) {
    const Decoded d = Decode(w);
    const bool branch = d.kind == Kind::Branch || d.kind == Kind::Jmp || d.kind == Kind::TestBranch;
    return uint8_t(d.words | (branch ? kStepBranch : 0));
}
const std::array<uint8_t, 65536>& StepTable() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (uint32_t low = 0; low < t.size(); ++low) t[low] = StepOf(low);
        return t;
    }();
    return table;
}

// Whether one of the next kSysLookahead instructions from `pc` on branches to [start, sys].
bool BranchesBackOver(const uint8_t* mem, uint32_t size, uint32_t pc, uint32_t start, uint32_t sys) {
    const std::array<uint8_t, 65536>& steps = StepTable();
    for (unsigned i = 0; i < kSysLookahead && pc <= size - 4; ++i) {
        const uint32_t w = Word(mem, pc);
        const unsigned step = steps[w & 0xFFFF];
        // Most words are one-word instructions that do not branch: going on to the next word
        // by a predicted branch, rather than by the length the table gives, lets the processor
        // load the next words before the table's answer for this one has arrived.
        if (__builtin_expect(step == 1, 1)) {
            pc += 4;
            continue;
        }
        if (step & kStepBranch) {
            const uint32_t t = Target(w);
            if (t >= start && t <= sys) return true;
        }
        const unsigned words = step & (kStepBranch - 1);
        if (words == 0 || pc > size - 4u * words) return false;
        pc += 4u * words;
    }
    return false;
}

}  // namespace

Region DecodeRegion(const uint8_t* mem, uint32_t size, uint32_t start) {
    Region r;
    r.start = r.end = start;
    if (start < cb::kSize || size < cb::kSize || start > size - 4 || (start & 3) != 0) return r;
    r.insns.reserve(16);  // a small loop's region in one allocation
    uint32_t pc = start;
    uint32_t forward = 0;  // the furthest forward branch target seen so far
    while (r.insns.size() < kMaxInsns && pc <= size - 4) {
        const uint32_t w = Word(mem, pc);
        const Decoded d = Decode(w);
        if (pc > size - 4u * d.words) break;  // extension words past the block
        Insn in;
        in.pc = pc;
        in.next = pc + 4u * d.words;
        in.size = d.size;
        bool ok = true;
        switch (d.kind) {
            case Kind::TwoOp: {
                if (!TranslatedTwoOp(d.op) && !TranslatedFloat(d.op, d.size)) { ok = false; break; }
                in.op = Op::kTwo;
                in.code = d.op;
                const TwoOpForm& form = kTwoOpForms[d.emod];
                uint32_t ext = pc + 4;
                auto place = [&](const isa::Operand& o, jit::Operand& out) {
                    out.place = o.place;
                    switch (o.place) {
                        case Place::kReg: out.reg = uint8_t(FieldReg(w, o.field)); break;
                        case Place::kAbs: out.disp = Word(mem, ext); ext += 4; break;
                        case Place::kAbsIdx:
                            out.disp = Word(mem, ext);
                            out.reg = uint8_t(FieldReg(w, o.field));
                            ext += 4;
                            break;
                        case Place::kFpD16: out.disp = uint32_t(FieldD16(w)); break;
                        case Place::kFpExt: out.disp = Word(mem, ext); ext += 4; break;
                        case Place::kQ4:
                            // sizes 0-2 write the q4's 32-bit value, size 3 also a zero upper word
                            in.immBytes = d.size == 3 ? 8 : 4;
                            in.immValue = Q4ScratchValue(FieldQ4(w, o.field));
                            break;
                        case Place::kImm:
                            if (d.size == 3) {
                                in.immBytes = 8;
                                in.immValue = uint64_t(Word(mem, ext)) | (uint64_t(Word(mem, ext + 4)) << 32);
                                ext += 8;
                            } else {
                                in.immBytes = 4;
                                in.immValue = Word(mem, ext);
                                ext += 4;
                            }
                            break;
                        default: break;
                    }
                };
                place(form.a, in.a);
                place(form.b, in.b);
                break;
            }
            case Kind::Unary: {
                if (!TranslatedUnary(d.op, d.size)) { ok = false; break; }
                in.op = d.op == kUnPUSH ? Op::kPush : d.op == kUnPOP ? Op::kPop : d.op == kUnPEA ? Op::kPea : Op::kUnary;
                in.code = d.op;
                switch (d.form) {
                    case kUnReg:
                        if ((w >> 16) >= 16) ok = false;  // numbers past R15 address memory
                        in.a = {Place::kReg, uint8_t(w >> 16), 0};
                        break;
                    case kUnAbsIdx: in.a = {Place::kAbsIdx, uint8_t(FieldRB(w)), Word(mem, pc + 4)}; break;
                    case kUnFpD16: in.a = {Place::kFpD16, 0, uint32_t(FieldD16(w))}; break;
                    default: in.a = {Place::kAbs, 0, Word(mem, pc + 4)}; break;
                }
                break;
            }
            case Kind::TestBranch: {
                const uint32_t x = Word(mem, pc + 4);
                in.op = Op::kTb;
                in.cond = d.cond;
                in.size = uint8_t(TbSize(w));
                in.target = Target(w);
                switch (TbFormOf(w)) {
                    case kTbReg: ok = x < 16; in.a = {Place::kReg, uint8_t(x), 0}; break;
                    case kTbAbs: in.a = {Place::kAbs, 0, x}; break;
                    case kTbRegInd: ok = x < 16; in.a = {Place::kAbsIdx, uint8_t(x), 0}; break;
                    default: in.a = {Place::kFpD16, 0, x}; break;
                }
                ok = ok && in.target <= size - 4;
                break;
            }
            case Kind::Branch:
            case Kind::Jmp:
                in.op = d.kind == Kind::Branch ? Op::kBranch : Op::kJmp;
                in.cond = uint8_t(CondOf(w));
                in.target = Target(w);
                ok = in.target <= size - 4;  // a jump out of the block is the interpreter's report
                break;
            case Kind::Nop: in.op = Op::kNop; break;
            case Kind::PushW: case Kind::PushWS: case Kind::PushD: case Kind::PushDS: case Kind::PushQ: case Kind::PushQS:
                in.op = Op::kPushImm;
                switch (d.kind) {
                    case Kind::PushW: in.size = 1; in.immValue = uint16_t(Word(mem, pc + 4)); break;
                    case Kind::PushWS: in.size = 1; in.immValue = uint16_t(PushWSValue(w)); break;
                    case Kind::PushD: in.size = 2; in.immValue = Word(mem, pc + 4); break;
                    case Kind::PushDS: in.size = 2; in.immValue = uint32_t(PushDSValue(w)); break;
                    case Kind::PushQ: in.size = 3; in.immValue = Word(mem, pc + 4) | (uint64_t(Word(mem, pc + 8)) << 32); break;
                    default: in.size = 3; in.immValue = uint64_t(int64_t(PushDSValue(w))); break;
                }
                break;
            case Kind::Jsr:
                in.op = Op::kJsr;
                in.target = Word(mem, pc + 4);
                in.arg = JsrArgBytes(w);
                ok = in.target <= size - 4;
                break;
            case Kind::Jsrr:
                in.op = Op::kJsrr;
                in.a = {Place::kReg, uint8_t(JsrrReg(w)), 0};
                in.arg = JsrArgBytes(w);
                break;
            case Kind::Jmpt:
                in.op = Op::kJmpt;
                in.a = {Place::kAbsIdx, uint8_t(JmptReg(w)), Target(w)};
                break;
            case Kind::Enter:
                in.op = Op::kEnter;
                in.nregs = uint8_t(EnterRegs(w));
                in.arg = EnterLocals(w);
                break;
            case Kind::Ret:
                in.op = Op::kRet;
                in.nregs = uint8_t(EnterRegs(w));
                break;
            case Kind::Sys:
                in.op = Op::kSys;
                ok = BranchesBackOver(mem, size, in.next, start, pc);
                break;
            default: ok = false; break;
        }
        if (!ok) break;
        r.insns.push_back(in);
        pc = in.next;
        if ((in.op == Op::kBranch || in.op == Op::kTb || in.op == Op::kJmp) && in.target > in.pc)
            forward = std::max(forward, in.target);
        // After an unconditional jump or a return only code that a branch above goes to is
        // worth having.
        if ((in.op == Op::kJmp || in.op == Op::kRet || in.op == Op::kJmpt) && forward <= in.pc) break;
    }
    r.end = pc;
    r.capped = r.insns.size() == kMaxInsns && pc <= size - 4;
    // A system call is translated only inside a loop of the region: one that no later branch of
    // the region goes back over (the loop ended before it, or decoding stopped before the branch)
    // ends the region and is the interpreter's, which then visits the code after it, as before
    // any call was translated: compiling it costs more than it saves once a turn.
    uint32_t lowestBack = 0xFFFFFFFFu;  // the lowest target in the region of a branch after insns[i]
    size_t endBefore = r.insns.size();
    for (size_t i = r.insns.size(); i-- > 0;) {
        const Insn& in = r.insns[i];
        if (in.op == Op::kSys && lowestBack > in.pc) endBefore = i;
        if ((in.op == Op::kBranch || in.op == Op::kTb || in.op == Op::kJmp) && in.target >= r.start)
            lowestBack = std::min(lowestBack, in.target);
    }
    if (endBefore < r.insns.size()) {
        r.end = r.insns[endBefore].pc;
        r.insns.resize(endBefore);
        r.capped = false;
    }
    for (const Insn& in : r.insns) {
        const bool jumps = in.op == Op::kBranch || in.op == Op::kTb || in.op == Op::kJmp || in.op == Op::kJsr;
        if (jumps && (in.target < r.start || in.target >= r.end) && in.target <= size - 4 && (in.target & 3) == 0 &&
            Decode(Word(mem, in.target)).kind == Kind::Sys)
            r.toInterpreter.push_back(in.target);
    }
    std::sort(r.toInterpreter.begin(), r.toInterpreter.end());
    r.toInterpreter.erase(std::unique(r.toInterpreter.begin(), r.toInterpreter.end()), r.toInterpreter.end());
    return r;
}

}  // namespace jit

// What the cache knows of a loop head beyond its visits: kept when its slot goes to another head,
// so that a head evicted and visited again keeps its compile count, its invalidations and a
// refusal.
struct HeadRecord {
    uint32_t visits = 0;         // visits since it was last compiled or invalidated
    uint16_t compiles = 0;       // times its code was compiled
    uint16_t invalidations = 0;  // times its compiled code was thrown away because the code changed
    bool refused = false;        // nothing worth translating starts here, or its budget is spent
    bool Matters() const { return visits || compiles || invalidations || refused; }
};

// One loop head of the cache, a cache line each: a visit that finds its head in the first way of
// its window reads one line of the table.
struct alignas(64) LoopHead {
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t pc = kNone;
    HeadRecord rec;
    uint64_t lastEntry = 0;      // Jit::clock at its last entry (the least recent gives way)
    uint64_t checked = 0;        // Jit::epoch when its bytes were last found unchanged
    std::unique_ptr<uint8_t[]> bytes;  // the code as it was compiled, byteCount bytes
    std::unique_ptr<jit::Compiled> code;
    const void* body = nullptr;  // code->code, here so that an entry reads no other line for it
    uint32_t byteCount = 0;
    // The slot of the head visited after this one last time (kNone: none yet). Its line, byte
    // copy and code are fetched into the caches while this head's code runs, so that a program
    // going through many loops in turn (a loop after each system call, one function after
    // another) does not wait on memory at each visit. It is only a hint: the slot may hold
    // another head by then.
    uint32_t successor = kNone;
};
static_assert(sizeof(LoopHead) == 64);

class Jit {
public:
    // Heads are found by a hash of their address and up to kWays slots after it, so that two hot
    // loops whose addresses collide do not keep evicting each other.
    static constexpr unsigned kHeads = 1u << kJitHeadBits;
    static constexpr unsigned kWays = 4;
    static constexpr unsigned kMaxCompiled = unsigned(kJitMaxCompiled);  // live compiled loops at most
    static constexpr unsigned kMaxInvalidations = 8;  // a loop whose code keeps changing stays interpreted
    static constexpr unsigned kMaxCompiles = 8;       // compiles of one head, evictions included
    // The compile budget of the whole machine, in instructions translated: it starts with room
    // for 2048 full regions and earns one instruction per kVisitsPerInsn visits, so that a
    // program whose heads keep being evicted and compiled again spends a bounded share of its
    // time compiling.
    static constexpr uint64_t kBudgetStart = uint64_t(2048) * 128;
    static constexpr uint64_t kBudgetMax = 4 * kBudgetStart;
    static constexpr unsigned kVisitsPerInsn = 64;
    static constexpr size_t kMaxRecords = 1u << 16;  // records of heads not in the table
    // Cold heads are counted in a filter before they may take a slot: a byte per word address
    // (modulo its size) saturating at kColdVisits, so that code visited only a few times (the
    // return addresses of an interpreted caller, the code after a system call in a loop run
    // once) costs one byte's test and never a table walk or a record. Counts only rise, so a
    // head that has a slot, a record or compiled code always passes; a head that enters the
    // table is credited with the visits it made in the filter. Heads whose bytes are shared
    // (addresses 2^kFilterBits words apart) pass sooner than their own visits say, never later.
    static constexpr unsigned kFilterBits = 17;
    static constexpr uint8_t kColdVisits = 15;
    // A head entered within this many visits has its line, code and byte copy in the caches.
    static constexpr uint64_t kRecentVisits = 64;

    // Declared first so that it outlives the code placed in it.
    std::unique_ptr<jit::CodeArena> arena;
    std::vector<LoopHead> heads = std::vector<LoopHead>(kHeads);
    jit::Compiled::Frame frame = nullptr;  // the frame all compiled code runs in (one arena)
    // Per window: heads with compiled code whose own window it is. Once kMaxCompiled are live, a
    // visit of a window without any is refused before the table is walked.
    std::vector<uint16_t> codeInWindow = std::vector<uint16_t>(kHeads);
    std::unordered_map<uint32_t, HeadRecord> records;  // heads evicted from the table
    // The compiled code of heads evicted from the table, kept (still live, still counted in its
    // window) so that a head that comes back runs it again without being compiled anew: heads
    // that share a window take turns in it at the cost of moving their code, and none spends
    // its compiles on evictions. Bytes are compared again at its next entry unless the code
    // watch was not written since they last were.
    struct Parked {
        std::unique_ptr<uint8_t[]> bytes;
        std::unique_ptr<jit::Compiled> code;
        uint32_t byteCount = 0;
        uint64_t checked = 0;
    };
    std::unordered_map<uint32_t, Parked> parked;
    // Visits a head with parked code makes aside before it takes the least recently entered
    // slot of its window (fewer than the threshold: no compile is waited for, but a head that
    // comes back once in a while does not move code on every visit).
    static constexpr uint32_t kParkedVisits = 4;
    std::vector<uint8_t> coldVisits = std::vector<uint8_t>(size_t(1) << kFilterBits);  // the filter
    static size_t FilterIndex(uint32_t pc) { return (pc >> 2) & ((size_t(1) << kFilterBits) - 1); }
    // Visits a head makes in the filter: kColdVisits, or threshold - 1 when that is lower (so
    // that a head is compiled at its threshold's visit as before). Fixed for the cache's life,
    // so that no head with a slot is ever held back by it.
    uint8_t coldLimit = 0;
    LoopHead* last = nullptr;  // the head visited last (a loop around a system call visits one)
    unsigned live = 0;
    uint64_t clock = 0;     // visits so far
    uint64_t epoch = 0;     // counts the times the code watch was found written
    uint64_t spent = 0;     // budget used: instructions translated, times kVisitsPerInsn
    bool counting = false;  // the code counts steps (compiled while a step budget was set)
    JitStats stats;

    bool Affordable(size_t insns) const {
        const uint64_t earned = std::min(kBudgetMax, kBudgetStart + clock / kVisitsPerInsn);
        return spent / kVisitsPerInsn + insns <= earned;
    }
    void Drop(LoopHead& h) {
        if (h.code) {
            --live;
            --codeInWindow[JitHeadWindow(h.pc)];
        }
        h.code.reset();
        h.bytes.reset();
        h.body = nullptr;
        h.byteCount = 0;
    }
    // Gives the slot to `pc`, remembering what it held.
    LoopHead& Take(LoopHead& slot, uint32_t pc) {
        if (slot.code) slot.rec.visits = 0;  // counts its visits aside from now on
        if (slot.pc != LoopHead::kNone && slot.rec.Matters() && (records.size() < kMaxRecords || slot.rec.compiles))
            records[slot.pc] = slot.rec;
        if (slot.code) {
            Parked& p = parked[slot.pc];
            p.bytes = std::move(slot.bytes);
            p.code = std::move(slot.code);
            p.byteCount = slot.byteCount;
            p.checked = slot.checked;
        }
        Drop(slot);
        slot = LoopHead{};
        slot.pc = pc;
        if (auto it = records.find(pc); it != records.end()) {
            slot.rec = it->second;
            records.erase(it);
        } else {
            slot.rec.visits = coldLimit;  // made in the filter
        }
        if (auto it = parked.find(pc); it != parked.end()) {
            slot.bytes = std::move(it->second.bytes);
            slot.code = std::move(it->second.code);
            slot.byteCount = it->second.byteCount;
            slot.checked = it->second.checked;
            slot.body = slot.code->code;
            parked.erase(it);
        }
        return slot;
    }
    // The head of `pc`, or null when it has no slot. A head without a slot takes a free one or
    // the least visited one without compiled code; when all hold compiled code it counts its
    // visits aside and, once hot and allowed to compile, takes the least recently entered.
    LoopHead* Find(uint32_t pc, uint32_t threshold) {
        const unsigned first = JitHeadWindow(pc);
        LoopHead* victim = nullptr;  // without code
        LoopHead* oldest = nullptr;  // with code
        for (unsigned i = 0; i < kWays; ++i) {
            LoopHead& h = heads[(first + i) & (kHeads - 1)];
            if (h.pc == pc) return &h;
            if (!h.code) {
                if (!victim || h.pc == LoopHead::kNone || (victim->pc != LoopHead::kNone && h.rec.visits < victim->rec.visits))
                    victim = &h;
            } else if (!oldest || h.lastEntry < oldest->lastEntry) {
                oldest = &h;
            }
        }
        if (victim) return &Take(*victim, pc);
        auto it = records.find(pc);
        if (it == records.end()) {
            if (records.size() >= kMaxRecords) return nullptr;
            HeadRecord fresh;
            fresh.visits = coldLimit;  // made in the filter
            it = records.emplace(pc, fresh).first;
        }
        HeadRecord& rec = it->second;
        if (parked.count(pc)) {
            if (++rec.visits < std::min(threshold, kParkedVisits)) return nullptr;
            return &Take(*oldest, pc);
        }
        if (rec.refused || ++rec.visits < threshold) return nullptr;
        return &Take(*oldest, pc);
    }
};

void JitDeleter::operator()(Jit* jit) const { delete jit; }

bool JitVisit(Machine& m, uint32_t target, JitState& state) {
    if (!kJitAvailable || !m.jitOptions.enabled) return false;
    // Code counts steps or not as it was compiled: a change of mode starts afresh.
    const bool counting = m.stepBudget != 0;
    CodeWatch& watch = *m.codeWatch();
    if (!m.jit || m.jit->counting != counting) {
        const std::lock_guard<std::mutex> hold(m.stopMutex);
        m.jit.reset(new Jit);
        m.jit->counting = counting;
        m.jit->coldLimit = uint8_t(std::min<uint32_t>(Jit::kColdVisits, std::max<uint32_t>(1, m.jitOptions.threshold) - 1));
        watch = CodeWatch{};  // no code is translated yet
    }
    Jit& jit = *m.jit;
    // The code's safe-point jumps go to its exits while a stop is asked, else to its loops (a
    // stop handled since they were sent to the exits, or a word raised on this thread).
    if (jit.arena && jit.arena->Redirected() != (m.interrupt().load(std::memory_order_relaxed) != 0)) {
        const std::lock_guard<std::mutex> hold(m.stopMutex);
        jit.arena->Redirect(m.interrupt().load() != 0);
    }
    jit.clock += 1;
    // A write that may have met translated code: every region is compared with its copy at its
    // next entry.
    if (watch.written) {
        watch.written = 0;
        jit.epoch += 1;
    }
    // At the cap nothing new is compiled: a head whose window holds no compiled code is done.
    if (jit.live >= Jit::kMaxCompiled && jit.codeInWindow[JitHeadWindow(target)] == 0) return false;
    const uint32_t threshold = std::max<uint32_t>(1, m.jitOptions.threshold);
    LoopHead* found = jit.last && jit.last->pc == target ? jit.last : nullptr;
    if (!found) {
        // The filter keeps a head's first visits out of the table; a head hot enough passes it
        // for good.
        const size_t index = Jit::FilterIndex(target);
        uint8_t& cold = jit.coldVisits[index];
        if (cold < jit.coldLimit) {
            cold += 1;
            return false;
        }
        found = jit.Find(target, threshold);
    }
    if (!found) return false;
    if (jit.last && jit.last != found) jit.last->successor = uint32_t(found - jit.heads.data());
    jit.last = found;
    LoopHead& h = *found;
    if (h.code && h.checked != jit.epoch) {
        if (std::memcmp(m.base + h.pc, h.bytes.get(), h.byteCount) != 0) {
            jit.Drop(h);  // the code changed since it was compiled
            jit.stats.invalidated += 1;
            h.rec.visits = 0;
            if (++h.rec.invalidations >= Jit::kMaxInvalidations) h.rec.refused = true;
        } else {
            h.checked = jit.epoch;
        }
    }
    if (!h.code) {
        if (h.rec.refused || ++h.rec.visits < threshold) return false;
        if (jit.live >= Jit::kMaxCompiled) return false;
        const jit::Region r = jit::DecodeRegion(m.base, m.size, target);
        if (!jit.Affordable(r.insns.size())) {
            h.rec.visits = 0;  // tried again after as many visits, when the budget may allow
            return false;
        }
        const bool worth = std::any_of(r.insns.begin(), r.insns.end(), [](const jit::Insn& i) { return i.op != jit::Op::kNop; });
        if (worth) {
            jit.spent += uint64_t(r.insns.size()) * Jit::kVisitsPerInsn;
            const std::lock_guard<std::mutex> hold(m.stopMutex);
            if (!jit.arena) jit.arena = jit::NewCodeArena();
            if (jit.arena) {
                h.code = jit::CompileRegion(r, m.size, counting ? &m.stepsLeft : nullptr, *jit.arena);
                // A stop asked before the arena was made (or while it had no code) is in force
                // for the new code too.
                if (m.interrupt().load() != 0) jit.arena->Redirect(true);
            }
        }
        if (!h.code) {
            h.rec.refused = true;
            jit.stats.refused += 1;
            return false;
        }
        h.byteCount = r.end - r.start;
        h.bytes.reset(new uint8_t[h.byteCount]);
        std::memcpy(h.bytes.get(), m.base + r.start, h.byteCount);
        h.body = h.code->code;
        jit.frame = h.code->frame;
        h.checked = jit.epoch;
        if (watch.lo == watch.hi) {
            watch.lo = r.start;
            watch.hi = r.end;
        } else {
            watch.lo = std::min(watch.lo, r.start);
            watch.hi = std::max(watch.hi, r.end);
        }
        h.rec.visits = 0;
        if (++h.rec.compiles >= Jit::kMaxCompiles) h.rec.refused = true;  // runs while it stays
        jit.live += 1;
        jit.codeInWindow[JitHeadWindow(h.pc)] += 1;
        jit.stats.compiled += 1;
        if (h.code->direct) jit.stats.direct += 1;
    }
    h.lastEntry = jit.clock;
    state.mem = m.base;
    const LoopHead* const next = h.successor != LoopHead::kNone ? &jit.heads[h.successor] : nullptr;
    if (next) __builtin_prefetch(next);
    // The code may call out to nested visits that evict or drop any head, this one included
    // (JitVisitNested): `h` is not used after it, and `next` (a slot of the table, which stays
    // where it is) only for prefetches, whatever head it holds by then.
    jit.frame(&state, h.body);
    jit.stats.entries += 1;
    // The next head's line has arrived while the code ran; what its entry reads next follows it,
    // unless it ran so recently that all of that is still in the caches (short loops entered in
    // turn, where the prefetches would only add to each entry).
    if (next && next->body && jit.clock - next->lastEntry > Jit::kRecentVisits) {
        __builtin_prefetch(&jit.heads[JitHeadWindow(next->pc)]);  // the first line its look-up reads
        __builtin_prefetch(next->body);
        __builtin_prefetch(static_cast<const uint8_t*>(next->body) + 64);
        __builtin_prefetch(next->bytes.get());
        __builtin_prefetch(&jit.coldVisits[Jit::FilterIndex(next->pc)]);
        if (next->pc < m.size) __builtin_prefetch(m.base + next->pc);  // what the interpreter runs on the way
    }
    return true;
}

bool JitVisitNested(Machine& m, uint32_t target, JitState& state, bool& codeWritten) {
    codeWritten = false;
    // A cache made anew would take the running code's arena with it.
    Jit* const jit = m.jit.get();
    if (!jit || jit->counting != (m.stepBudget != 0)) return false;
    const uint64_t epoch = jit->epoch;
    const bool ran = JitVisit(m, target, state);
    // A visit inside takes the watch's mark into the epoch.
    codeWritten = jit->epoch != epoch || m.codeWatch()->written;
    return ran;
}

void JitStopRequested(Machine& m) {
    if (m.jit && m.jit->arena) m.jit->arena->Redirect(true);
}

uint32_t JitHeadWindow(uint32_t pc) { return ((pc >> 2) * 2654435761u) >> (32 - kJitHeadBits); }

JitStats JitStatsOf(const Machine& m) {
    if (!m.jit) return {};
    JitStats s = m.jit->stats;
    s.live = m.jit->live;
    return s;
}

#if !defined(VELM_HAVE_XBYAK) || !defined(__x86_64__)
std::unique_ptr<jit::CodeArena> jit::NewCodeArena() { return nullptr; }
std::unique_ptr<jit::Compiled> jit::CompileRegion(const Region&, uint32_t, uint64_t*, CodeArena&) {
    return nullptr;
}
#endif

}  // namespace velm
