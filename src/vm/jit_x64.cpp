// The loop compiler's code generator for x86-64 hosts (Xbyak as the assembler; regions of
// register arithmetic and branches alone are encoded directly, which is cheaper to compile).
//
// Compiled code is entered through one frame shared by all regions of an arena (ArenaX64::Enter):
// it saves the host's registers, loads SP, FP, the flag value and MachineMemory, calls the
// region's code and, when that returns, stores SP, FP, the flag value and where the interpreter
// goes on in the JitState. A region loads the guest registers it uses into host registers and
// stores them back on every exit (a check that fails, a jump, call or return out of the region,
// the end of the region), then returns to the frame; the rest stay in their slots in
// MachineMemory and are used there. Keeping the frame out of the regions makes each region about
// two dozen x86 instructions shorter, and so cheaper to compile and to keep in the caches. Calls and returns inside a
// region are plain jumps: the guest stack is written and read exactly as the interpreter does,
// and a return goes to the call site it came from when the region has it, else it leaves. A
// call to a target outside the region calls out to the host (JitState::call), which runs the
// target's code nested; the region goes on after the call when that returned to it.
//
// Host registers: rdi = MachineMemory, r11 = flag value, r14d = SP, r15d = FP, rax/rcx/rdx
// scratch (rcx: B's value and shift counts, rdx: A's address), and eight homes for guest
// registers. The JitState pointer is on the host stack, at [rsp + kStateAt] inside a region.
//
// A guest register is cached unless the region both writes its low 4 bytes (an x86 32-bit write
// clears the upper half) and uses it as a QWORD. A register used only up to DWORD is cached in
// 32 bits and stored back as 4 bytes, so its upper half in memory is never touched; one used as
// a QWORD is cached whole. BYTE and WORD writes use the x86 8- and 16-bit forms, which keep the
// other bits.
#if defined(VELM_HAVE_XBYAK) && defined(__x86_64__)

#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xbyak/xbyak.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vm/control_block.h"
#include "vm/jit_region.h"
#include "vm/machine.h"

namespace velm::jit {
namespace {

using namespace isa;
using Xbyak::Label;
using Xbyak::Reg32;
using Xbyak::Reg64;
using Xbyak::RegExp;
namespace xr = Xbyak::util;

constexpr uint32_t kFieldsEnd = 200;  // accesses below this byte leave compiled code
// Where a region finds the JitState: above the frame's return address and its alignment pad.
// rsp is 16-byte aligned inside a region (its call outs for system commands and calls rely on it).
constexpr int kStateAt = 16;

struct Home {
    bool cached = false;
    bool wide = false;  // cached as 64 bits
    Reg64 host = Reg64(0);
};

// What the region does with each guest register.
struct RegUse {
    unsigned count = 0;
    bool any8 = false;    // accessed as a QWORD
    bool write4 = false;  // its low 4 bytes written as a DWORD
    void Note(unsigned bytes, bool write) {
        count += 1;
        any8 = any8 || bytes == 8;
        write4 = write4 || (write && bytes == 4);
    }
};

// Unary operations: bytes read and written at the operand, and the extent checked.
unsigned UnaryReads(unsigned code, unsigned n) {
    switch (code) {
        case kUnZEXT: case kUnSEXT: return n < 8 ? n : 0;
        case kUnFTOI: case kUnFTOD: return 4;
        case kUnDTOI: case kUnDTOF: return 8;
        default: return n;
    }
}
unsigned UnaryWrites(unsigned code, unsigned n) {
    switch (code) {
        case kUnTST: return 0;
        case kUnNEG: case kUnNOT: case kUnFNEG: return n;
        case kUnZEXT: case kUnSEXT: return n < 8 ? 8 : 0;
        case kUnDTOF: return 4;
        default: return 8;  // the other conversions
    }
}
unsigned UnaryChecked(unsigned code, unsigned n) {
    if (code == kUnZEXT || code == kUnSEXT) return n < 8 ? 8 : 0;
    return code >= kUnUTOF && code <= kUnDTOF ? 8 : n;
}
bool IsDivide(unsigned code) { return code == kOpDIVS || code == kOpMODS || code == kOpDIVU || code == kOpMODU; }
bool ReadsA(unsigned code) { return code != kOpMOV && code != kOpMOVZ && code != kOpLEA; }
bool WritesA(unsigned code) { return code != kOpCMP && code != kOpBIT && code != kOpFCMP; }
bool IsShift(unsigned code) { return code == kOpLSL || code == kOpLSR || code == kOpASR; }
bool IsMemory(Place p) { return p == Place::kAbs || p == Place::kAbsIdx || p == Place::kFpD16 || p == Place::kFpExt; }
// Bytes written at A (two-operand).
unsigned WriteBytesA(const Insn& in) {
    return in.code == kOpLEA ? 4 : in.code == kOpMOVZ ? 8 : 1u << in.size;
}
// Bytes B is read with (0: not read).
unsigned ReadBytesB(const Insn& in) {
    if (in.code == kOpLEA) return 0;
    return IsShift(in.code) ? 1 : 1u << in.size;
}

// A safe-point jump: where its displacement is, and the displacement to its target and to its
// stop.
struct SafeJump {
    uint8_t* field = nullptr;
    int32_t loop = 0, stop = 0;
};

// One store of the 4 bytes at `p` (inside one cache line, which x86 writes at once), so that code
// being fetched there on another thread reads either the old displacement or the new one.
void StoreDisplacement(uint8_t* p, int32_t v) {
    asm volatile("movl %1, %0" : "=m"(*reinterpret_cast<int32_t*>(p)) : "r"(v) : "memory");
}

// Whether the process may ask the kernel to make its running threads serialize (membarrier):
// registered once, at the first arena.
bool SyncCoreRegistered() {
    static const bool registered =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0) == 0;
    return registered;
}
// Makes every thread of the process that runs now execute a serializing instruction before it
// goes on, so that the machine's thread fetches rewritten jumps at once rather than from what
// it fetched before (the kernel's way for code changed on one thread and run on another). Where
// the kernel has no such call the store still reaches it by the caches' coherence.
void SyncCores() {
    if (SyncCoreRegistered()) syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0);
}

// Mappings of kChunk bytes (or one region's worst case when larger), filled in order.
// Code is written through one mapping and run through another of the same pages (a memory
// file mapped twice): no page is ever writable and executable at once, a compile changes no page
// protection (each change is a system call, splits the mapping and flushes the TLB), and a stop
// rewrites the safe-point jumps through the writable view while the code may be running in the
// other on the machine's thread.
// Where the memory file cannot be had, one mapping is writable only while code is generated into
// it (none runs then: compiles happen between runs of compiled code, on the machine's thread) or
// while a stop rewrites the safe-point jumps in it; then it stays executable, as the code may be
// running there. A single-mapping chunk whose pages cannot be made so is not used: code that
// could not be stopped is never made.
class ArenaX64 final : public CodeArena {
public:
    static constexpr size_t kChunk = size_t(1) << 20;
    static constexpr uintptr_t kPage = 4096;
    // Code is generated into a scratch buffer by one generator kept for all compiles (making
    // one costs about as much as generating a small region) and copied into its room: it holds
    // no absolute address of its own (its jumps are relative, and its one call, for system
    // commands, takes its target from the JitState), and both the scratch and every room start
    // at a 64-byte boundary, so a safe-point jump's displacement stays inside one cache line
    // where it is copied to.
    static constexpr size_t kScratch = size_t(1) << 18;
    ArenaX64() { SyncCoreRegistered(); }
    ~ArenaX64() override {
        gen_.reset();
        if (scratch_) munmap(scratch_, kScratch);
        for (const Chunk& c : chunks_) {
            if (c.write != c.run) {
                munmap(c.write, c.size);
                munmap(c.run, c.size);
            } else {
                alloc_.free(c.run);
            }
        }
    }
    // The generator, writing into the scratch buffer, reset unless `fresh` is false (the direct
    // emitter writes the scratch itself; resetting the label tables costs as much as its whole
    // compile); null when no memory can be had.
    Xbyak::CodeGenerator* Generator(bool fresh = true) {
        if (!gen_) {
            void* p = mmap(nullptr, kScratch, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            scratch_ = static_cast<uint8_t*>(p);
            gen_ = std::make_unique<Xbyak::CodeGenerator>(kScratch, scratch_);
        }
        if (fresh) gen_->reset();
        return gen_.get();
    }
    // Where `bytes` fit, at a 64-byte boundary: `write` to write the code, `run` where it runs
    // (the same address when the chunk is a single mapping); false when no memory can be had.
    bool Room(size_t bytes, uint8_t*& write, uint8_t*& run) {
        if (chunks_.empty() || chunks_.back().size - chunks_.back().used < bytes) {
            const size_t size = std::max(kChunk, (bytes + kPage - 1) & ~size_t(kPage - 1));
            Chunk c{nullptr, nullptr, size, 0, {}};
            if (!DualMap(c)) {
                c.run = c.write = alloc_.alloc(size);
                if (!c.run) return false;
                // A stop must be able to make these pages writable while they stay executable.
                if (mprotect(c.run, size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0 ||
                    mprotect(c.run, size, PROT_READ | PROT_WRITE) != 0) {
                    alloc_.free(c.run);
                    return false;
                }
            }
            chunks_.push_back(std::move(c));
        }
        const Chunk& c = chunks_.back();
        write = c.write + c.used;
        run = c.run + c.used;
        return true;
    }
    // The code just made in the room: `bytes` long, with these safe-point jumps (written for a
    // stop at once when one is in force). The jumps' fields are in the writable view.
    void Used(size_t bytes, const std::vector<SafeJump>& jumps) {
        Chunk& c = chunks_.back();
        c.used += (bytes + 63) & ~size_t(63);
        for (const SafeJump& j : jumps) {
            if (Redirected()) StoreDisplacement(j.field, j.stop);
            c.jumps.push_back(j);
        }
    }
    bool Dual() const { return !chunks_.empty() && chunks_.back().write != chunks_.back().run; }
    // The scratch buffer the generator writes into (Generator has made it), which the direct
    // emitter writes into too.
    uint8_t* Scratch() const { return scratch_; }
    // Copies `made` bytes of code from the scratch into a room (`at`: its writable view, `run`:
    // where it runs), writable until Seal.
    bool Place(size_t made, uint8_t*& at, uint8_t*& run) {
        if (!Room(made, at, run)) return false;
        if (!Dual() && !Xbyak::CodeArray::protect(at, made, Xbyak::CodeArray::PROTECT_RW)) return false;
        std::memcpy(at, gen_->getCode(), made);
        return true;
    }
    // Back to executable: the code placed at `at` and whatever code shares its first page.
    bool Seal(uint8_t* at, size_t made) {
        return Dual() || Xbyak::CodeArray::protect(at, made, Xbyak::CodeArray::PROTECT_RE);
    }
    // The frame every region runs in, `void(JitState* state, const void* region)`, made at the
    // first compile: it saves the host registers the code uses, loads SP, FP, the flag value
    // and MachineMemory, calls the region's code with the JitState at [rsp + kStateAt] and rsp
    // 16-byte aligned, and when the code returns (eax = where the interpreter goes on, edx = 1
    // for a jump) stores SP, FP, the flag value and both of those and restores the registers.
    // Null when no memory can be had.
    Compiled::Frame Frame() {
        if (frame_) return frame_;
        Xbyak::CodeGenerator* const g = Generator();
        if (!g) return nullptr;
        for (const Reg64& r : {xr::rbx, xr::rbp, xr::r12, xr::r13, xr::r14, xr::r15}) g->push(r);
        g->push(xr::rdi);     // the JitState
        g->sub(xr::rsp, 8);   // keeps rsp 16-byte aligned after the call
        g->mov(xr::r14d, g->dword[xr::rdi + offsetof(JitState, sp)]);
        g->mov(xr::r15d, g->dword[xr::rdi + offsetof(JitState, fp)]);
        g->mov(xr::r11, g->qword[xr::rdi + offsetof(JitState, fv)]);
        g->mov(xr::rdi, g->qword[xr::rdi + offsetof(JitState, mem)]);
        g->call(xr::rsi);
        g->add(xr::rsp, 8);
        g->pop(xr::rcx);
        g->mov(g->qword[xr::rcx + offsetof(JitState, fv)], xr::r11);
        g->mov(g->dword[xr::rcx + offsetof(JitState, sp)], xr::r14d);
        g->mov(g->dword[xr::rcx + offsetof(JitState, fp)], xr::r15d);
        g->mov(g->dword[xr::rcx + offsetof(JitState, exitPc)], xr::eax);
        g->mov(g->dword[xr::rcx + offsetof(JitState, jumped)], xr::edx);
        for (const Reg64& r : {xr::r15, xr::r14, xr::r13, xr::r12, xr::rbp, xr::rbx}) g->pop(r);
        g->ret();
        const size_t made = g->getSize();
        uint8_t* at = nullptr;
        uint8_t* run = nullptr;
        if (!Place(made, at, run)) return nullptr;
        Used(made, {});
        if (!Seal(at, made)) return nullptr;
        frame_ = reinterpret_cast<Compiled::Frame>(run);
        return frame_;
    }
    void Redirect(bool stop) override {
        if (Redirected() == stop) return;
        for (const Chunk& c : chunks_) {
            if (c.jumps.empty()) continue;
            if (c.write != c.run) {
                for (const SafeJump& j : c.jumps) StoreDisplacement(j.field, stop ? j.stop : j.loop);
                continue;
            }
            // A single mapping: the pages of the code made so far (those after them are the next
            // compile's, and not executable), one mapping of one protection, so the change splits
            // none and cannot run out of mappings, and the chunk's first allocation showed it is
            // allowed.
            const size_t made = (c.used + kPage - 1) & ~(kPage - 1);
            if (mprotect(c.run, made, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) continue;
            for (const SafeJump& j : c.jumps) StoreDisplacement(j.field, stop ? j.stop : j.loop);
            mprotect(c.run, made, PROT_READ | PROT_EXEC);
        }
        if (stop) SyncCores();
        redirected_.store(stop, std::memory_order_relaxed);
    }

private:
    struct Chunk {
        uint8_t* write;
        uint8_t* run;
        size_t size, used;
        std::vector<SafeJump> jumps;
    };
    // Two views of one memory file: writable, and executable. The pages are touched once here.
    static bool DualMap(Chunk& c) {
        const int fd = memfd_create("velm-code", MFD_CLOEXEC);
        if (fd < 0) return false;
        void* w = MAP_FAILED;
        void* r = MAP_FAILED;
        if (ftruncate(fd, off_t(c.size)) == 0) {
            w = mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
            if (w != MAP_FAILED) r = mmap(nullptr, c.size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_POPULATE, fd, 0);
        }
        close(fd);
        if (r == MAP_FAILED) {
            if (w != MAP_FAILED) munmap(w, c.size);
            return false;
        }
        c.write = static_cast<uint8_t*>(w);
        c.run = static_cast<uint8_t*>(r);
        return true;
    }
    Xbyak::MmapAllocator alloc_;
    std::vector<Chunk> chunks_;
    uint8_t* scratch_ = nullptr;
    std::unique_ptr<Xbyak::CodeGenerator> gen_;
    Compiled::Frame frame_ = nullptr;
};

class Generator {
public:
    Generator(Xbyak::CodeGenerator& g, const Region& r, uint32_t size, uint64_t* steps)
        : g_(g), r_(r), size_(size), steps_(steps), labels_(r.insns.size()) {}

    void Generate() {
        g_.setDefaultJmpNEAR(true);
        Prepare();
        Prologue();
        for (size_t i = 0; i < r_.insns.size(); ++i) {
            if (targeted_[i]) g_.L(labels_[i]);
            if (steps_) CountStep(r_.insns[i].pc);
            Emit(r_.insns[i]);
        }
        g_.jmp(r_.capped ? jumps_[r_.end] : ExitTo(r_.end));
        Epilogue();
    }

    // The region encoded by the direct emitter into `out` (room for Direct::MaxBytes(insns) bytes)
    // when every instruction that can run is one of its forms; false (nothing written that
    // matters) when Generate is to make it.
    bool GenerateDirect(uint8_t* out, size_t& made) {
        Prepare();
        if (steps_) return false;
        if (!DirectFits()) return false;
        direct_ = Direct{};
        direct_.out = out;  // from here on the code is the direct emitter's (SafeJumps)
        EmitDirect();
        made = direct_.n;
        return true;
    }

    // The safe-point jumps of the code generated (all labels are placed by now), with their
    // fields where the code is copied to (`copy`; the displacements are relative, so they hold
    // there as they do here).
    std::vector<SafeJump> SafeJumps(uint8_t* copy) const {
        std::vector<SafeJump> out;
        if (direct_.out) {
            for (const auto& [field, stub] : direct_.safeJumps) {
                SafeJump j;
                j.field = copy + field;
                std::memcpy(&j.loop, direct_.out + field, 4);
                j.stop = int32_t(int64_t(direct_.stubs[stub].at) - int64_t(field + 4));
                out.push_back(j);
            }
            return out;
        }
        for (const auto& [offset, stop] : safeJumps_) {
            const uint8_t* const field = g_.getCode() + offset;
            SafeJump j;
            j.field = copy + offset;
            std::memcpy(&j.loop, field, 4);
            j.stop = int32_t(stop->getAddress() - (field + 4));
            out.push_back(j);
        }
        return out;
    }

private:
    Xbyak::CodeGenerator& g_;
    const Region& r_;
    const uint32_t size_;
    uint64_t* const steps_;
    std::vector<Label> labels_;          // one per instruction, in order
    std::vector<bool> targeted_;         // placed only where the code jumps (a label costs a look-up)
    std::map<uint32_t, Label> exits_;    // guest address -> its exit stub (the interpreter executes it)
    std::map<uint32_t, Label> jumps_;    // guest address -> its exit stub (a jump there)
    std::map<uint32_t, Label> stepExits_;  // guest address -> its exit when the step count is 0
    Label leaveDynamic_;                 // a return out of the region: ecx = where to
    Label leaveAsState_;                 // after a call out: where JitState::exitPc says
    bool callsOut_ = false;              // leaveAsState_ is used
    Label leave_;
    std::array<Home, 16> homes_;
    std::vector<std::pair<size_t, Label*>> safeJumps_;  // displacement's offset -> its stop's stub
    bool prepared_ = false;

    void Prepare() {
        if (prepared_) return;
        ChooseHomes();
        MarkTargets();
        prepared_ = true;
    }

    // ---- Registers ---------------------------------------------------------------------------
    void ChooseHomes() {
        std::array<RegUse, 16> use{};
        auto index = [&](const Operand& o) {
            if (o.place == Place::kAbsIdx) use[o.reg].Note(4, false);
        };
        for (const Insn& in : r_.insns) {
            const unsigned n = 1u << in.size;
            switch (in.op) {
                case Op::kTwo:
                    if (in.a.place == Place::kReg) {
                        if (ReadsA(in.code)) use[in.a.reg].Note(n, false);
                        if (WritesA(in.code)) use[in.a.reg].Note(WriteBytesA(in), true);
                    }
                    if (in.b.place == Place::kReg && ReadBytesB(in)) use[in.b.reg].Note(ReadBytesB(in), false);
                    index(in.a);
                    index(in.b);
                    break;
                case Op::kUnary:
                    if (in.a.place == Place::kReg) {
                        if (UnaryReads(in.code, n)) use[in.a.reg].Note(UnaryReads(in.code, n), false);
                        if (UnaryWrites(in.code, n)) use[in.a.reg].Note(UnaryWrites(in.code, n), true);
                    }
                    index(in.a);
                    break;
                case Op::kTb:
                case Op::kPush:
                    if (in.a.place == Place::kReg) use[in.a.reg].Note(n, false);
                    index(in.a);
                    break;
                case Op::kPop:
                    if (in.a.place == Place::kReg) use[in.a.reg].Note(n, true);
                    index(in.a);
                    break;
                case Op::kPea: index(in.a); break;
                case Op::kJsrr: use[in.a.reg].Note(4, false); break;
                case Op::kJmpt: index(in.a); break;
                default: break;
            }
        }
        // The most used first, ties in register order (an insertion sort: sixteen entries, and
        // no buffer to allocate as std::stable_sort's).
        std::array<unsigned, 16> order{};
        for (unsigned k = 0; k < 16; ++k) {
            unsigned at = k;
            for (; at > 0 && use[order[at - 1]].count < use[k].count; --at) order[at] = order[at - 1];
            order[at] = k;
        }
        const Reg64 hosts[] = {xr::rbx, xr::rbp, xr::rsi, xr::r8, xr::r9, xr::r10, xr::r12, xr::r13};
        unsigned next = 0;
        for (unsigned k : order) {
            if (next == std::size(hosts) || use[k].count == 0) break;
            if (use[k].any8 && use[k].write4) continue;  // stays in memory
            homes_[k] = {true, use[k].any8, hosts[next++]};
        }
    }
    static uint32_t Slot(unsigned k) { return cb::Reg(k); }
    // The instructions whose label a jump can use: targets of branches, jumps and calls inside
    // the region, and the instructions after its calls (where its returns go).
    void MarkTargets() {
        targeted_.assign(r_.insns.size(), false);
        auto mark = [&](uint32_t pc) {
            auto it = std::lower_bound(r_.insns.begin(), r_.insns.end(), pc, [](const Insn& i, uint32_t a) { return i.pc < a; });
            if (it != r_.insns.end() && it->pc == pc) targeted_[size_t(it - r_.insns.begin())] = true;
        };
        for (const Insn& in : r_.insns) {
            if (in.op == Op::kBranch || in.op == Op::kTb || in.op == Op::kJmp || in.op == Op::kJsr) mark(in.target);
            if (in.op == Op::kJsr || in.op == Op::kJsrr) mark(in.next);
        }
    }

    // ---- Entry and exits ---------------------------------------------------------------------
    // The cached guest registers from and to their slots.
    void LoadHomes() {
        for (unsigned k = 0; k < 16; ++k) {
            const Home& h = homes_[k];
            if (!h.cached) continue;
            if (h.wide) g_.mov(h.host, g_.qword[xr::rdi + Slot(k)]);
            else g_.mov(h.host.cvt32(), g_.dword[xr::rdi + Slot(k)]);
        }
    }
    void StoreHomes() {
        for (unsigned k = 0; k < 16; ++k) {
            const Home& h = homes_[k];
            if (!h.cached) continue;
            if (h.wide) g_.mov(g_.qword[xr::rdi + Slot(k)], h.host);
            else g_.mov(g_.dword[xr::rdi + Slot(k)], h.host.cvt32());
        }
    }
    // The shared frame has loaded SP, FP, the flag value and MachineMemory (ArenaX64::Enter).
    void Prologue() { LoadHomes(); }
    // Exits: eax = the guest address, edx = 1 for a jump (JitState::jumped), back to the frame.
    void Epilogue() {
        for (auto* stubs : {&exits_, &jumps_, &stepExits_}) {
            for (auto& [pc, label] : *stubs) {
                g_.L(label);
                // An instruction of the region that leaves for the interpreter has been counted
                // on its way in: the interpreter counts it again.
                if (steps_ && stubs == &exits_ && Inside(pc)) {
                    g_.mov(xr::rax, reinterpret_cast<uintptr_t>(steps_));
                    g_.add(g_.qword[xr::rax], 1);
                }
                g_.mov(xr::eax, pc);
                g_.mov(xr::edx, stubs == &jumps_ ? 1 : 0);
                g_.jmp(leave_);
            }
        }
        if (callsOut_) {
            // A call out that the caller does not come back from: where the JitState says.
            g_.L(leaveAsState_);
            g_.mov(xr::rcx, g_.qword[xr::rsp + kStateAt]);
            g_.mov(xr::eax, g_.dword[xr::rcx + offsetof(JitState, exitPc)]);
            g_.mov(xr::edx, g_.dword[xr::rcx + offsetof(JitState, jumped)]);
            g_.jmp(leave_);
        }
        g_.L(leaveDynamic_);
        g_.mov(xr::eax, xr::ecx);
        g_.mov(xr::edx, 1);
        g_.L(leave_);
        StoreHomes();
        g_.ret();
    }
    // Counts the instruction at `pc`, or leaves before it when the count is 0.
    void CountStep(uint32_t pc) {
        g_.mov(xr::rax, reinterpret_cast<uintptr_t>(steps_));
        g_.cmp(g_.qword[xr::rax], 0);
        g_.je(stepExits_[pc]);
        g_.sub(g_.qword[xr::rax], 1);
    }
    // A safe point is a jump to a loop head, a call's target or a return address inside the
    // region, emitted between these two: a stop rewrites its 32-bit displacement (the last 4
    // bytes of the jump) to reach `stop`, the stub that leaves for the same address as a jump,
    // with everything the instruction did written back. The displacement is kept inside one
    // cache line so that the code, running on another thread meanwhile, sees the store whole.
    // `opcodeBytes`: the jump's bytes before the displacement.
    void BeforeSafeJump(Label* stop, unsigned opcodeBytes) {
        if (!stop) return;
        const unsigned at = unsigned(reinterpret_cast<uintptr_t>(g_.getCurr()) + opcodeBytes) & 63;
        if (at > 60) g_.nop(64 - at);
    }
    void AfterSafeJump(Label* stop) {
        if (stop) safeJumps_.emplace_back(g_.getSize() - 4, stop);
    }
    // A jump to an instruction of the region; a safe point when `stop`.
    void JumpInside(Label& to, Label* stop) {
        BeforeSafeJump(stop, 1);
        g_.jmp(to, Xbyak::CodeGenerator::T_NEAR);
        AfterSafeJump(stop);
    }
    bool BackInside(const Insn& in) const { return in.target <= in.pc && Inside(in.target); }
    // The stub that leaves for the interpreter to execute the instruction at `pc`.
    Label& ExitTo(uint32_t pc) { return exits_[pc]; }
    // The label of the instruction at `pc` when the region has one there, else a stub that
    // leaves for `pc` as a jump.
    Label* Inside(uint32_t pc) const {
        auto it = std::lower_bound(r_.insns.begin(), r_.insns.end(), pc, [](const Insn& i, uint32_t a) { return i.pc < a; });
        if (it != r_.insns.end() && it->pc == pc) return const_cast<Label*>(&labels_[size_t(it - r_.insns.begin())]);
        return nullptr;
    }
    Label& Target(uint32_t pc) {
        if (Label* l = Inside(pc)) return *l;
        if (std::binary_search(r_.toInterpreter.begin(), r_.toInterpreter.end(), pc)) return exits_[pc];
        return jumps_[pc];
    }

    // ---- Operand locations -------------------------------------------------------------------
    // A value of `bytes` at a location: a host register, memory at `exp`, or a constant.
    struct Loc {
        enum Kind { kHost, kMem, kImm } kind = kImm;
        Reg64 host;
        RegExp exp;
        uint64_t imm = 0;
    };
    static Xbyak::Address Mem(unsigned bytes, const RegExp& e) {
        switch (bytes) {
            case 1: return Xbyak::util::byte[e];
            case 2: return Xbyak::util::word[e];
            case 4: return Xbyak::util::dword[e];
            default: return Xbyak::util::qword[e];
        }
    }
    static Xbyak::Reg Part(const Reg64& r, unsigned bytes) {
        switch (bytes) {
            case 1: return r.cvt8();
            case 2: return r.cvt16();
            case 4: return r.cvt32();
            default: return r;
        }
    }
    Loc RegLoc(unsigned k) const {
        Loc l;
        if (homes_[k].cached) {
            l.kind = Loc::kHost;
            l.host = homes_[k].host;
        } else {
            l.kind = Loc::kMem;
            l.exp = xr::rdi + Slot(k);
        }
        return l;
    }
    // The low 32 bits of guest register k into `dst`.
    void Low32(const Reg32& dst, unsigned k) {
        if (homes_[k].cached) g_.mov(dst, homes_[k].host.cvt32());
        else g_.mov(dst, g_.dword[xr::rdi + Slot(k)]);
    }
    // A memory operand's address into `dst` (32-bit arithmetic, as the machine computes it).
    void Address(const Reg32& dst, const Operand& o) {
        switch (o.place) {
            case Place::kAbsIdx:
                Low32(dst, o.reg);
                if (o.disp) g_.add(dst, o.disp);
                break;
            case Place::kFpD16:
            case Place::kFpExt:
                g_.mov(dst, xr::r15d);
                if (o.disp) g_.add(dst, o.disp);
                break;
            default: g_.mov(dst, o.disp); break;
        }
    }
    // Leaves at `pc` unless `bytes` at the address in `addr` lie inside the block above the
    // fields; for a store also unless they stay clear of the region's own code.
    void Check(const Reg32& addr, unsigned bytes, bool store, uint32_t pc) {
        const Reg64 a64 = addr.cvt64();
        g_.lea(xr::eax, g_.ptr[a64 - size_t(kFieldsEnd)]);
        g_.cmp(xr::eax, size_ - kFieldsEnd - bytes);
        g_.ja(ExitTo(pc));
        if (store) {
            const uint32_t first = r_.start - bytes + 1;  // lowest address that reaches the code
            g_.lea(xr::eax, g_.ptr[a64 - size_t(first)]);
            g_.cmp(xr::eax, r_.end - 1 - first);
            g_.jbe(ExitTo(pc));
            WatchStore(addr, bytes);
        }
    }
    // The code watch: a store of `bytes` at `addr` that meets the span of translated code marks
    // it written, so that other compiled code is compared with its copy before it runs again.
    // (Stores into the region's own code have left before this.)
    static constexpr int32_t kWatchLo = -int32_t(kCodeWatchOffset) + int32_t(offsetof(CodeWatch, lo));
    static constexpr int32_t kWatchHi = -int32_t(kCodeWatchOffset) + int32_t(offsetof(CodeWatch, hi));
    static constexpr int32_t kWatchWritten = -int32_t(kCodeWatchOffset) + int32_t(offsetof(CodeWatch, written));
    void WatchStore(const Reg32& addr, unsigned bytes) {
        Label clear;
        g_.lea(xr::eax, g_.ptr[addr.cvt64() + bytes]);  // no wrap: the store lies inside the block
        g_.cmp(xr::eax, g_.dword[xr::rdi + kWatchLo]);
        g_.jbe(clear);
        g_.cmp(addr, g_.dword[xr::rdi + kWatchHi]);
        g_.jae(clear);
        g_.mov(g_.dword[xr::rdi + kWatchWritten], 1);
        g_.L(clear);
    }
    void WatchStore(uint32_t addr, unsigned bytes) {
        Label clear;
        g_.cmp(g_.dword[xr::rdi + kWatchLo], addr + bytes);
        g_.jae(clear);
        g_.cmp(g_.dword[xr::rdi + kWatchHi], addr);
        g_.jbe(clear);
        g_.mov(g_.dword[xr::rdi + kWatchWritten], 1);
        g_.L(clear);
    }
    bool StaticOk(uint32_t addr, unsigned bytes, bool store) const {
        if (addr - kFieldsEnd > size_ - kFieldsEnd - bytes) return false;
        if (store && addr + bytes > r_.start && addr < r_.end) return false;
        return true;
    }
    // Resolves a memory operand (checked) to a location, computing a dynamic address into
    // `addr`. False when the access is known to leave: the caller exits instead.
    bool MemLoc(const Operand& o, unsigned bytes, bool store, const Reg32& addr, uint32_t pc, Loc& out) {
        out.kind = Loc::kMem;
        if (o.place == Place::kAbs) {
            if (!StaticOk(o.disp, bytes, store)) return false;
            if (store) WatchStore(o.disp, bytes);
            if (o.disp < 0x7FFFFFF0u) {
                out.exp = xr::rdi + o.disp;
            } else {
                g_.mov(addr, o.disp);
                out.exp = xr::rdi + addr.cvt64();
            }
            return true;
        }
        Address(addr, o);
        Check(addr, bytes, store, pc);
        out.exp = xr::rdi + addr.cvt64();
        return true;
    }
    // The location of an operand: a register, or memory checked for `bytes` with its address in
    // `addr`. False when the access is known to leave: the exit to the interpreter has been
    // emitted and the instruction is done.
    bool OperandLoc(const Operand& o, unsigned bytes, bool store, const Reg32& addr, uint32_t pc, Loc& out) {
        if (o.place == Place::kReg) {
            out = RegLoc(o.reg);
            return true;
        }
        if (MemLoc(o, bytes, store, addr, pc, out)) return true;
        g_.jmp(ExitTo(pc));
        return false;
    }

    // Loads `bytes` from a location into dst, zero- or sign-extended to 32 bits (64 for QWORD).
    void Load(const Reg64& dst, const Loc& l, unsigned bytes, bool sign = false) {
        const Reg32 d32 = dst.cvt32();
        if (l.kind == Loc::kImm) {
            uint64_t v = l.imm;
            if (bytes < 8) v &= (uint64_t(1) << (8 * bytes)) - 1;
            if (sign && bytes == 1) v = uint32_t(int32_t(int8_t(v)));
            if (sign && bytes == 2) v = uint32_t(int32_t(int16_t(v)));
            if (bytes == 8) g_.mov(dst, v);
            else g_.mov(d32, uint32_t(v));
            return;
        }
        if (bytes == 8) {
            if (l.kind == Loc::kHost) g_.mov(dst, l.host);
            else g_.mov(dst, Mem(8, l.exp));
            return;
        }
        if (bytes == 4) {
            if (l.kind == Loc::kHost) g_.mov(d32, l.host.cvt32());
            else g_.mov(d32, Mem(4, l.exp));
            return;
        }
        if (l.kind == Loc::kHost) {
            const Xbyak::Reg part = Part(l.host, bytes);
            if (sign) g_.movsx(d32, part);
            else g_.movzx(d32, part);
        } else {
            const Xbyak::Address m = Mem(bytes, l.exp);
            if (sign) g_.movsx(d32, m);
            else g_.movzx(d32, m);
        }
    }
    // Stores the low `bytes` of rax to a location.
    void Store(const Loc& l, unsigned bytes) {
        const Xbyak::Reg v = Part(xr::rax, bytes);
        if (l.kind == Loc::kHost) g_.mov(Part(l.host, bytes), v);
        else g_.mov(Mem(bytes, l.exp), v);
    }
    // r11 = the value in `r`'s low `bytes`, sign-extended.
    void FlagsFrom(const Reg64& r, unsigned bytes) {
        switch (bytes) {
            case 1: g_.movsx(xr::r11, r.cvt8()); break;
            case 2: g_.movsx(xr::r11, r.cvt16()); break;
            case 4: g_.movsxd(xr::r11, r.cvt32()); break;
            default: g_.mov(xr::r11, r); break;
        }
    }
    // r11 = the value of a register or memory location (never a constant: no flag-setting
    // operand is an immediate), sign-extended.
    void FlagsFromLoc(const Loc& l, unsigned bytes) {
        if (l.kind == Loc::kHost) {
            FlagsFrom(l.host, bytes);
            return;
        }
        switch (bytes) {
            case 1: g_.movsx(xr::r11, Mem(1, l.exp)); break;
            case 2: g_.movsx(xr::r11, Mem(2, l.exp)); break;
            case 4: g_.movsxd(xr::r11, Mem(4, l.exp)); break;
            default: g_.mov(xr::r11, Mem(8, l.exp)); break;
        }
    }
    void WriteImmScratch(const Insn& in) {
        if (in.immBytes == 8) {
            g_.mov(g_.dword[xr::rdi + cb::kImmScratch], uint32_t(in.immValue));
            g_.mov(g_.dword[xr::rdi + cb::kImmScratch + 4], uint32_t(in.immValue >> 32));
        } else if (in.immBytes == 4) {
            g_.mov(g_.dword[xr::rdi + cb::kImmScratch], uint32_t(in.immValue));
        }
    }
    // The jump taken when `cond` holds for the flag value.
    // With `stop` it is a safe point (BeforeSafeJump).
    void BranchIf(unsigned cond, Label& to, Label* stop = nullptr) {
        constexpr auto kNear = Xbyak::CodeGenerator::T_NEAR;
        if (cond == kEVEN || cond == kODD) {
            g_.test(xr::r11.cvt8(), 1);
            BeforeSafeJump(stop, 2);
            if (cond == kEVEN) g_.jz(to, kNear);
            else g_.jnz(to, kNear);
            AfterSafeJump(stop);
            return;
        }
        g_.test(xr::r11, xr::r11);
        BeforeSafeJump(stop, 2);
        switch (cond) {
            case kEQ: g_.jz(to, kNear); break;
            case kNE: g_.jnz(to, kNear); break;
            case kPL: g_.jns(to, kNear); break;
            case kGT: g_.jg(to, kNear); break;
            case kLE: g_.jle(to, kNear); break;
            default: g_.js(to, kNear); break;  // kMI
        }
        AfterSafeJump(stop);
    }
    // The stop of a branch's jump when it goes back inside the region (a loop head), else null.
    Label* BackStop(const Insn& in) { return BackInside(in) ? &jumps_[in.target] : nullptr; }

    // ---- Instructions ------------------------------------------------------------------------
    void Emit(const Insn& in) {
        // Loop heads (a branch back inside the region), calls and returns inside it are safe
        // points; the jumps that leave the region go to the interpreter, which has its own.
        switch (in.op) {
            case Op::kTwo: EmitTwo(in); break;
            case Op::kUnary: EmitUnary(in); break;
            case Op::kTb: EmitTb(in); break;
            case Op::kBranch: BranchIf(in.cond, Target(in.target), BackStop(in)); break;
            case Op::kJmp:
                if (BackInside(in)) JumpInside(*Inside(in.target), BackStop(in));
                else g_.jmp(Target(in.target));
                break;
            case Op::kNop: break;
            case Op::kPush: EmitPush(in); break;
            case Op::kPop: EmitPop(in); break;
            case Op::kPea: EmitPea(in); break;
            case Op::kPushImm: EmitPushImm(in); break;
            case Op::kJsr: EmitJsr(in); break;
            case Op::kEnter: EmitEnter(in); break;
            case Op::kRet: EmitRet(in); break;
            case Op::kJsrr: EmitJsrr(in); break;
            case Op::kJmpt: EmitJmpt(in); break;
            case Op::kSys: EmitSys(in); break;
        }
    }

    // SYS: the cached guest registers go to their slots and SP, FP and the flag value to the
    // JitState, then the call out (JitState::sys; rsp is 16-byte aligned here). The registers
    // are loaded again after it (the command may have written its result to one); then the
    // code goes on, leaves for the interpreter to execute the SYS, or leaves for the next
    // instruction as a jump.
    void EmitSys(const Insn& in) {
        StoreHomes();
        g_.mov(xr::rcx, g_.qword[xr::rsp + kStateAt]);
        g_.mov(xr::rax, g_.qword[xr::rcx + offsetof(JitState, sys)]);
        g_.test(xr::rax, xr::rax);
        g_.jz(ExitTo(in.pc));  // the homes hold what was just stored: the exit stores it again
        g_.mov(g_.qword[xr::rcx + offsetof(JitState, fv)], xr::r11);
        g_.mov(g_.dword[xr::rcx + offsetof(JitState, sp)], xr::r14d);
        g_.mov(g_.dword[xr::rcx + offsetof(JitState, fp)], xr::r15d);
        g_.mov(xr::rdi, xr::rcx);
        g_.mov(xr::esi, in.pc);
        g_.call(xr::rax);  // keeps rbx, rbp, r12-r15
        g_.mov(xr::rcx, g_.qword[xr::rsp + kStateAt]);
        g_.mov(xr::r11, g_.qword[xr::rcx + offsetof(JitState, fv)]);
        g_.mov(xr::rdi, g_.qword[xr::rcx + offsetof(JitState, mem)]);
        LoadHomes();
        Label done;
        g_.cmp(xr::eax, uint32_t(kJitSysDone));
        g_.je(done);
        g_.cmp(xr::eax, uint32_t(kJitSysDeclined));
        g_.je(ExitTo(in.pc));
        g_.jmp(jumps_[in.next]);
        g_.L(done);
    }

    // ---- The stack ---------------------------------------------------------------------------
    // edx = SP - bytes, checked as a store of `bytes` there.
    void StackBelow(unsigned bytes, uint32_t pc) {
        g_.lea(xr::edx, g_.ptr[xr::r14 - size_t(bytes)]);
        Check(xr::edx, bytes, true, pc);
    }
    // PUSH: a BYTE goes as a 2-byte item, zero-extended.
    void EmitPush(const Insn& in) {
        const unsigned n = 1u << in.size, item = n < 2 ? 2 : n;
        Loc a;
        if (!OperandLoc(in.a, n, false, xr::ecx, in.pc, a)) return;
        StackBelow(item, in.pc);  // (its check uses eax: the value is loaded after it)
        Load(xr::rax, a, n);
        g_.mov(Mem(item, xr::rdi + xr::rdx), Part(xr::rax, item));
        g_.mov(xr::r14d, xr::edx);
    }
    // POP: reads N bytes at SP, raises SP by the item's size, then writes the operand.
    void EmitPop(const Insn& in) {
        const unsigned n = 1u << in.size, item = n < 2 ? 2 : n;
        Loc a;
        if (!OperandLoc(in.a, n, true, xr::ecx, in.pc, a)) return;
        Check(xr::r14d, n, false, in.pc);
        Loc top;
        top.kind = Loc::kMem;
        top.exp = xr::rdi + xr::r14;
        Load(xr::rax, top, n);
        g_.add(xr::r14d, item);
        Store(a, n);
    }
    // PEA: pushes the operand's address (the operand itself is not touched).
    void EmitPea(const Insn& in) {
        if (in.a.place == Place::kReg) g_.mov(xr::ecx, Slot(in.a.reg));
        else Address(xr::ecx, in.a);
        StackBelow(4, in.pc);
        g_.mov(g_.dword[xr::rdi + xr::rdx], xr::ecx);
        g_.mov(xr::r14d, xr::edx);
    }
    void EmitPushImm(const Insn& in) {
        const unsigned n = 1u << in.size;
        StackBelow(n, in.pc);
        if (n == 8) {
            g_.mov(g_.dword[xr::rdi + xr::rdx], uint32_t(in.immValue));
            g_.mov(g_.dword[xr::rdi + xr::rdx + 4], uint32_t(in.immValue >> 32));
        } else if (n == 4) {
            g_.mov(g_.dword[xr::rdi + xr::rdx], uint32_t(in.immValue));
        } else {
            g_.mov(g_.word[xr::rdi + xr::rdx], uint16_t(in.immValue));
        }
        g_.mov(xr::r14d, xr::edx);
    }
    // JSR: the return address and the argument byte count below SP, then the jump.
    void EmitJsr(const Insn& in) {
        StackBelow(8, in.pc);
        g_.mov(g_.dword[xr::rdi + xr::rdx + 4], in.arg);
        g_.mov(g_.dword[xr::rdi + xr::rdx], in.pc + 8);
        g_.mov(xr::r14d, xr::edx);
        g_.mov(xr::rax, g_.qword[xr::rsp + kStateAt]);
        g_.mov(g_.dword[xr::rax + offsetof(JitState, pcPreJsr)], in.pc + 4);
        if (Label* inside = Inside(in.target)) {
            JumpInside(*inside, &jumps_[in.target]);
        } else if (std::binary_search(r_.toInterpreter.begin(), r_.toInterpreter.end(), in.target)) {
            g_.jmp(jumps_[in.target]);
        } else {
            g_.cmp(g_.qword[xr::rax + offsetof(JitState, call)], 0);
            g_.je(jumps_[in.target]);
            CallOut(in, nullptr);
        }
    }
    // JSRR: as JSR, to the address in a register; the target must lie inside the block (else
    // the interpreter reports the call). The call goes out to the target's compiled code.
    void EmitJsrr(const Insn& in) {
        StackBelow(8, in.pc);
        Low32(xr::ecx, in.a.reg);
        g_.cmp(xr::ecx, size_ - 4);
        g_.ja(ExitTo(in.pc));
        g_.mov(g_.dword[xr::rdi + xr::rdx + 4], in.arg);
        g_.mov(g_.dword[xr::rdi + xr::rdx], in.next);
        g_.mov(xr::r14d, xr::edx);
        g_.mov(xr::rax, g_.qword[xr::rsp + kStateAt]);
        g_.mov(g_.dword[xr::rax + offsetof(JitState, pcPreJsr)], in.pc + 4);
        g_.cmp(g_.qword[xr::rax + offsetof(JitState, call)], 0);
        g_.je(leaveDynamic_);  // ecx = the target
        CallOut(in, &xr::ecx);
    }
    // The call out of a JSR or JSRR whose frame is pushed (JitState::call; rsp is 16-byte
    // aligned here), to in.target or the address in `target`. As for a SYS the cached guest
    // registers go to their slots and SP, FP and the flag value to the JitState first; all of
    // them, FP and SP moved by the nested code's return, are loaded again after it. The code
    // then goes on after the call, or leaves as the JitState says.
    void CallOut(const Insn& in, const Reg32* target) {
        StoreHomes();
        if (target) g_.mov(xr::esi, *target);
        else g_.mov(xr::esi, in.target);
        g_.mov(xr::rcx, g_.qword[xr::rsp + kStateAt]);
        g_.mov(g_.qword[xr::rcx + offsetof(JitState, fv)], xr::r11);
        g_.mov(g_.dword[xr::rcx + offsetof(JitState, sp)], xr::r14d);
        g_.mov(g_.dword[xr::rcx + offsetof(JitState, fp)], xr::r15d);
        g_.mov(xr::rdi, xr::rcx);
        g_.mov(xr::edx, in.next);
        g_.call(g_.qword[xr::rcx + offsetof(JitState, call)]);  // keeps rbx, rbp, r12-r15
        g_.mov(xr::rcx, g_.qword[xr::rsp + kStateAt]);
        g_.mov(xr::r11, g_.qword[xr::rcx + offsetof(JitState, fv)]);
        g_.mov(xr::r14d, g_.dword[xr::rcx + offsetof(JitState, sp)]);
        g_.mov(xr::r15d, g_.dword[xr::rcx + offsetof(JitState, fp)]);
        g_.mov(xr::rdi, g_.qword[xr::rcx + offsetof(JitState, mem)]);
        LoadHomes();
        g_.test(xr::eax, xr::eax);
        g_.jnz(leaveAsState_);
        callsOut_ = true;
        // kJitCallReturned: on with the instruction after the call.
    }
    // JMPT: the jump through a table word; execution leaves for its target.
    void EmitJmpt(const Insn& in) {
        Address(xr::edx, in.a);
        Check(xr::edx, 4, false, in.pc);
        g_.mov(xr::ecx, g_.dword[xr::rdi + xr::rdx]);
        g_.cmp(xr::ecx, size_ - 4);
        g_.ja(ExitTo(in.pc));
        g_.jmp(leaveDynamic_);
    }
    // The full 8 bytes of guest register k to and from the stack at [rdi + base + off]. A
    // register cached in 32 bits keeps its upper half in its slot. With 15 registers the first
    // slot is k = -1 (unsigned: 2^32 - 1), the 8 bytes at address 0, which is never cached.
    static Home HomeOrMemory(const std::array<Home, 16>& homes, unsigned k) { return k < 16 ? homes[k] : Home{}; }
    void SaveReg(unsigned k, const Reg64& base, uint32_t off) {
        const Home h = HomeOrMemory(homes_, k);
        if (h.cached && h.wide) {
            g_.mov(g_.qword[xr::rdi + base + off], h.host);
        } else if (h.cached) {
            g_.mov(g_.dword[xr::rdi + base + off], h.host.cvt32());
            g_.mov(xr::eax, g_.dword[xr::rdi + Slot(k) + 4]);
            g_.mov(g_.dword[xr::rdi + base + off + 4], xr::eax);
        } else {
            g_.mov(xr::rax, g_.qword[xr::rdi + Slot(k)]);
            g_.mov(g_.qword[xr::rdi + base + off], xr::rax);
        }
    }
    void RestoreReg(unsigned k, const Reg64& base, uint32_t off) {
        const Home h = HomeOrMemory(homes_, k);
        if (h.cached && h.wide) {
            g_.mov(h.host, g_.qword[xr::rdi + base + off]);
        } else if (h.cached) {
            g_.mov(h.host.cvt32(), g_.dword[xr::rdi + base + off]);
            g_.mov(xr::eax, g_.dword[xr::rdi + base + off + 4]);
            g_.mov(g_.dword[xr::rdi + Slot(k) + 4], xr::eax);
        } else {
            g_.mov(xr::rax, g_.qword[xr::rdi + base + off]);
            g_.mov(g_.qword[xr::rdi + Slot(k)], xr::rax);
        }
    }
    // ENTER n, L: FP below SP, FP = SP - 4, L bytes of locals, then R(14-n)..R13 saved below them.
    void EmitEnter(const Insn& in) {
        const unsigned bytes = 8u * in.nregs;
        StackBelow(4, in.pc);  // edx = the new FP
        g_.mov(xr::ecx, xr::edx);
        g_.sub(xr::ecx, in.arg + bytes);  // the new SP (32-bit arithmetic)
        // Checked even with no registers: a new SP past the block (locals that wrap below
        // address 0) is the interpreter's bad access.
        Check(xr::ecx, bytes, bytes != 0, in.pc);
        g_.mov(g_.dword[xr::rdi + xr::rdx], xr::r15d);
        g_.mov(xr::r15d, xr::edx);
        g_.mov(xr::r14d, xr::ecx);
        for (unsigned i = 0; i < in.nregs; ++i) SaveReg(14 - in.nregs + i, xr::r14, 8 * i);
    }
    // RET n: R(14-n)..R13 back from SP, the frame popped with the arguments, then to the return
    // address: inside the region when it is one of its call sites' next instructions. The
    // interpreter does the return itself when it ends the run (address 0), when the address
    // is outside the block, or when some heap block is locked (the frame's locks are released).
    void EmitRet(const Insn& in) {
        const unsigned bytes = 8u * in.nregs;
        Check(xr::r14d, bytes, false, in.pc);  // with no registers too: SP past the block is a bad access
        Check(xr::r15d, 12, false, in.pc);
        g_.mov(xr::rax, g_.qword[xr::rsp + kStateAt]);
        g_.mov(xr::rax, g_.qword[xr::rax + offsetof(JitState, lockedHead)]);
        g_.cmp(g_.dword[xr::rax], -1);
        g_.jne(ExitTo(in.pc));
        g_.mov(xr::ecx, g_.dword[xr::rdi + xr::r15 + 4]);
        g_.test(xr::ecx, xr::ecx);
        g_.jz(ExitTo(in.pc));
        g_.cmp(xr::ecx, size_ - 4);
        g_.ja(ExitTo(in.pc));
        for (unsigned i = 0; i < in.nregs; ++i) RestoreReg(14 - in.nregs + i, xr::r14, 8 * i);
        g_.mov(xr::edx, g_.dword[xr::rdi + xr::r15 + 8]);
        g_.mov(xr::eax, g_.dword[xr::rdi + xr::r15]);
        g_.lea(xr::r14d, g_.ptr[xr::r15 + xr::rdx + 12]);
        g_.mov(xr::r15d, xr::eax);
        for (const Insn& call : r_.insns) {
            if (call.op != Op::kJsr && call.op != Op::kJsrr) continue;
            if (Label* back = Inside(call.next)) {
                g_.cmp(xr::ecx, call.next);
                BeforeSafeJump(&jumps_[call.next], 2);
                g_.je(*back, Xbyak::CodeGenerator::T_NEAR);
                AfterSafeJump(&jumps_[call.next]);
            }
        }
        g_.jmp(leaveDynamic_);
    }

    void EmitTwo(const Insn& in) {
        const unsigned n = 1u << in.size;
        const unsigned code = in.code;
        const bool readsA = ReadsA(code), writesA = WritesA(code);
        const bool flags = kTwoOpInfo[code].setsFlags;
        const unsigned wbytes = WriteBytesA(in);
        const unsigned bbytes = ReadBytesB(in);

        // B: its value (or for LEA its address), read before anything is written.
        Loc b;
        bool bInRcx = false;
        if (code == kOpLEA) {
            if (in.b.place == Place::kReg) g_.mov(xr::ecx, Slot(in.b.reg));
            else if (IsMemory(in.b.place)) Address(xr::ecx, in.b);
            else g_.mov(xr::ecx, cb::kImmScratch);
            bInRcx = true;
        } else if (in.b.place == Place::kReg) {
            b = RegLoc(in.b.reg);
        } else if (in.b.place == Place::kQ4 || in.b.place == Place::kImm) {
            b.kind = Loc::kImm;
            b.imm = in.immValue;
        } else {
            if (!OperandLoc(in.b, bbytes, false, xr::ecx, in.pc, b)) return;
            Load(xr::rcx, b, bbytes);
            bInRcx = true;
        }
        // A: its location, checked for what is read and written there.
        Loc a;
        const unsigned abytes = std::max(readsA ? n : 0u, writesA ? wbytes : 0u);
        if (!OperandLoc(in.a, abytes, writesA, xr::edx, in.pc, a)) return;
        WriteImmScratch(in);

        if (kTwoOpInfo[code].isFloat) {
            EmitFloat(in, a, b, bInRcx);
            return;
        }
        if (IsDivide(code)) {
            EmitDivide(in, a, b, bInRcx);
            return;
        }
        if (a.kind == Loc::kHost && (n == 4 || n == 8) && FastTwo(in, a, b, bInRcx)) return;

        // The general form: A in rax, B in rcx, the operation at 32 bits (64 for QWORD).
        if (!bInRcx && code != kOpLEA) Load(xr::rcx, b, bbytes);
        const bool q = n == 8;
        const Reg64 ra = xr::rax, rc = xr::rcx;
        auto A = [&]() -> Xbyak::Reg { return q ? static_cast<Xbyak::Reg>(ra) : static_cast<Xbyak::Reg>(ra.cvt32()); };
        auto B = [&]() -> Xbyak::Reg { return q ? static_cast<Xbyak::Reg>(rc) : static_cast<Xbyak::Reg>(rc.cvt32()); };
        if (readsA) Load(ra, a, n, code == kOpASR);
        switch (code) {
            case kOpMOV: case kOpMOVZ: case kOpLEA: g_.mov(ra, rc); break;
            case kOpADD: g_.add(A(), B()); break;
            case kOpSUB: case kOpCMP: g_.sub(A(), B()); break;
            case kOpAND: case kOpBIT: g_.and_(A(), B()); break;
            case kOpOR: g_.or_(A(), B()); break;
            case kOpXOR: g_.xor_(A(), B()); break;
            case kOpMUL: g_.imul(A(), B()); break;
            case kOpLSL: g_.shl(A(), xr::cl); break;
            case kOpLSR: g_.shr(A(), xr::cl); break;
            case kOpASR: g_.sar(A(), xr::cl); break;
            default: break;
        }
        if (flags) FlagsFrom(ra, n);
        if (writesA) Store(a, wbytes);
    }

    // DIVS, MODS, DIVU, MODU at 32 bits (64 for QWORD) on the operands extended by their
    // signedness. A divisor of 0 gives 0 (the remainder: the dividend); a signed divisor of -1
    // gives the negated dividend (remainder 0), so the x86 division never traps.
    void EmitDivide(const Insn& in, const Loc& a, const Loc& b, bool bInRcx) {
        const unsigned n = 1u << in.size;
        const unsigned code = in.code;
        const bool sign = code == kOpDIVS || code == kOpMODS;
        const bool mod = code == kOpMODS || code == kOpMODU;
        const bool q = n == 8;
        if (bInRcx) {  // B came from memory zero-extended: extend its sign again
            if (sign && n == 1) g_.movsx(xr::ecx, xr::cl);
            if (sign && n == 2) g_.movsx(xr::ecx, xr::cx);
        } else {
            Load(xr::rcx, b, n, sign);
        }
        Load(xr::rax, a, n, sign);
        const Xbyak::Reg ra = q ? static_cast<Xbyak::Reg>(xr::rax) : static_cast<Xbyak::Reg>(xr::eax);
        const Xbyak::Reg rc = q ? static_cast<Xbyak::Reg>(xr::rcx) : static_cast<Xbyak::Reg>(xr::ecx);
        const bool aAtRdx = a.kind == Loc::kMem;  // its address may be in rdx, which x86 division uses
        if (aAtRdx) g_.push(xr::rdx);
        Label byZero, byMinusOne, done;
        g_.test(rc, rc);
        g_.jz(byZero);
        if (sign) {
            g_.cmp(rc, -1);
            g_.je(byMinusOne);
            if (q) g_.cqo();
            else g_.cdq();
            g_.idiv(rc);
        } else {
            g_.xor_(xr::edx, xr::edx);
            g_.div(rc);
        }
        if (mod) g_.mov(xr::rax, xr::rdx);
        g_.jmp(done);
        g_.L(byZero);
        if (!mod) g_.xor_(xr::eax, xr::eax);  // the remainder keeps the dividend
        if (sign) {
            g_.jmp(done);
            g_.L(byMinusOne);
            if (mod) g_.xor_(xr::eax, xr::eax);
            else g_.neg(ra);
        }
        g_.L(done);
        if (aAtRdx) g_.pop(xr::rdx);
        Store(a, n);
    }

    // A FLOAT or DOUBLE value of a location into an xmm register.
    void LoadFloat(const Xbyak::Xmm& x, const Loc& l, bool dbl, bool inRcx) {
        if (inRcx || l.kind == Loc::kImm) {
            if (!inRcx) Load(xr::rcx, l, dbl ? 8 : 4);
            if (dbl) g_.movq(x, xr::rcx);
            else g_.movd(x, xr::ecx);
        } else if (l.kind == Loc::kHost) {
            if (dbl) g_.movq(x, l.host);
            else g_.movd(x, l.host.cvt32());
        } else if (dbl) {
            g_.movsd(x, Mem(8, l.exp));
        } else {
            g_.movss(x, Mem(4, l.exp));
        }
    }
    // FADD, FSUB, FMUL, FDIV, FCMP in plain IEEE arithmetic (SSE, the host's rounding, as the
    // interpreter computes them). A NaN result leaves for the interpreter before anything is
    // written, so that which NaN comes out is the interpreter's choice too.
    void EmitFloat(const Insn& in, const Loc& a, const Loc& b, bool bInRcx) {
        const bool dbl = in.size == 3;
        const unsigned code = in.code;
        LoadFloat(xr::xmm1, b, dbl, bInRcx);
        LoadFloat(xr::xmm0, a, dbl, false);
        switch (code) {
            case kOpFADD: dbl ? g_.addsd(xr::xmm0, xr::xmm1) : g_.addss(xr::xmm0, xr::xmm1); break;
            case kOpFMUL: dbl ? g_.mulsd(xr::xmm0, xr::xmm1) : g_.mulss(xr::xmm0, xr::xmm1); break;
            case kOpFDIV: dbl ? g_.divsd(xr::xmm0, xr::xmm1) : g_.divss(xr::xmm0, xr::xmm1); break;
            default: dbl ? g_.subsd(xr::xmm0, xr::xmm1) : g_.subss(xr::xmm0, xr::xmm1); break;  // FSUB, FCMP
        }
        if (code != kOpFCMP) {
            if (dbl) g_.ucomisd(xr::xmm0, xr::xmm0);
            else g_.ucomiss(xr::xmm0, xr::xmm0);
            g_.jp(ExitTo(in.pc));
        }
        if (code == kOpFSUB || code == kOpFCMP) {
            // The flag value of a difference: 0 when zero, -2 below zero, else (NaN too) 2.
            Label done, zero;
            g_.mov(xr::r11, 2);
            g_.xorps(xr::xmm2, xr::xmm2);
            if (dbl) g_.ucomisd(xr::xmm0, xr::xmm2);
            else g_.ucomiss(xr::xmm0, xr::xmm2);
            g_.jp(done);
            g_.je(zero);
            g_.jae(done);
            g_.mov(xr::r11, -2);
            g_.jmp(done);
            g_.L(zero);
            g_.xor_(xr::r11d, xr::r11d);
            g_.L(done);
        }
        if (code == kOpFCMP) return;
        if (a.kind == Loc::kHost) {
            if (dbl) g_.movq(a.host, xr::xmm0);
            else g_.movd(a.host.cvt32(), xr::xmm0);
        } else if (dbl) {
            g_.movsd(Mem(8, a.exp), xr::xmm0);
        } else {
            g_.movss(Mem(4, a.exp), xr::xmm0);
        }
    }

    // A cached register at A, DWORD or QWORD, operated on in place. False when the operation
    // has no such form here (the general form is used).
    bool FastTwo(const Insn& in, const Loc& a, const Loc& b, bool bInRcx) {
        const unsigned n = 1u << in.size;
        const unsigned code = in.code;
        const bool q = n == 8;
        const Xbyak::Reg ha = q ? static_cast<Xbyak::Reg>(a.host) : static_cast<Xbyak::Reg>(a.host.cvt32());
        const bool flags = kTwoOpInfo[code].setsFlags;
        // B as an operand of the same width: a host register, rcx, or a constant.
        bool bImm = false;
        uint32_t imm = 0;
        Xbyak::Reg hb;
        if (bInRcx) {
            hb = q ? static_cast<Xbyak::Reg>(xr::rcx) : static_cast<Xbyak::Reg>(xr::ecx);
        } else if (b.kind == Loc::kImm) {
            const uint64_t v = q ? b.imm : uint32_t(b.imm);
            if (q && int64_t(v) != int64_t(int32_t(uint32_t(v)))) return false;  // no 64-bit immediate form
            bImm = true;
            imm = uint32_t(v);
        } else if (b.kind == Loc::kHost) {
            hb = q ? static_cast<Xbyak::Reg>(b.host) : static_cast<Xbyak::Reg>(b.host.cvt32());
        } else {
            return false;
        }
        if (IsShift(code)) {
            if (!bImm) return false;
            const uint8_t count = uint8_t(imm) & (q ? 63 : 31);
            if (code == kOpLSL) g_.shl(ha, count);
            else if (code == kOpLSR) g_.shr(ha, count);
            else g_.sar(ha, count);
            FlagsFrom(a.host, n);
            return true;
        }
        auto withB = [&](auto op) {
            if (bImm) op(ha, imm);
            else op(ha, hb);
        };
        switch (code) {
            case kOpMOV:
                if (bImm) {
                    if (q) g_.mov(a.host, int64_t(int32_t(imm)));
                    else g_.mov(ha, imm);
                } else {
                    g_.mov(ha, hb);
                }
                return true;
            case kOpADD: withB([&](auto& x, auto y) { g_.add(x, y); }); break;
            case kOpSUB: withB([&](auto& x, auto y) { g_.sub(x, y); }); break;
            case kOpAND: withB([&](auto& x, auto y) { g_.and_(x, y); }); break;
            case kOpOR: withB([&](auto& x, auto y) { g_.or_(x, y); }); break;
            case kOpXOR: withB([&](auto& x, auto y) { g_.xor_(x, y); }); break;
            case kOpMUL:
                if (bImm) g_.imul(ha, ha, int(imm));
                else g_.imul(ha, hb);
                break;
            case kOpCMP:
            case kOpBIT: {
                const Xbyak::Reg t = q ? static_cast<Xbyak::Reg>(xr::rax) : static_cast<Xbyak::Reg>(xr::eax);
                g_.mov(t, ha);
                if (code == kOpCMP) {
                    if (bImm) g_.sub(t, imm);
                    else g_.sub(t, hb);
                } else {
                    if (bImm) g_.and_(t, imm);
                    else g_.and_(t, hb);
                }
                FlagsFrom(xr::rax, n);
                return true;
            }
            default: return false;
        }
        if (flags) FlagsFrom(a.host, n);
        return true;
    }

    void EmitUnary(const Insn& in) {
        const unsigned n = 1u << in.size;
        const unsigned checked = UnaryChecked(in.code, n);
        if (checked == 0) return;  // ZEXT and SEXT of a QWORD touch nothing
        const bool writes = UnaryWrites(in.code, n) != 0;
        Loc a;
        if (!OperandLoc(in.a, checked, writes, xr::edx, in.pc, a)) return;
        if (in.code >= kUnZEXT && in.code <= kUnDTOF) {
            EmitConvert(in, a);
            return;
        }
        if (in.code == kUnTST) {
            FlagsFromLoc(a, n);
            return;
        }
        if (a.kind == Loc::kHost && n >= 4 && in.code != kUnFNEG) {
            const Xbyak::Reg ha = Part(a.host, n);
            if (in.code == kUnNEG) g_.neg(ha);
            else {
                g_.not_(ha);
                FlagsFrom(a.host, n);
            }
            return;
        }
        Load(xr::rax, a, n);
        if (in.code == kUnFNEG) {
            g_.btc(xr::rax, n * 8 - 1);  // the sign bit of the FLOAT or DOUBLE
            Store(a, n);
            return;
        }
        if (in.code == kUnNEG) g_.neg(xr::rax);
        else {
            g_.not_(xr::rax);
            FlagsFrom(xr::rax, n);
        }
        Store(a, n);
    }

    // ZEXT, SEXT and the conversions: the source read at the operand, the result written back
    // there (8 bytes; DTOF 4). The conversions round as the host's C++ casts do (SSE, the
    // current rounding mode); FTOI and DTOI saturate and give 0 for a NaN, as ops::DoubleToI64.
    void EmitConvert(const Insn& in, const Loc& a) {
        const unsigned n = 1u << in.size;
        const unsigned code = in.code;
        switch (code) {
            case kUnZEXT: Load(xr::rax, a, n); break;
            case kUnSEXT:
                Load(xr::rax, a, n, true);  // BYTE and WORD sign-extended to 32 bits
                g_.movsxd(xr::rax, xr::eax);
                break;
            case kUnITOF: case kUnITOD:
                Load(xr::rax, a, n, true);
                if (n < 8) g_.movsxd(xr::rax, xr::eax);
                g_.xorps(xr::xmm0, xr::xmm0);
                if (code == kUnITOF) {
                    g_.cvtsi2ss(xr::xmm0, xr::rax);
                    g_.movd(xr::eax, xr::xmm0);  // the FLOAT's bits, zero-extended
                } else {
                    g_.cvtsi2sd(xr::xmm0, xr::rax);
                    g_.movq(xr::rax, xr::xmm0);
                }
                break;
            case kUnUTOF: case kUnUTOD: {
                Load(xr::rax, a, n);
                const bool dbl = code == kUnUTOD;
                Label big, done;
                g_.xorps(xr::xmm0, xr::xmm0);
                g_.test(xr::rax, xr::rax);
                g_.js(big);
                dbl ? g_.cvtsi2sd(xr::xmm0, xr::rax) : g_.cvtsi2ss(xr::xmm0, xr::rax);
                g_.jmp(done);
                // At 2^63 and above: half the value, its lowest bit kept so that the rounding
                // sees it, converted, then doubled (exact).
                g_.L(big);
                g_.mov(xr::rcx, xr::rax);
                g_.shr(xr::rcx, 1);
                g_.and_(xr::eax, 1);
                g_.or_(xr::rcx, xr::rax);
                dbl ? g_.cvtsi2sd(xr::xmm0, xr::rcx) : g_.cvtsi2ss(xr::xmm0, xr::rcx);
                dbl ? g_.addsd(xr::xmm0, xr::xmm0) : g_.addss(xr::xmm0, xr::xmm0);
                g_.L(done);
                if (dbl) g_.movq(xr::rax, xr::xmm0);
                else g_.movd(xr::eax, xr::xmm0);
                break;
            }
            case kUnFTOI: case kUnDTOI: {
                LoadFloat(xr::xmm0, a, code == kUnDTOI, false);
                if (code == kUnFTOI) g_.cvtss2sd(xr::xmm0, xr::xmm0);
                Label done, notNan;
                g_.cvttsd2si(xr::rax, xr::xmm0);  // 0x8000000000000000 when out of range or NaN
                g_.mov(xr::rcx, uint64_t(1) << 63);
                g_.cmp(xr::rax, xr::rcx);
                g_.jne(done);
                g_.ucomisd(xr::xmm0, xr::xmm0);
                g_.jnp(notNan);
                g_.xor_(xr::eax, xr::eax);  // NaN
                g_.jmp(done);
                g_.L(notNan);
                g_.xorps(xr::xmm1, xr::xmm1);
                g_.ucomisd(xr::xmm0, xr::xmm1);
                g_.jbe(done);  // at or below -2^63: the lowest value, as converted
                g_.not_(xr::rax);  // at or above 2^63: the highest
                g_.L(done);
                break;
            }
            case kUnFTOD:
                LoadFloat(xr::xmm0, a, false, false);
                g_.cvtss2sd(xr::xmm0, xr::xmm0);
                g_.movq(xr::rax, xr::xmm0);
                break;
            default:  // kUnDTOF
                LoadFloat(xr::xmm0, a, true, false);
                g_.cvtsd2ss(xr::xmm0, xr::xmm0);
                g_.movd(xr::eax, xr::xmm0);
                break;
        }
        Store(a, UnaryWrites(code, n));
    }

    // Test-and-branch: the operand's value sets the flags as TST does, then the condition.
    void EmitTb(const Insn& in) {
        const unsigned n = 1u << in.size;
        Loc a;
        if (!OperandLoc(in.a, n, false, xr::edx, in.pc, a)) return;
        FlagsFromLoc(a, n);
        BranchIf(in.cond, Target(in.target), BackStop(in));
    }

    // ---- The direct emitter ------------------------------------------------------------------
    // Most small loops are register and immediate arithmetic on cached registers and branches,
    // some with the function's RET after them. For a region made only of those (where its code can run) the x86 code is encoded here byte
    // by byte, without the assembler's label tables and operand objects, which cost most of the
    // compile of a small region: the same homes, instructions, exits and safe-point jumps as
    // Generate makes, in the same places. Anything else is Generate's.
    struct Direct {
        // A stub that leaves for `pc`, as a jump or for the interpreter to execute it.
        struct Stub {
            uint32_t pc = 0;
            bool jump = false;
            size_t at = 0;
        };
        // A 32-bit displacement at `field` to an instruction's code (`insn`) or to a stub.
        struct Fixup {
            size_t field = 0;
            bool toStub = false;
            size_t index = 0;
        };
        uint8_t* out = nullptr;
        size_t n = 0;
        std::vector<Stub> stubs;
        std::vector<Fixup> fixups;
        std::vector<size_t> insnAt;                         // each instruction's code offset
        std::vector<std::pair<size_t, size_t>> safeJumps;   // displacement's offset -> its stop's stub
        std::vector<size_t> toLeave;                        // displacements to the homes' store and ret
        static size_t MaxBytes(size_t insns) { return insns * 160 + 512; }
    };
    Direct direct_;
    enum class DirectForm : uint8_t { kNone, kSkip, kTwo, kLeave, kBranch, kJmp, kRet };
    std::vector<DirectForm> directForms_;

    // A two-operand instruction on a cached register at A, DWORD or QWORD, with a cached
    // register or a constant at B, that FastTwo makes.
    bool DirectTwo(const Insn& in) const {
        const unsigned n = 1u << in.size;
        const unsigned code = in.code;
        if ((n != 4 && n != 8) || in.a.place != Place::kReg || !homes_[in.a.reg].cached) return false;
        bool imm = false;
        if (in.b.place == Place::kReg) {
            if (!homes_[in.b.reg].cached) return false;
        } else if (in.b.place == Place::kQ4 || in.b.place == Place::kImm) {
            if (n == 8 && int64_t(in.immValue) != int64_t(int32_t(uint32_t(in.immValue)))) return false;
            imm = true;
        } else {
            return false;
        }
        switch (code) {
            case kOpLSL: case kOpLSR: case kOpASR: return imm;
            case kOpMOV: case kOpADD: case kOpSUB: case kOpAND: case kOpOR: case kOpXOR: case kOpMUL:
            case kOpCMP: case kOpBIT:
                return true;
            default: return false;
        }
    }
    // A two-operand instruction whose fixed address reaches outside the block above the fields
    // (the Flags field, say): EmitTwo leaves for the interpreter there before anything else.
    bool DirectLeaves(const Insn& in) const {
        if (in.code == kOpLEA) return false;
        const bool writesA = WritesA(in.code);
        const unsigned n = 1u << in.size;
        if (in.b.place == Place::kAbs) return !StaticOk(in.b.disp, ReadBytesB(in), false);
        if (IsMemory(in.b.place)) return false;
        if (in.a.place != Place::kAbs) return false;
        const unsigned abytes = std::max(ReadsA(in.code) ? n : 0u, writesA ? WriteBytesA(in) : 0u);
        return !StaticOk(in.a.disp, abytes, writesA);
    }
    // Whether every instruction that can run has a direct form. An instruction can run when it
    // is the first, a jump lands on it (MarkTargets), or the one before it can run and goes on
    // to it; code after an unconditional exit or jump that nothing lands on is never run.
    bool DirectFits() {
        directForms_.assign(r_.insns.size(), DirectForm::kNone);
        // EmitRet compares the return address with every call site's next instruction.
        const bool calls = std::any_of(r_.insns.begin(), r_.insns.end(),
                                       [](const Insn& in) { return in.op == Op::kJsr || in.op == Op::kJsrr; });
        bool live = true;
        for (size_t i = 0; i < r_.insns.size(); ++i) {
            const Insn& in = r_.insns[i];
            live = live || targeted_[i];
            if (!live) {
                directForms_[i] = DirectForm::kSkip;
                continue;
            }
            DirectForm f = DirectForm::kNone;
            switch (in.op) {
                case Op::kNop: f = DirectForm::kSkip; break;
                case Op::kTwo: f = DirectTwo(in) ? DirectForm::kTwo : DirectLeaves(in) ? DirectForm::kLeave : DirectForm::kNone; break;
                case Op::kBranch: f = DirectForm::kBranch; break;
                case Op::kJmp: f = DirectForm::kJmp; break;
                case Op::kRet: f = in.nregs == 0 && !calls ? DirectForm::kRet : DirectForm::kNone; break;
                default: break;
            }
            if (f == DirectForm::kNone) return false;
            directForms_[i] = f;
            live = f != DirectForm::kLeave && f != DirectForm::kJmp && f != DirectForm::kRet;
        }
        return true;
    }

    // Bytes.
    void Put1(uint8_t b) { direct_.out[direct_.n++] = b; }
    void Put4(uint32_t v) {
        std::memcpy(direct_.out + direct_.n, &v, 4);
        direct_.n += 4;
    }
    // A REX prefix when one is needed: W for 64 bits, R and B the high bits of the ModRM
    // register and r/m register numbers.
    void PutRex(bool w, unsigned reg, unsigned rm) {
        const uint8_t rex = uint8_t(0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | (rm >> 3));
        if (rex != 0x40) Put1(rex);
    }
    // op r/m, reg with both registers (ModRM mode 3).
    void PutRegReg(uint8_t op, bool w, unsigned reg, unsigned rm) {
        PutRex(w, reg, rm);
        Put1(op);
        Put1(uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7)));
    }
    // op reg, [rdi + disp32] (or op [rdi + disp32], reg).
    void PutRegMem(uint8_t op, bool w, unsigned reg, uint32_t disp) {
        PutRex(w, reg, 0);
        Put1(op);
        Put1(uint8_t(0x80 | (reg & 7) << 3 | 7));
        Put4(disp);
    }
    // An arithmetic operation with a 32-bit constant (81 /ext; sign-extended at 64 bits).
    void PutAluImm(unsigned ext, bool w, unsigned rm, uint32_t imm) {
        PutRex(w, 0, rm);
        Put1(0x81);
        Put1(uint8_t(0xC0 | ext << 3 | (rm & 7)));
        Put4(imm);
    }
    // r11 = the low 4 (movsxd) or 8 bytes of host register r.
    void PutFlagsFrom(unsigned r, bool w) {
        if (w) PutRegReg(0x89, true, r, 11);
        else {
            PutRex(true, 11, r);
            Put1(0x63);
            Put1(uint8_t(0xC0 | 3 << 3 | (r & 7)));
        }
    }
    // A jump with a 32-bit displacement (the opcode bytes given) to an instruction or a stub,
    // filled in at the end; a safe point when `stop` names a stub (BeforeSafeJump's rule).
    void PutJump(std::initializer_list<uint8_t> opcode, bool toStub, size_t index, const size_t* stop = nullptr) {
        if (stop) {
            const unsigned at = unsigned(direct_.n + opcode.size()) & 63;
            if (at > 60)
                for (unsigned k = at; k < 64; ++k) Put1(0x90);
        }
        for (uint8_t b : opcode) Put1(b);
        direct_.fixups.push_back({direct_.n, toStub, index});
        if (stop) direct_.safeJumps.emplace_back(direct_.n, *stop);
        Put4(0);
    }
    size_t DirectStub(uint32_t pc, bool jump) {
        for (size_t k = 0; k < direct_.stubs.size(); ++k)
            if (direct_.stubs[k].pc == pc && direct_.stubs[k].jump == jump) return k;
        direct_.stubs.push_back({pc, jump, 0});
        return direct_.stubs.size() - 1;
    }
    size_t InsnIndex(uint32_t pc) const {
        return size_t(std::lower_bound(r_.insns.begin(), r_.insns.end(), pc, [](const Insn& i, uint32_t a) { return i.pc < a; }) -
                      r_.insns.begin());
    }
    // A jump to `pc` as Target resolves it: its instruction, the interpreter's stub, or a jump's.
    void PutJumpTo(std::initializer_list<uint8_t> opcode, uint32_t pc, const size_t* stop = nullptr) {
        if (Inside(pc)) PutJump(opcode, false, InsnIndex(pc), stop);
        else if (std::binary_search(r_.toInterpreter.begin(), r_.toInterpreter.end(), pc)) PutJump(opcode, true, DirectStub(pc, false), stop);
        else PutJump(opcode, true, DirectStub(pc, true), stop);
    }
    void PutHomes(bool store) {
        for (unsigned k = 0; k < 16; ++k) {
            const Home& h = homes_[k];
            if (h.cached) PutRegMem(store ? 0x89 : 0x8B, h.wide, unsigned(h.host.getIdx()), Slot(k));
        }
    }
    void EmitDirect() {
        direct_.insnAt.assign(r_.insns.size(), 0);
        PutHomes(false);
        for (size_t i = 0; i < r_.insns.size(); ++i) {
            const Insn& in = r_.insns[i];
            direct_.insnAt[i] = direct_.n;
            switch (directForms_[i]) {
                case DirectForm::kTwo: EmitDirectTwo(in); break;
                case DirectForm::kLeave: PutJump({0xE9}, true, DirectStub(in.pc, false)); break;
                case DirectForm::kBranch: EmitDirectBranch(in); break;
                case DirectForm::kRet: EmitDirectRet(in); break;
                case DirectForm::kJmp:
                    if (BackInside(in)) {
                        const size_t stop = DirectStub(in.target, true);
                        PutJump({0xE9}, false, InsnIndex(in.target), &stop);
                    } else {
                        PutJumpTo({0xE9}, in.target);
                    }
                    break;
                default: break;
            }
        }
        if (r_.capped) PutJump({0xE9}, true, DirectStub(r_.end, true));
        else PutJump({0xE9}, true, DirectStub(r_.end, false));
        // The exits: eax = the guest address, edx = 1 for a jump, then the homes to their slots.
        for (Direct::Stub& st : direct_.stubs) {
            st.at = direct_.n;
            Put1(0xB8);
            Put4(st.pc);
            Put1(0xBA);
            Put4(st.jump ? 1 : 0);
            PutLeave();
        }
        const size_t leave = direct_.n;
        PutHomes(true);
        Put1(0xC3);
        for (size_t field : direct_.toLeave) {
            const int32_t d = int32_t(int64_t(leave) - int64_t(field + 4));
            std::memcpy(direct_.out + field, &d, 4);
        }
        for (const Direct::Fixup& f : direct_.fixups) {
            const size_t to = f.toStub ? direct_.stubs[f.index].at : direct_.insnAt[f.index];
            const int32_t d = int32_t(int64_t(to) - int64_t(f.field + 4));
            std::memcpy(direct_.out + f.field, &d, 4);
        }
    }
    // jmp to the homes' store and ret, filled in at the end.
    void PutLeave() {
        Put1(0xE9);
        direct_.toLeave.push_back(direct_.n);
        Put4(0);
    }
    // EmitRet's code for RET 0 in a region without call sites: the return leaves for its address
    // as a jump.
    void EmitDirectRet(const Insn& in) {
        const size_t exit = DirectStub(in.pc, false);
        // Check's test of SP (no bytes) and of FP (the frame's 12) against the block above the
        // fields: lea eax, [r14 or r15 - kFieldsEnd]; cmp eax, imm32; ja.
        for (const auto& [rm, bytes] : {std::pair{6u, 0u}, std::pair{7u, 12u}}) {
            for (uint8_t b : {uint8_t(0x41), uint8_t(0x8D), uint8_t(0x80 | rm)}) Put1(b);
            Put4(uint32_t(-int32_t(kFieldsEnd)));
            PutAluImm(7, false, 0, size_ - kFieldsEnd - bytes);
            PutJump({0x0F, 0x87}, true, exit);
        }
        // A heap block locked: mov rax, [rsp + kStateAt]; mov rax, [rax + lockedHead];
        // cmp dword [rax], -1; jne.
        for (uint8_t b : {0x48, 0x8B, 0x84, 0x24}) Put1(b);
        Put4(uint32_t(kStateAt));
        for (uint8_t b : {0x48, 0x8B, 0x80}) Put1(b);
        Put4(uint32_t(offsetof(JitState, lockedHead)));
        for (uint8_t b : {0x83, 0x38, 0xFF}) Put1(b);
        PutJump({0x0F, 0x85}, true, exit);
        // ecx = the return address (mov ecx, [rdi + r15 + 4]): 0 ends the run, and one past the
        // block is the interpreter's.
        for (uint8_t b : {0x42, 0x8B, 0x4C, 0x3F, 0x04}) Put1(b);
        for (uint8_t b : {0x85, 0xC9}) Put1(b);  // test ecx, ecx
        PutJump({0x0F, 0x84}, true, exit);
        PutAluImm(7, false, 1, size_ - 4);
        PutJump({0x0F, 0x87}, true, exit);
        // edx = the argument bytes, eax = the caller's FP; SP = FP + 12 + edx, FP = eax.
        for (uint8_t b : {0x42, 0x8B, 0x54, 0x3F, 0x08}) Put1(b);  // mov edx, [rdi + r15 + 8]
        for (uint8_t b : {0x42, 0x8B, 0x04, 0x3F}) Put1(b);        // mov eax, [rdi + r15]
        for (uint8_t b : {0x45, 0x8D, 0x74, 0x17, 0x0C}) Put1(b);  // lea r14d, [r15 + rdx + 12]
        PutRegReg(0x89, false, 0, 15);                             // mov r15d, eax
        // Out as a jump to ecx: mov eax, ecx; mov edx, 1.
        PutRegReg(0x89, false, 1, 0);
        Put1(0xBA);
        Put4(1);
        PutLeave();
    }
    void EmitDirectBranch(const Insn& in) {
        size_t stop = 0;
        const bool back = BackInside(in);
        if (back) stop = DirectStub(in.target, true);
        uint8_t cc = 0;
        if (in.cond == kEVEN || in.cond == kODD) {
            for (uint8_t b : {0x41, 0xF6, 0xC3, 0x01}) Put1(b);  // test r11b, 1
            cc = in.cond == kEVEN ? 0x84 : 0x85;
        } else {
            for (uint8_t b : {0x4D, 0x85, 0xDB}) Put1(b);  // test r11, r11
            switch (in.cond) {
                case kEQ: cc = 0x84; break;
                case kNE: cc = 0x85; break;
                case kPL: cc = 0x89; break;
                case kGT: cc = 0x8F; break;
                case kLE: cc = 0x8E; break;
                default: cc = 0x88; break;  // kMI
            }
        }
        PutJumpTo({0x0F, cc}, in.target, back ? &stop : nullptr);
    }
    // FastTwo's code for the same instruction.
    void EmitDirectTwo(const Insn& in) {
        const bool w = in.size == 3;
        const unsigned code = in.code;
        const unsigned a = unsigned(homes_[in.a.reg].host.getIdx());
        const bool imm = in.b.place != Place::kReg;
        const unsigned b = imm ? 0 : unsigned(homes_[in.b.reg].host.getIdx());
        const uint32_t v = uint32_t(in.immValue);
        // WriteImmScratch: what the instruction leaves in ImmScratch.
        for (unsigned k = 0; k < in.immBytes; k += 4) {
            Put1(0xC7);
            Put1(0x87);  // mov dword [rdi + disp32], imm32
            Put4(cb::kImmScratch + k);
            Put4(uint32_t(in.immValue >> (8 * k)));
        }
        switch (code) {
            case kOpLSL: case kOpLSR: case kOpASR:
                PutRex(w, 0, a);
                Put1(0xC1);
                Put1(uint8_t(0xC0 | (code == kOpLSL ? 4 : code == kOpLSR ? 5 : 7) << 3 | (a & 7)));
                Put1(uint8_t(v & (w ? 63 : 31)));
                PutFlagsFrom(a, w);
                return;
            case kOpMOV:
                if (!imm) PutRegReg(0x89, w, b, a);
                else if (w) {
                    PutRex(true, 0, a);
                    Put1(0xC7);
                    Put1(uint8_t(0xC0 | (a & 7)));
                    Put4(v);
                } else {
                    PutRex(false, 0, a);
                    Put1(uint8_t(0xB8 | (a & 7)));
                    Put4(v);
                }
                return;
            case kOpCMP: case kOpBIT:
                PutRegReg(0x89, w, a, 0);  // rax = A
                if (imm) PutAluImm(code == kOpCMP ? 5 : 4, w, 0, v);
                else PutRegReg(code == kOpCMP ? 0x29 : 0x21, w, b, 0);
                PutFlagsFrom(0, w);
                return;
            case kOpMUL:
                if (imm) {
                    PutRex(w, a, a);
                    Put1(0x69);
                    Put1(uint8_t(0xC0 | (a & 7) << 3 | (a & 7)));
                    Put4(v);
                } else {
                    PutRex(w, a, b);
                    Put1(0x0F);
                    Put1(0xAF);
                    Put1(uint8_t(0xC0 | (a & 7) << 3 | (b & 7)));
                }
                break;
            default: {  // ADD, SUB, AND, OR, XOR
                unsigned ext = 0;
                uint8_t op = 0;
                switch (code) {
                    case kOpADD: ext = 0, op = 0x01; break;
                    case kOpSUB: ext = 5, op = 0x29; break;
                    case kOpAND: ext = 4, op = 0x21; break;
                    case kOpOR: ext = 1, op = 0x09; break;
                    default: ext = 6, op = 0x31; break;  // XOR
                }
                if (imm) PutAluImm(ext, w, a, v);
                else PutRegReg(op, w, b, a);
                break;
            }
        }
        if (kTwoOpInfo[code].setsFlags) PutFlagsFrom(a, w);
    }
};

}  // namespace

std::unique_ptr<CodeArena> NewCodeArena() { return std::make_unique<ArenaX64>(); }

std::unique_ptr<Compiled> CompileRegion(const Region& region, uint32_t size, uint64_t* steps, CodeArena& codeArena) {
    if (region.insns.empty()) return nullptr;
    ArenaX64& arena = static_cast<ArenaX64&>(codeArena);
    // Room for the longest sequences an instruction can give, the exits and the frame (the
    // direct emitter's bound is lower).
    if (size_t(region.insns.size()) * 256 + 1024 > ArenaX64::kScratch) return nullptr;
    const Compiled::Frame frame = arena.Frame();  // before the generator is reset for the region
    if (!frame) return nullptr;
    Xbyak::CodeGenerator* const gen = arena.Generator(false);
    if (!gen) return nullptr;
    size_t made = 0;
    uint8_t* at = nullptr;
    uint8_t* run = nullptr;
    bool direct = false;
    try {
        Generator generator(*gen, region, size, steps);
        direct = generator.GenerateDirect(arena.Scratch(), made);
        if (!direct) {
            gen->reset();
            generator.Generate();
            // Every label a jump uses is placed (MarkTargets); code with a jump to nowhere is
            // never made.
            assert(!gen->hasUndefinedLabel());
            if (gen->hasUndefinedLabel()) return nullptr;
            made = gen->getSize();
        }
        if (!arena.Place(made, at, run)) return nullptr;
        arena.Used(made, generator.SafeJumps(at));
        if (!arena.Seal(at, made)) return nullptr;
    } catch (const Xbyak::Error&) {
        return nullptr;  // longer than the scratch: it stays interpreted
    }
    auto code = std::make_unique<Compiled>();
    code->frame = frame;
    code->code = run;
    code->direct = direct;
    return code;
}

}  // namespace velm::jit

#endif
