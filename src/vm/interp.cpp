// RunMachine: the fetch, decode and execute loop of the machine. The decoding tables come from
// vm/isa.h (the one description of the encoding); operation bodies from vm/ops.h, stamped out
// per operand size here. Hot state (PC, SP, FP, Flags, memory base and size) lives in locals.
// The ControlBlock must look as if they were written back after every instruction; they are
// written (WRITE_BACK) exactly where that can be observed: before a system call, a report or
// DLOG, at the end of a run, and before any access that reaches the PC..Flags fields (bytes
// 136..192), including fetching code there. Every guest access is checked against the block: an
// access that would leave MachineMemory ends the run with a fatal report.
//
// Two-operand and unary operations come in up to three variants stamped from one body: an exact
// one (ACCESS per access, operands re-derived from the operand table), a fast one whose operand
// pointers the form handler has checked (registers and ImmScratch need no check; a memory operand
// one compare that also keeps it clear of the state fields), and for the most used forms one
// specialised by form, operation and size. A failed compare always falls back to the exact one.
//
// Dispatch: the first on the low 16 bits of the word, through a table of labels built on the
// first run from isa::KindOfLow10 (the low 10 bits) plus the specialised handlers; computed goto
// where the compiler has it, else a switch on the low 10 bits (VELM_VM_SWITCH forces it). The
// second, for the generic form handlers, is a switch on size and opcode (bits 9-15, two-operand)
// or bits 8-14 (unary).
#include "vm/interp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "files/file_layer.h"
#include "host/host.h"
#include "sys/command_table.h"
#include "sys/dispatch.h"
#include "vm/heap.h"
#include "vm/isa.h"
#include "vm/jit.h"
#include "vm/ops.h"

#if defined(__GNUC__) && !defined(VELM_VM_SWITCH)
#define VELM_VM_COMPUTED_GOTO 1
#else
#define VELM_VM_COMPUTED_GOTO 0
#endif

#define VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VM_ALWAYS_INLINE __attribute__((always_inline)) inline
// Keeps a copy of a value in a register for the rest of a handler, where the compiler would
// otherwise load it again from the stack slot of the variable it copies.
#define VM_IN_REGISTER(x) asm("" : "+r"(x))

namespace velm {
namespace {

using namespace isa;
using ops::Ld;
using ops::St;

// First-level handlers (ORDER L1): two-operand forms by EMOD, test-and-branch by form and size,
// unary forms, and the instructions of the EMOD 12 and 20 classes.
#define VELM_L1_HANDLERS(X)                                                                     \
    X(F1) X(F2) X(F3) X(F5) X(F6) X(F7) X(F9) X(F10) X(F11) X(F13) X(F14) X(F15) X(F17) X(F18) \
    X(F19) X(F21) X(F22) X(F23) X(F25) X(F26) X(F27) X(F28) X(F29) X(F30)                      \
    X(TB0_0) X(TB0_1) X(TB0_2) X(TB0_3) X(TB1_0) X(TB1_1) X(TB1_2) X(TB1_3)                     \
    X(TB2_0) X(TB2_1) X(TB2_2) X(TB2_3) X(TB3_0) X(TB3_1) X(TB3_2) X(TB3_3)                     \
    X(U108) X(U172) X(U212) X(U236)                                                             \
    X(Illegal) X(Nop) X(Jmpt) X(Jmp) X(Dlog) X(B0) X(B1) X(B2) X(B3) X(B4) X(B5) X(B6) X(B7) X(Jsr) X(PushW) X(WaitPaint) X(PushWS)   \
    X(Sys) X(Enter) X(Halt) X(Ret) X(PushD) X(PushDS) X(Yield) X(Jsrr) X(PushQ) X(Resume) X(PushQS)

enum L1Handler : uint8_t {
#define VELM_X(n) kH_##n,
    VELM_L1_HANDLERS(VELM_X)
#undef VELM_X
    kL1HandlerCount
};

constexpr uint8_t L1HandlerOf(unsigned low10) {
    switch (KindOfLow10(low10)) {
        case Kind::TwoOp: {
            constexpr uint8_t byEmod[32] = {0,        kH_F1,  kH_F2,  kH_F3,  0,      kH_F5,  kH_F6,  kH_F7,
                                            0,        kH_F9,  kH_F10, kH_F11, 0,      kH_F13, kH_F14, kH_F15,
                                            0,        kH_F17, kH_F18, kH_F19, 0,      kH_F21, kH_F22, kH_F23,
                                            0,        kH_F25, kH_F26, kH_F27, kH_F28, kH_F29, kH_F30, 0};
            return byEmod[low10 & 31];
        }
        case Kind::TestBranch: return uint8_t(kH_TB0_0 + TbFormOf(low10) * 4 + TbSize(low10));
        case Kind::Unary:
            switch (UnaryFormOf(low10)) {
                case kUnAbsIdx: return kH_U108;
                case kUnFpD16: return kH_U172;
                case kUnReg: return kH_U212;
                default: return kH_U236;
            }
        case Kind::Illegal: return kH_Illegal;
        case Kind::Nop: return kH_Nop;
        case Kind::Jmpt: return kH_Jmpt;
        case Kind::Jmp: return kH_Jmp;
        case Kind::Dlog: return kH_Dlog;
        case Kind::Branch: return uint8_t(kH_B0 + CondOf(low10));  // one handler per condition
        case Kind::Jsr: return kH_Jsr;
        case Kind::PushW: return kH_PushW;
        case Kind::WaitPaint: return kH_WaitPaint;
        case Kind::PushWS: return kH_PushWS;
        case Kind::Sys: return kH_Sys;
        case Kind::Enter: return kH_Enter;
        case Kind::Halt: return kH_Halt;
        case Kind::Ret: return kH_Ret;
        case Kind::PushD: return kH_PushD;
        case Kind::PushDS: return kH_PushDS;
        case Kind::Yield: return kH_Yield;
        case Kind::Jsrr: return kH_Jsrr;
        case Kind::PushQ: return kH_PushQ;
        case Kind::Resume: return kH_Resume;
        case Kind::PushQS: return kH_PushQS;
    }
    return kH_Illegal;
}
struct L1Table {
    uint8_t id[1024];
};
constexpr L1Table MakeL1Table() {
    L1Table t{};
    for (unsigned i = 0; i < 1024; ++i) t.id[i] = L1HandlerOf(i);
    return t;
}
constexpr L1Table kL1 = MakeL1Table();
constexpr unsigned kDispatchEntries = 65536;
// ENTER and RET: the low 10 bits, and the register counts with a handler of their own each.
constexpr unsigned kLow10Enter = 340, kLow10Ret = 596;
static_assert(KindOfLow10(kLow10Enter) == Kind::Enter && KindOfLow10(kLow10Ret) == Kind::Ret);
#define VELM_FRAME_COUNTS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
#define VELM_ENTER_LABEL(k) &&L_Enter_##k,
#define VELM_RET_LABEL(k) &&L_Ret_##k,
// Two-operand forms with handlers specialised by operation and size (ORDER: any).
#define VELM_SPECIALISED_FORMS(X) X(2) X(17) X(18) X(19) X(22) X(25) X(26) X(28) X(30)
#define VELM_SPECIALISED_UNARY_FORMS(X) X(172) X(212)
static_assert(kL1.id[28] == kH_F28 && kL1.id[8 | (3 << 5)] == kH_TB1_3 && kL1.id[972] == kH_Jmpt);

// Condition results for every (condition, flags) pair: bit cond * 8 + flags.
constexpr uint64_t MakeCondBits() {
    uint64_t bits = 0;
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned f = 0; f < 8; ++f)
            if (CondHolds(c, f)) bits |= uint64_t(1) << (c * 8 + f);
    return bits;
}
constexpr uint64_t kCondBits = MakeCondBits();
inline bool Taken(unsigned cond, uint32_t flags) { return (kCondBits >> (cond * 8 + flags)) & 1; }

// Report texts, each with the offending instruction's address.
void Report(Host& host, const char* format, uint32_t pc) {
    char text[1024];
    std::snprintf(text, sizeof text, format, pc);
    ShowAlert(host, text);
}
constexpr const char* kIllegalOpcode = "Illegal opcode at 0x%8.8X\nTerminating program. So terribly sorry.";
constexpr const char* kStackOverflow = "Stack overflow at 0x%8.8X. Terminating. So sorry.";
constexpr const char* kIllegalEmod = "Illegal EMOD at 0x%8.8X";
constexpr const char* kFloatSize = "BYTE/WORD size illegal for FLOAT/DOUBLE at 0x%8.8X";
// An access outside MachineMemory: the machine's own words for an escaping program.
constexpr const char* kBadAccess = "Memory access outside the machine at 0x%8.8X\nTerminating program. So terribly sorry.";

// Operand addresses of a two-operand word by its form (the exact path; the extension words have
// been checked by the form handler).
inline void TwoOpAddresses(const uint8_t* mem, uint32_t pc, uint32_t w, uint32_t fp, VmAddr& a, VmAddr& b) {
    const TwoOpForm& form = kTwoOpForms[Emod(w)];
    uint32_t ext = pc + 4;
    auto place = [&](const Operand& o) -> VmAddr {
        VmAddr addr = cb::kImmScratch;  // q4 and imm
        switch (o.place) {
            case Place::kReg: addr = cb::Reg(FieldReg(w, o.field)); break;
            case Place::kAbs: addr = Ld<uint32_t>(mem + ext); ext += 4; break;
            case Place::kAbsIdx:
                addr = Ld<uint32_t>(mem + ext) + Ld<uint32_t>(mem + cb::Reg(FieldReg(w, o.field)));
                ext += 4;
                break;
            case Place::kFpD16: addr = fp + uint32_t(FieldD16(w)); break;
            case Place::kFpExt: addr = fp + Ld<uint32_t>(mem + ext); ext += 4; break;
            default: break;
        }
        return addr;
    };
    a = place(form.a);
    b = place(form.b);
}
inline VmAddr UnaryAddress(const uint8_t* mem, uint32_t pc, uint32_t w, uint32_t fp) {
    switch (UnaryFormOf(w)) {
        case kUnAbsIdx: return Ld<uint32_t>(mem + pc + 4) + Ld<uint32_t>(mem + cb::Reg(FieldRB(w)));
        case kUnFpD16: return fp + uint32_t(FieldD16(w));
        case kUnReg: return cb::Reg(0) + 8u * (w >> 16);
        default: return Ld<uint32_t>(mem + pc + 4);
    }
}

// ENTER and RET: n (< 16) register slots of 8 bytes, read completely before they are written
// (the ranges may overlap when the stack lies in the ControlBlock). A copy of known length per
// count, so that the few bytes move as a few vector moves; inlined, so that the call does not
// clobber the handler's registers.
template <unsigned K> inline void CopySlotsOf(uint8_t* dst, const uint8_t* src) {
    if constexpr (K > 0) {
        uint8_t slots[8 * K];
        std::memcpy(slots, src, sizeof slots);
        std::memcpy(dst, slots, sizeof slots);
    }
}
VM_ALWAYS_INLINE void CopySlots(uint8_t* dst, const uint8_t* src, unsigned n) {
    switch (n & 15) {
#define VELM_SLOTS(k) \
    case k: CopySlotsOf<k>(dst, src); break;
        VELM_SLOTS(1) VELM_SLOTS(2) VELM_SLOTS(3) VELM_SLOTS(4) VELM_SLOTS(5) VELM_SLOTS(6) VELM_SLOTS(7)
        VELM_SLOTS(8) VELM_SLOTS(9) VELM_SLOTS(10) VELM_SLOTS(11) VELM_SLOTS(12) VELM_SLOTS(13)
        VELM_SLOTS(14) VELM_SLOTS(15)
#undef VELM_SLOTS
        default: break;
    }
}

// DLOG: the zero-terminated string at R15 to debug.log. False when the string leaves the block.
bool DebugLog(Host& host) {
    const VmAddr s = uint32_t(Reg(host.vm, 15));
    const int64_t len = GuestStrLen(host.vm, s);
    if (len < 0) return false;
    AppendDebugLog(host.files, std::string(reinterpret_cast<const char*>(host.vm.base + s), size_t(len)));
    return true;
}

// Two-operand operations that read or write exactly N bytes at A and at most N at B
// (ORDER: name, stamp, bytes read at B, body on pa and pb).
#define VELM_REGULAR_TWO_OPS(X, P)                                                             \
    X(P, DIVS, SIZES, N, St<S>(pa, ops::DivS<S>(Ld<S>(pa), Ld<S>(pb)));)                       \
    X(P, MODS, SIZES, N, St<S>(pa, ops::ModS<S>(Ld<S>(pa), Ld<S>(pb)));)                       \
    X(P, ASR, SIZES, 1, { const U r = ops::Asr<U>(Ld<U>(pa), pb[0]); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, DIVU, SIZES, N, St<U>(pa, ops::DivU<U>(Ld<U>(pa), Ld<U>(pb)));)                       \
    X(P, MODU, SIZES, N, St<U>(pa, ops::ModU<U>(Ld<U>(pa), Ld<U>(pb)));)                       \
    X(P, LSR, SIZES, 1, { const U r = ops::Lsr<U>(Ld<U>(pa), pb[0]); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, ADD, SIZES, N, St<U>(pa, ops::Add<U>(Ld<U>(pa), Ld<U>(pb)));)                         \
    X(P, SUB, SIZES, N, { const U r = ops::Sub<U>(Ld<U>(pa), Ld<U>(pb)); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, CMP, SIZES, N, FLAGS_FROM(U, ops::Sub<U>(Ld<U>(pa), Ld<U>(pb)));)           \
    X(P, MUL, SIZES, N, St<U>(pa, ops::Mul<U>(Ld<U>(pa), Ld<U>(pb)));)                         \
    X(P, BIT, SIZES, N, FLAGS_FROM(U, U(Ld<U>(pa) & Ld<U>(pb)));)                    \
    X(P, LSL, SIZES, 1, { const U r = ops::Lsl<U>(Ld<U>(pa), pb[0]); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, AND, SIZES, N, { const U r = U(Ld<U>(pa) & Ld<U>(pb)); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, OR, SIZES, N, St<U>(pa, U(Ld<U>(pa) | Ld<U>(pb)));)                                   \
    X(P, XOR, SIZES, N, { const U r = U(Ld<U>(pa) ^ Ld<U>(pb)); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, MOV, SIZES, N, St<U>(pa, Ld<U>(pb));)                                                 \
    X(P, FADD, FLOAT, N, St<F>(pa, F(Ld<F>(pa) + Ld<F>(pb)));)                                 \
    X(P, FSUB, FLOAT, N, { const F d = F(Ld<F>(pa) - Ld<F>(pb)); St<F>(pa, d); FLAGS_FLOAT(d); }) \
    X(P, FMUL, FLOAT, N, St<F>(pa, F(Ld<F>(pa) * Ld<F>(pb)));)                                 \
    X(P, FDIV, FLOAT, N, St<F>(pa, F(Ld<F>(pa) / Ld<F>(pb)));)                                 \
    X(P, FCMP, FLOAT, N, FLAGS_FLOAT(F(Ld<F>(pa) - Ld<F>(pb)));)

// Unary operations that read or write exactly N bytes at A (ORDER: name, stamp, body on pa).
#define VELM_REGULAR_UNARY_OPS(X, P)                                                          \
    X(P, FNEG, FLOAT, St<U>(pa, U(Ld<U>(pa) ^ ops::kSignBit<U>));)                            \
    X(P, NEG, SIZES, St<U>(pa, ops::Sub<U>(0, Ld<U>(pa)));)                                   \
    X(P, NOT, SIZES, { const U r = U(~Ld<U>(pa)); St<U>(pa, r); FLAGS_FROM(U, r); }) \
    X(P, TST, SIZES, FLAGS_FROM(U, Ld<U>(pa));)                                     \
    /* PUSH: a BYTE goes as a 2-byte item, zero-extended */                                \
    X(P, PUSH, SIZES, {                                                                       \
        constexpr uint32_t M = N < 2 ? 2 : N;                                              \
        const uint32_t ns = sp - M;                                                        \
        STACK_ACCESS(ps, ns, M);                                                           \
        if constexpr (N == 1) St<uint16_t>(ps, pa[0]);                                     \
        else St<U>(ps, Ld<U>(pa));                                                         \
        sp = ns;                                                                           \
    })                                                                                     \
    /* POP: a BYTE reads the byte at SP and raises SP by 2 */                              \
    X(P, POP, SIZES, {                                                                        \
        ACCESS(ps, sp, N);                                                                 \
        const U v = Ld<U>(ps);                                                             \
        sp += N < 2 ? 2 : N;                                                               \
        St<U>(pa, v);                                                                      \
    })

// A system call made by compiled code (JitState::sys). A command that may run in place does,
// with the ControlBlock's PC, SP, FP and Flags and PCpreJSR as the interpreter leaves them for
// a SYS; any other, or any while a tool observes the calls, is declined before anything changes.
uint32_t CompiledSys(JitState& st, uint32_t pc) {
    Host& host = *st.host;
    Machine& vm = host.vm;
    uint32_t word = 0;
    if (host.callObserver || !ReadGuestU32(vm, VmAddr(Reg(vm, 15)), word) || !SysCommandRunsInPlace(word))
        return kJitSysDeclined;
    uint8_t* const mem = vm.base;
    St<uint32_t>(mem + cb::kPC, pc);
    St<uint32_t>(mem + cb::kSP, st.sp);
    St<uint32_t>(mem + cb::kFP, st.fp);
    mem[cb::kFlags] = uint8_t(ops::FlagsOfValue(st.fv));
    vm.pcPreJsr = st.pcPreJsr;
    SysDispatch(host);
    st.pcPreJsr = vm.pcPreJsr;
    // The interpreter's safe point after a SYS, the end of the run, and the command's writes
    // that met translated code (the region itself may have been rewritten) are the visit's.
    if (host.exitRequested || vm.interrupt().load(std::memory_order_relaxed) != 0 || vm.codeWatch()->written)
        return kJitSysLeave;
    return kJitSysDone;
}

// A call made by compiled code to a target outside its code (JitState::call): the target's
// compiled code runs nested, as the visit of the call's target would run it, and the caller goes
// on after its call when that code came back to it. Otherwise the caller leaves: for the target
// as a jump when a stop is asked (the call is a safe point) or calls are nested too deep; for the
// target's first instruction, to be interpreted, when the target has no compiled code to run
// (its visit is counted); and from where the nested code left, as it left, when that was
// anywhere else, the run is to end, a stop is asked or a write met translated code (the
// caller's own may have changed). (Only a SYS ends the run, and the nested code then leaves for
// the instruction after that SYS, not for the return address: the test of the end only keeps
// that so. A stop asked from another thread meanwhile is found here so that the caller stops at
// once rather than at its next safe point. A tool that observes the calls sees every SYS, as
// compiled code declines them all then.)
uint32_t CompiledCall(JitState& st, uint32_t target, uint32_t ret) {
    Host& host = *st.host;
    Machine& vm = host.vm;
    st.exitPc = target;
    st.jumped = 1;
    if (st.depth >= kJitMaxCallDepth || vm.interrupt().load(std::memory_order_relaxed) != 0) return kJitCallLeave;
    st.depth += 1;
    bool written = false;
    const bool ran = JitVisitNested(vm, target, st, written);
    st.depth -= 1;
    if (!ran) {
        st.exitPc = target;
        st.jumped = 0;
        return kJitCallLeave;
    }
    if (st.exitPc != ret || written || host.exitRequested || vm.interrupt().load(std::memory_order_relaxed) != 0)
        return kJitCallLeave;
    return kJitCallReturned;
}

}  // namespace

void RunMachine(Host& host) {
    uint8_t* const mem = host.vm.base;
    const uint32_t size = host.vm.size;
    host.vm.stopped = false;
    if (!mem || size < cb::kSize) return;
    // Whatever wrote the block before this run, and this run's own interpreted stores, are
    // not seen by the code watch: compiled code is compared with its copy before it runs
    // after them (here, at each visit that follows interpreted instructions, and when the run
    // ends, for a run nested in a system call).
    host.vm.NoteAnyWrite();
    struct NoteAtEnd {
        Machine& vm;
        ~NoteAtEnd() { vm.NoteAnyWrite(); }
    } noteAtEnd{host.vm};
    std::atomic<uint32_t>* const irq = &host.vm.interrupt();
    const bool counting = host.vm.stepBudget != 0;

    // Working copies (written back by WRITE_BACK).
    uint32_t pc = Ld<uint32_t>(mem + cb::kPC);
    uint32_t sp = Ld<uint32_t>(mem + cb::kSP);
    uint32_t fp = Ld<uint32_t>(mem + cb::kFP);
    // Flags are kept as the last result, sign-extended (low bit, zero and negative are then one
    // test each), and turned into the Flags byte only where read. A byte no result can give
    // (3, 6, 7: loaded from the ControlBlock) is kept as it is until the first result.
    uint32_t flags = mem[cb::kFlags] & 7;
    constexpr int8_t kFlagValue[8] = {2, 1, 0, 0, -2, -1, 0, 0};  // a result for each Flags byte
    int64_t fv = kFlagValue[flags];
    bool flagsLazy = flags != 3 && flags < 6;
    uint32_t w = 0;    // the instruction word
    uint32_t npc = 0;  // the next PC
    VmAddr a = 0, b = 0;  // operand addresses A and B
    uint8_t* fa = nullptr;  // fast variants: checked host pointers of A and B
    uint8_t* fb = nullptr;
    const uint32_t lim200 = size - 200;  // addr - 200 <= lim200 - n: inside, and above the fields
    const char* fatal = nullptr;  // report of the run's fatal end
    const bool observed = host.stepObserver != nullptr;  // a tool sees every instruction

    // The exact check of one access of n <= 8 bytes (size >= 512): inside MachineMemory, and the
    // state written back first when it reaches the PC..Flags fields.
#define ACCESS_TO(p, addr, n)                                            \
    do {                                                                 \
        const uint32_t ad_ = (addr);                                     \
        if (VM_UNLIKELY(ad_ - 200u > lim200 - uint32_t(n))) {            \
            if (ad_ > size - uint32_t(n)) goto fault_access;             \
            if (ad_ < cb::kFlags + 1 && ad_ + uint32_t(n) > cb::kPC) WRITE_BACK(); \
        }                                                                \
        p = mem + ad_;                                                   \
    } while (0)
#define ACCESS(p, addr, n) \
    uint8_t* p;            \
    ACCESS_TO(p, addr, n)
    // True when [addr, addr + n) lies inside the block and above the state fields: one compare
    // in 64 bits, for any n up to 2^32 - 1 (an addr below 200 wraps to at least 2^32 - 200).
#define ABOVE_FIELDS(addr, n) (uint64_t(uint32_t((addr) - 200u)) + uint64_t(n) <= lim200)
    // The same for the 16 bytes at addr, against the bound the fetch uses (one compare with a
    // value the compiler keeps at hand): a cheap sufficient test for accesses of up to 16 bytes.
#define ABOVE_FIELDS_16(addr) (uint32_t((addr) - 200u) <= size - 216u)
    // ACCESS for the stack words of pushes and calls: the common case in that one compare.
#define STACK_ACCESS(p, addr, n)                                 \
    static_assert((n) <= 16);                                    \
    uint8_t* p = mem + uint32_t(addr);                           \
    if (VM_UNLIKELY(!ABOVE_FIELDS_16(addr))) ACCESS_TO(p, addr, n)
    // A block of any length: checked in 64 bits.
#define BLOCK(p, addr, len)                                                                  \
    uint8_t* const p = mem + uint32_t(addr);                                                 \
    if (VM_UNLIKELY(uint64_t(uint32_t(addr)) + uint64_t(len) > size)) goto fault_access;     \
    if (uint32_t(addr) < cb::kFlags + 1 && uint64_t(uint32_t(addr)) + uint64_t(len) > cb::kPC) WRITE_BACK()
#define FLAGS_FROM(U, r)                               \
    do {                                               \
        fv = int64_t(std::make_signed_t<U>(r));        \
        flagsLazy = true;                              \
    } while (0)
#define FLAGS_FLOAT(d)                                 \
    do {                                               \
        const auto d_ = (d);                           \
        fv = d_ == 0 ? 0 : d_ < 0 ? -2 : 2;            \
        flagsLazy = true;                              \
    } while (0)
#define CUR_FLAGS() (flagsLazy ? ops::FlagsOfValue(fv) : flags)
#define WRITE_BACK()                    \
    do {                                \
        St<uint32_t>(mem + cb::kPC, pc); \
        St<uint32_t>(mem + cb::kSP, sp); \
        St<uint32_t>(mem + cb::kFP, fp); \
        mem[cb::kFlags] = uint8_t(CUR_FLAGS()); \
    } while (0)
    // The instruction word and its extension words (checked by EXT before they are read).
#define EXT(words) \
    if (VM_UNLIKELY(pc > size - 4u * (words))) goto fault_access
#define X1 Ld<uint32_t>(mem + pc + 4)
#define X2 Ld<uint32_t>(mem + pc + 8)
#define X3 Ld<uint32_t>(mem + pc + 12)
#define R32(n) Ld<uint32_t>(mem + cb::Reg(n))
    // A jump: the target's first word must lie inside the block.
#define JUMP(t)                                           \
    do {                                                  \
        npc = (t);                                        \
        if (VM_UNLIKELY(npc > size - 4u)) goto fault_access; \
    } while (0)

#if VELM_VM_COMPUTED_GOTO
    static const void* const kL1Labels[kL1HandlerCount] = {
#define VELM_X(n) &&L_##n,
        VELM_L1_HANDLERS(VELM_X)
#undef VELM_X
    };
    // The first dispatch on the low 16 bits of the word, built on the first run: the handler of
    // the low 10 bits, or for the specialised two-operand forms the handler of form, operation
    // and size. Label addresses do not change, so the table lives as long as the machine.
    if (!host.vm.dispatchTable) {
        auto table = std::make_unique<const void*[]>(kDispatchEntries);
        for (unsigned i = 0; i < kDispatchEntries; ++i) table[i] = kL1Labels[kL1.id[i & 1023]];
#define SPECIAL_FILL_OP(E, NAME, STAMP, BN, ...)     \
    special[kOp##NAME * 4 + 0] = &&S##E##_##NAME##_0; \
    special[kOp##NAME * 4 + 1] = &&S##E##_##NAME##_1; \
    special[kOp##NAME * 4 + 2] = &&S##E##_##NAME##_2; \
    special[kOp##NAME * 4 + 3] = &&S##E##_##NAME##_3;
#define SPECIAL_FILL_FORM(E)                                                       \
        {                                                                       \
            const void* special[128] = {};                                         \
            VELM_REGULAR_TWO_OPS(SPECIAL_FILL_OP, E)                               \
            for (unsigned i = E; i < kDispatchEntries; i += 32)                 \
                if (special[(i >> 9) & 127]) table[i] = special[(i >> 9) & 127];      \
        }
        VELM_SPECIALISED_FORMS(SPECIAL_FILL_FORM)
#define SPECIAL_UN_FILL_OP(E, NAME, STAMP, ...)       \
    special[kUn##NAME * 4 + 0] = &&SU##E##_##NAME##_0; \
    special[kUn##NAME * 4 + 1] = &&SU##E##_##NAME##_1; \
    special[kUn##NAME * 4 + 2] = &&SU##E##_##NAME##_2; \
    special[kUn##NAME * 4 + 3] = &&SU##E##_##NAME##_3;
#define SPECIAL_UN_FILL_FORM(E)                                                    \
        {                                                                       \
            const void* special[128] = {};                                         \
            VELM_REGULAR_UNARY_OPS(SPECIAL_UN_FILL_OP, E)                          \
            for (unsigned i = E; i < kDispatchEntries; i += 256)                \
                if (special[(i >> 8) & 127]) table[i] = special[(i >> 8) & 127];      \
        }
        VELM_SPECIALISED_UNARY_FORMS(SPECIAL_UN_FILL_FORM)
        // ENTER and RET by register count (bits 10-13 of the word).
        static const void* const kEnterLabels[16] = {VELM_FRAME_COUNTS(VELM_ENTER_LABEL)};
        static const void* const kRetLabels[16] = {VELM_FRAME_COUNTS(VELM_RET_LABEL)};
        for (unsigned i = 0; i < kDispatchEntries; i += 1024) {
            table[i | kLow10Enter] = kEnterLabels[(i >> 10) & 15];
            table[i | kLow10Ret] = kRetLabels[(i >> 10) & 15];
        }
        host.vm.dispatchTable = std::move(table);
    }
    const void* const* const realDispatch = host.vm.dispatchTable.get();
    // With a step budget every instruction goes through L_Count first, which counts it and then
    // dispatches it as usual; without one the table is the handlers' own.
    if (counting && !host.vm.countTable) {
        auto table = std::make_unique<const void*[]>(kDispatchEntries);
        for (unsigned i = 0; i < kDispatchEntries; ++i) table[i] = &&L_Count;
        host.vm.countTable = std::move(table);
    }
    // With an instruction observer every entry leads to L_Observe first (selected once per run),
    // which then goes on through the step count, when there is one, to the handler.
    if (observed && !host.vm.observedTable) {
        auto table = std::make_unique<const void*[]>(kDispatchEntries);
        for (unsigned i = 0; i < kDispatchEntries; ++i) table[i] = &&L_Observe;
        host.vm.observedTable = std::move(table);
    }
    const void* const* const countedDispatch = counting ? host.vm.countTable.get() : realDispatch;
    const void* const* const dispatch = observed ? host.vm.observedTable.get() : countedDispatch;
#define DISPATCH_L1() goto* dispatch[w & (kDispatchEntries - 1)]
#else
#define DISPATCH_L1() goto dispatch_l1
#endif
    // The second dispatch is a switch (a jump table) in every build: its targets are then known
    // to the compiler, which keeps the operand pointers in registers across it.
#define VELM_CASE_T2F(code, name, fl, sf, ill) \
    case code * 4 + 0: goto T2F_##name##_0; \
    case code * 4 + 1: goto T2F_##name##_1; \
    case code * 4 + 2: goto T2F_##name##_2; \
    case code * 4 + 3: goto T2F_##name##_3;
#define DISPATCH_TWO_FAST()                 \
    switch (TwoOpDispatch7(w)) {            \
        VELM_ISA_TWO_OPS(VELM_CASE_T2F)     \
        default: __builtin_unreachable();   \
    }
#define DISPATCH_TWO() goto two_exact
#define VELM_CASE_UF(code, name, fl, sf, ill) \
    case code * 4 + 0: goto UF_##name##_0; \
    case code * 4 + 1: goto UF_##name##_1; \
    case code * 4 + 2: goto UF_##name##_2; \
    case code * 4 + 3: goto UF_##name##_3;
#define DISPATCH_UN_FAST()                  \
    switch (UnaryDispatch7(w)) {            \
        VELM_ISA_UNARY_OPS(VELM_CASE_UF)    \
        default: __builtin_unreachable();   \
    }
#define DISPATCH_UN() goto un_exact

    // Fetch and decode the word at PC. Code in the ControlBlock sees the state written back.
#define NEXT()                                                    \
    do {                                                          \
        pc = npc;                                                 \
        if (VM_UNLIKELY(pc - 200u > size - 216u)) {               \
            if (pc > size - 4u) goto fault_access;                \
            if (pc < 200u) WRITE_BACK();                          \
        }                                                         \
        w = Ld<uint32_t>(mem + pc);                               \
        DISPATCH_L1();                                            \
    } while (0)

    // A safe point: the interrupt word is looked at, and a run asked to stop stops here, after
    // the instruction, with npc the next one.
#define SAFE_POINT() \
    if (VM_UNLIKELY(irq->load(std::memory_order_relaxed) != 0)) goto interrupted
    // A taken branch back to a loop head, or a call: a safe point, and compiled code may run
    // from the target (vm/jit.h). It needs the flags as a result value. Observed runs are
    // interpreted throughout.
    const bool jitOn = kJitAvailable && host.vm.jitOptions.enabled && !observed;
#define JIT_BACK()              \
    if (npc <= pc) {            \
        SAFE_POINT();           \
        if (jitOn) goto jit_visit; \
    }
#define JIT_CALL() \
    SAFE_POINT();  \
    if (jitOn) goto jit_visit  // a call's target, or the instruction after a system call

    // Compiled code that handed over at a system call: the interpreter executes that one
    // instruction, whose writes pass the code watch, and compiled code may then run again
    // without its bytes being compared (kNoHandoff: no such hand-over is pending).
    constexpr uint32_t kNoHandoff = 0xFFFFFFFFu;
    uint32_t handoffPc = kNoHandoff;
    bool sysAfterHandoff = false;

    npc = pc;
    NEXT();

jit_visit:
    // Compiled code that leaves by a jump, call or return may be followed by more: its target is
    // visited in turn. Code that stops at an instruction it does not translate hands over.
    // (Compiled returns do not test for a requested exit, which only host code can request:
    // with one already requested everything is interpreted, and a system call compiled code
    // makes that requests one leaves it at once.)
    // Visits after other interpreted instructions, whose stores the code watch does not see,
    // compare compiled code with its copy first; visits that follow compiled code leaving by
    // a jump do not (its stores pass the watch).
    if (!sysAfterHandoff) host.vm.NoteAnyWrite();
    sysAfterHandoff = false;
    handoffPc = kNoHandoff;
    if (flagsLazy && !host.exitRequested) {
        JitState st;
        st.mem = mem;
        st.lockedHead = &host.heap.heads[unsigned(HeapList::Locked)];
        st.sys = &CompiledSys;
        st.call = &CompiledCall;
        st.host = &host;
        do {
            st.fv = fv;
            st.sp = sp;
            st.fp = fp;
            st.pcPreJsr = host.vm.pcPreJsr;
            if (!JitVisit(host.vm, npc, st)) break;
            fv = st.fv;
            sp = st.sp;
            fp = st.fp;
            host.vm.pcPreJsr = st.pcPreJsr;
            npc = st.exitPc;
            if (VM_UNLIKELY(host.exitRequested)) goto end_run;  // by a system call it made
            if (!st.jumped) handoffPc = npc;
            // Compiled code leaves at its safe points once a stop is requested.
            SAFE_POINT();
        } while (st.jumped);
    }
    NEXT();

#if VELM_VM_COMPUTED_GOTO
L_Observe:  // the observer sees the state as written back, then the instruction runs
    WRITE_BACK();
    host.stepObserver->BeforeInstruction(host, pc);
    if (host.exitRequested) {  // the observer ended the run (the debugger's quit): PC stays here
        npc = pc;
        goto end_run;
    }
    goto* countedDispatch[w & (kDispatchEntries - 1)];
L_Count:
    if (host.vm.stepsLeft == 0) goto budget_out;
    --host.vm.stepsLeft;
    goto* realDispatch[w & (kDispatchEntries - 1)];
#else
dispatch_l1:
    if (VM_UNLIKELY(observed)) {
        WRITE_BACK();
        host.stepObserver->BeforeInstruction(host, pc);
        if (host.exitRequested) {
            npc = pc;
            goto end_run;
        }
    }
    if (VM_UNLIKELY(counting)) {
        if (host.vm.stepsLeft == 0) goto budget_out;
        --host.vm.stepsLeft;
    }
    switch (kL1.id[w & 1023]) {
#define VELM_X(n) \
    case kH_##n: goto L_##n;
        VELM_L1_HANDLERS(VELM_X)
#undef VELM_X
        default: goto L_Illegal;
    }
#endif
    // The exact variants: operand addresses again from the word and its (checked) extension
    // words, by the operand table, then the operation.
two_exact:
    TwoOpAddresses(mem, pc, w, fp, a, b);
    switch (TwoOpDispatch7(w)) {
#define VELM_Z(code, name, fl, sf, ill) \
    case code * 4 + 0: goto T2_##name##_0; \
    case code * 4 + 1: goto T2_##name##_1; \
    case code * 4 + 2: goto T2_##name##_2; \
    case code * 4 + 3: goto T2_##name##_3;
        VELM_ISA_TWO_OPS(VELM_Z)
#undef VELM_Z
        default: __builtin_unreachable();
    }
un_exact:
    a = UnaryAddress(mem, pc, w, fp);
    switch (UnaryDispatch7(w)) {
#define VELM_Z(code, name, fl, sf, ill) \
    case code * 4 + 0: goto U_##name##_0; \
    case code * 4 + 1: goto U_##name##_1; \
    case code * 4 + 2: goto U_##name##_2; \
    case code * 4 + 3: goto U_##name##_3;
        VELM_ISA_UNARY_OPS(VELM_Z)
#undef VELM_Z
        default: __builtin_unreachable();
    }


    // ---- Two-operand forms: operand addresses A and B, immediates into ImmScratch ----------
    // A memory operand passes the fast check when it lies inside the block, above the state
    // fields, for the operation's size; otherwise the exact variant decides.
#define IMM_B(extIndexPtr)                                                      \
    if (TwoOpSize(w) == 3) {                                                    \
        EXT(((extIndexPtr) + 8) / 4);                                           \
        St<uint64_t>(mem + cb::kImmScratch, Ld<uint64_t>(mem + pc + (extIndexPtr))); \
        npc = pc + (extIndexPtr) + 8;                                           \
    } else {                                                                    \
        EXT(((extIndexPtr) + 4) / 4);                                           \
        St<uint32_t>(mem + cb::kImmScratch, Ld<uint32_t>(mem + pc + (extIndexPtr))); \
        npc = pc + (extIndexPtr) + 4;                                           \
    }                                                                           \
    b = cb::kImmScratch
    // A QWORD q4 goes to ImmScratch as one 8-byte store (its upper half 0), so that the
    // operation's 8-byte load of it is forwarded from the store rather than waiting for two.
#define Q4_B(q)                                                                    \
    if (TwoOpSize(w) == 3) St<uint64_t>(mem + cb::kImmScratch, uint64_t(uint32_t(q))); \
    else St<uint32_t>(mem + cb::kImmScratch, uint32_t(q));                         \
    b = cb::kImmScratch
#define TWO_FAST(addr) (uint32_t((addr) - 200u) <= lim200 - (1u << TwoOpSize(w)))
    // Dispatch with A and B both checked (memA/memB: whether each is a memory operand).
#define TWO_GO(memA, memB)                                                       \
    if ((memA && !TWO_FAST(a)) || (memB && !TWO_FAST(b))) DISPATCH_TWO();        \
    fa = mem + a;                                                                \
    fb = mem + b;                                                                \
    DISPATCH_TWO_FAST()

L_F1:  // [a + RA], q4 (bits 16-19)
    EXT(2); a = X1 + R32(FieldRA(w)); Q4_B(FieldQ4(w, Field::kRB)); npc = pc + 8; TWO_GO(true, false);
L_F2:  // [a + RA], RB
    EXT(2); a = X1 + R32(FieldRA(w)); b = cb::Reg(FieldRB(w)); npc = pc + 8; TWO_GO(true, false);
L_F3:  // [a], [FP + d16]
    EXT(2); a = X1; b = fp + uint32_t(FieldD16(w)); npc = pc + 8; TWO_GO(true, true);
L_F5:  // [a1], [a2 + RA]
    EXT(3); a = X1; b = X2 + R32(FieldRA(w)); npc = pc + 12; TWO_GO(true, true);
L_F6:  // [a1 + RA], [a2]
    EXT(3); a = X1 + R32(FieldRA(w)); b = X2; npc = pc + 12; TWO_GO(true, true);
L_F7:  // [FP + d16], imm
    a = fp + uint32_t(FieldD16(w)); { IMM_B(4); } TWO_GO(true, false);
L_F9:  // [a + RA], [FP + d16]
    EXT(2); a = X1 + R32(FieldRA(w)); b = fp + uint32_t(FieldD16(w)); npc = pc + 8; TWO_GO(true, true);
L_F10:  // [a1 + RA], [a2 + RB]
    EXT(3); a = X1 + R32(FieldRA(w)); b = X2 + R32(FieldRB(w)); npc = pc + 12; TWO_GO(true, true);
L_F11:  // [FP + d16], [a + RA]
    EXT(2); a = fp + uint32_t(FieldD16(w)); b = X1 + R32(FieldRA(w)); npc = pc + 8; TWO_GO(true, true);
L_F13:  // [a1], imm
    EXT(2); a = X1; { IMM_B(8); } TWO_GO(true, false);
L_F14:  // [a1 + RA], imm
    EXT(2); a = X1 + R32(FieldRA(w)); { IMM_B(8); } TWO_GO(true, false);
L_F15:  // [FP + d16], [FP + a]
    EXT(2); a = fp + uint32_t(FieldD16(w)); b = fp + X1; npc = pc + 8; TWO_GO(true, true);
L_F17:  // RA, [FP + d16]
    a = cb::Reg(FieldRA(w)); b = fp + uint32_t(FieldD16(w)); npc = pc + 4; TWO_GO(false, true);
L_F18:  // RA, [a + RB]
    EXT(2); a = cb::Reg(FieldRA(w)); b = X1 + R32(FieldRB(w)); npc = pc + 8; TWO_GO(false, true);
L_F19:  // [FP + d16], RA
    a = fp + uint32_t(FieldD16(w)); b = cb::Reg(FieldRA(w)); npc = pc + 4; TWO_GO(true, false);
L_F21:  // [a1], [a2]
    EXT(3); a = X1; b = X2; npc = pc + 12; TWO_GO(true, true);
L_F22:  // RA, imm
    a = cb::Reg(FieldRA(w)); { IMM_B(4); } TWO_GO(false, false);
L_F23:  // [FP + d16], q4 (bits 5-8)
    a = fp + uint32_t(FieldD16(w)); Q4_B(FieldQ4(w, Field::kRA)); npc = pc + 4; TWO_GO(true, false);
L_F25:  // [a], RA
    EXT(2); a = X1; b = cb::Reg(FieldRA(w)); npc = pc + 8; TWO_GO(true, false);
L_F26:  // RA, [a]
    EXT(2); a = cb::Reg(FieldRA(w)); b = X1; npc = pc + 8; TWO_GO(false, true);
L_F27:  // [FP + d16], [a]
    EXT(2); a = fp + uint32_t(FieldD16(w)); b = X1; npc = pc + 8; TWO_GO(true, true);
L_F28:  // RA, RB
    a = cb::Reg(FieldRA(w)); b = cb::Reg(FieldRB(w)); npc = pc + 4; TWO_GO(false, false);
L_F29:  // [a], q4 (bits 5-8)
    EXT(2); a = X1; Q4_B(FieldQ4(w, Field::kRA)); npc = pc + 8; TWO_GO(true, false);
L_F30:  // RA, q4 (bits 16-19)
    a = cb::Reg(FieldRA(w)); Q4_B(FieldQ4(w, Field::kRB)); npc = pc + 4; TWO_GO(false, false);

    // ---- Operation bodies, stamped per size (U unsigned, S signed, N bytes; F for floats) ----
#define STAMP_SIZES(PREFIX, NAME, ...)                                                              \
    PREFIX##NAME##_0 : { using U [[maybe_unused]] = uint8_t; using S [[maybe_unused]] = int8_t; constexpr uint32_t N = 1; (void)N; __VA_ARGS__ }   \
    PREFIX##NAME##_1 : { using U [[maybe_unused]] = uint16_t; using S [[maybe_unused]] = int16_t; constexpr uint32_t N = 2; (void)N; __VA_ARGS__ }  \
    PREFIX##NAME##_2 : { using U [[maybe_unused]] = uint32_t; using S [[maybe_unused]] = int32_t; constexpr uint32_t N = 4; (void)N; __VA_ARGS__ }  \
    PREFIX##NAME##_3 : { using U [[maybe_unused]] = uint64_t; using S [[maybe_unused]] = int64_t; constexpr uint32_t N = 8; (void)N; __VA_ARGS__ }
    // FLOAT and DOUBLE bodies; sizes 0 and 1 give the size report.
#define STAMP_FLOAT(PREFIX, NAME, ...)                                                   \
    PREFIX##NAME##_0 : PREFIX##NAME##_1 : goto float_size;                              \
    PREFIX##NAME##_2 : { using F [[maybe_unused]] = float; using U [[maybe_unused]] = uint32_t; constexpr uint32_t N = 4; (void)N; __VA_ARGS__ }  \
    PREFIX##NAME##_3 : { using F [[maybe_unused]] = double; using U [[maybe_unused]] = uint64_t; constexpr uint32_t N = 8; (void)N; __VA_ARGS__ }
#define STAMP_ILLEGAL(PREFIX, NAME) \
    PREFIX##NAME##_0 : PREFIX##NAME##_1 : PREFIX##NAME##_2 : PREFIX##NAME##_3 : goto L_Illegal;
    // The fast label of an operation that always takes its exact variant.
#define STAMP_EXACT(FAST, EXACT, NAME) \
    FAST##NAME##_0 : FAST##NAME##_1 : FAST##NAME##_2 : FAST##NAME##_3 : goto EXACT;

#define EXACT_TWO(P, NAME, STAMP, BN, ...) \
    STAMP_##STAMP(T2_, NAME, ACCESS(pa, a, N); ACCESS(pb, b, BN); __VA_ARGS__ NEXT();)
#define FAST_TWO(P, NAME, STAMP, BN, ...) \
    STAMP_##STAMP(T2F_, NAME, uint8_t* const pa = fa; const uint8_t* const pb = fb; __VA_ARGS__ NEXT();)
    VELM_REGULAR_TWO_OPS(EXACT_TWO, 0)
    VELM_REGULAR_TWO_OPS(FAST_TWO, 0)

#if VELM_VM_COMPUTED_GOTO
    // Handlers specialised by form, operation and size for the register and frame forms most
    // code uses: the first dispatch (on the low 16 bits of the word) lands directly in them.
    // The form's operands are computed for the size at hand; a memory operand that fails the
    // fast check goes to the exact variant, as do the sizes 0 and 1 of a floating operation.
#define SPECIAL_CHECK(addr) \
    if (VM_UNLIKELY(uint32_t((addr) - 200u) > lim200 - N)) goto two_exact
#define SPECIAL_FORM_28 ta = cb::Reg(FieldRA(w)); tb = cb::Reg(FieldRB(w)); npc = pc + 4
#define SPECIAL_FORM_22                                                                \
    ta = cb::Reg(FieldRA(w));                                                       \
    tb = cb::kImmScratch;                                                           \
    if constexpr (N == 8) {                                                         \
        EXT(3);                                                                     \
        St<uint64_t>(mem + cb::kImmScratch, Ld<uint64_t>(mem + pc + 4));            \
        npc = pc + 12;                                                              \
    } else {                                                                        \
        EXT(2);                                                                     \
        St<uint32_t>(mem + cb::kImmScratch, X1);                                    \
        npc = pc + 8;                                                               \
    }
#define SPECIAL_FORM_30                                                                \
    ta = cb::Reg(FieldRA(w));                                                       \
    tb = cb::kImmScratch;                                                           \
    if constexpr (N == 8) St<uint64_t>(mem + cb::kImmScratch, uint64_t(uint32_t(FieldQ4(w, Field::kRB)))); \
    else St<uint32_t>(mem + cb::kImmScratch, uint32_t(FieldQ4(w, Field::kRB)));     \
    npc = pc + 4
#define SPECIAL_FORM_17 ta = cb::Reg(FieldRA(w)); tb = fp + uint32_t(FieldD16(w)); npc = pc + 4; SPECIAL_CHECK(tb)
#define SPECIAL_FORM_19 ta = fp + uint32_t(FieldD16(w)); tb = cb::Reg(FieldRA(w)); npc = pc + 4; SPECIAL_CHECK(ta)
#define SPECIAL_FORM_18 EXT(2); ta = cb::Reg(FieldRA(w)); tb = X1 + R32(FieldRB(w)); npc = pc + 8; SPECIAL_CHECK(tb)
#define SPECIAL_FORM_2 EXT(2); ta = X1 + R32(FieldRA(w)); tb = cb::Reg(FieldRB(w)); npc = pc + 8; SPECIAL_CHECK(ta)
#define SPECIAL_FORM_26 EXT(2); ta = cb::Reg(FieldRA(w)); tb = X1; npc = pc + 8; SPECIAL_CHECK(tb)
#define SPECIAL_FORM_25 EXT(2); ta = X1; tb = cb::Reg(FieldRA(w)); npc = pc + 8; SPECIAL_CHECK(ta)
#define SPECIAL_BLOCK(E, TU, TS, TN, ...)                                  \
    {                                                                   \
        using U [[maybe_unused]] = TU;                                  \
        using S [[maybe_unused]] = TS;                                  \
        constexpr uint32_t N = TN;                                      \
        (void)N;                                                        \
        uint32_t ta, tb;                                                \
        SPECIAL_FORM_##E;                                                  \
        uint8_t* const pa = mem + ta;                                   \
        const uint8_t* const pb = mem + tb;                             \
        __VA_ARGS__ NEXT();                                             \
    }
#define SPECIAL_FBLOCK(E, TF, TU, TN, ...)                                 \
    {                                                                   \
        using F [[maybe_unused]] = TF;                                  \
        using U [[maybe_unused]] = TU;                                  \
        constexpr uint32_t N = TN;                                      \
        (void)N;                                                        \
        uint32_t ta, tb;                                                \
        SPECIAL_FORM_##E;                                                  \
        uint8_t* const pa = mem + ta;                                   \
        const uint8_t* const pb = mem + tb;                             \
        __VA_ARGS__ NEXT();                                             \
    }
#define SPECIAL_STAMP_SIZES(E, NAME, ...)                                     \
    S##E##_##NAME##_0 : SPECIAL_BLOCK(E, uint8_t, int8_t, 1, __VA_ARGS__)     \
    S##E##_##NAME##_1 : SPECIAL_BLOCK(E, uint16_t, int16_t, 2, __VA_ARGS__)   \
    S##E##_##NAME##_2 : SPECIAL_BLOCK(E, uint32_t, int32_t, 4, __VA_ARGS__)   \
    S##E##_##NAME##_3 : SPECIAL_BLOCK(E, uint64_t, int64_t, 8, __VA_ARGS__)
#define SPECIAL_STAMP_FLOAT(E, NAME, ...)                                     \
    S##E##_##NAME##_0 : S##E##_##NAME##_1 : goto L_F##E;                   \
    S##E##_##NAME##_2 : SPECIAL_FBLOCK(E, float, uint32_t, 4, __VA_ARGS__)    \
    S##E##_##NAME##_3 : SPECIAL_FBLOCK(E, double, uint64_t, 8, __VA_ARGS__)
#define SPECIAL_TWO(E, NAME, STAMP, BN, ...) SPECIAL_STAMP_##STAMP(E, NAME, __VA_ARGS__)
#define SPECIAL_FORM(E) VELM_REGULAR_TWO_OPS(SPECIAL_TWO, E)
    VELM_SPECIALISED_FORMS(SPECIAL_FORM)
#endif

    // The others always take the exact variant.
    STAMP_EXACT(T2F_, two_exact, MOVZ)
    STAMP_EXACT(T2F_, two_exact, LEA)
    STAMP_EXACT(T2F_, two_exact, BMOVE)
    STAMP_EXACT(T2F_, two_exact, PUSHB)
    STAMP_EXACT(T2F_, two_exact, PEEKB)
    STAMP_SIZES(T2_, MOVZ, ACCESS(pa, a, 8); ACCESS(pb, b, N); St<uint64_t>(pa, uint64_t(Ld<U>(pb))); NEXT();)
    // LEA stores the operand address of B; B itself is not touched.
    STAMP_SIZES(T2_, LEA, ACCESS(pa, a, 4); St<uint32_t>(pa, b); NEXT();)
    // BMOVE: BlockCount elements; the ranges may overlap (copied as if read first).
    STAMP_SIZES(T2_, BMOVE, {
        const uint32_t bytes = Ld<uint32_t>(mem + cb::kBlockCount) * N;
        BLOCK(pa, a, bytes);
        BLOCK(pb, b, bytes);
        std::memmove(pa, pb, bytes);
        NEXT();
    })
    STAMP_ILLEGAL(T2_, ILL24)
    STAMP_ILLEGAL(T2_, ILL25)
    STAMP_ILLEGAL(T2_, ILL26)
    STAMP_ILLEGAL(T2_, ILL27)
    STAMP_ILLEGAL(T2_, ILL28)
    STAMP_ILLEGAL(T2_, ILL29)
    STAMP_ILLEGAL(T2F_, ILL24)
    STAMP_ILLEGAL(T2F_, ILL25)
    STAMP_ILLEGAL(T2F_, ILL26)
    STAMP_ILLEGAL(T2F_, ILL27)
    STAMP_ILLEGAL(T2F_, ILL28)
    STAMP_ILLEGAL(T2F_, ILL29)
    // PUSHB: N bytes from B onto the stack; N is the byte (BYTE) or 16-bit value at A, or with
    // EMOD 5 extension word a1 itself. The stack must keep 100 bytes above StackLimit.
    STAMP_SIZES(T2_, PUSHB, {
        uint32_t n;
        if (PushbLiteralCount(Emod(w), kOpPUSHB)) {
            n = a;
        } else {
            ACCESS(pn, a, (N == 1 ? 1 : 2));
            n = N == 1 ? pn[0] : Ld<uint16_t>(pn);
        }
        const uint32_t ns = sp - n;
        if (ns < Ld<uint32_t>(mem + cb::kStackLimit) + 100u) goto stack_overflow;
        BLOCK(pb, b, n);
        BLOCK(ps, ns, n);
        std::memmove(ps, pb, n);
        sp = ns;
        NEXT();
    })
    // PEEKB: N bytes from the top of the stack to B; SP unchanged.
    STAMP_SIZES(T2_, PEEKB, {
        ACCESS(pn, a, (N == 1 ? 1 : 2));
        const uint32_t n = N == 1 ? pn[0] : Ld<uint16_t>(pn);
        if (sp + n > Ld<uint32_t>(mem + cb::kStackTop)) goto stack_overflow;
        BLOCK(ps, sp, n);
        BLOCK(pb, b, n);
        std::memmove(pb, ps, n);
        NEXT();
    })

    // ---- Unary forms and operations --------------------------------------------------------
#define UN_GO()                                                                  \
    if (uint32_t(a - 200u) > lim200 - (1u << UnarySize(w))) DISPATCH_UN();       \
    fa = mem + a;                                                                \
    DISPATCH_UN_FAST()
L_U108:  // [a + Rn], n = bits 16-19
    EXT(2); a = X1 + R32(FieldRB(w)); npc = pc + 8; UN_GO();
L_U172:  // [FP + d16]
    a = fp + uint32_t(FieldD16(w)); npc = pc + 4; UN_GO();
L_U212:  // register number bits 16-31; R0..R15 need no check
    a = cb::Reg(0) + 8u * (w >> 16); npc = pc + 4;
    if ((w >> 16) >= 16) DISPATCH_UN();
    fa = mem + a;
    DISPATCH_UN_FAST();
L_U236:  // [a]
    EXT(2); a = X1; npc = pc + 8; UN_GO();

#define EXACT_UN(P, NAME, STAMP, ...) STAMP_##STAMP(U_, NAME, ACCESS(pa, a, N); __VA_ARGS__ NEXT();)
#define FAST_UN(P, NAME, STAMP, ...) STAMP_##STAMP(UF_, NAME, uint8_t* const pa = fa; __VA_ARGS__ NEXT();)
    VELM_REGULAR_UNARY_OPS(EXACT_UN, 0)
    VELM_REGULAR_UNARY_OPS(FAST_UN, 0)

#if VELM_VM_COMPUTED_GOTO
    // Unary handlers specialised by form, operation and size for registers and the frame.
#define SPECIAL_UN_FORM_212 ta = cb::Reg(0) + 8u * (w >> 16); npc = pc + 4; if ((w >> 16) >= 16) goto un_exact
#define SPECIAL_UN_FORM_172                                                         \
    ta = fp + uint32_t(FieldD16(w));                                             \
    npc = pc + 4;                                                                \
    if (VM_UNLIKELY(uint32_t(ta - 200u) > lim200 - N)) goto un_exact
#define SPECIAL_UN_BLOCK(E, TU, TS, TN, ...)    \
    {                                        \
        using U [[maybe_unused]] = TU;       \
        using S [[maybe_unused]] = TS;       \
        constexpr uint32_t N = TN;           \
        (void)N;                             \
        uint32_t ta;                         \
        SPECIAL_UN_FORM_##E;                    \
        uint8_t* const pa = mem + ta;        \
        __VA_ARGS__ NEXT();                  \
    }
#define SPECIAL_UN_STAMP_SIZES(E, NAME, ...)                                       \
    SU##E##_##NAME##_0 : SPECIAL_UN_BLOCK(E, uint8_t, int8_t, 1, __VA_ARGS__)      \
    SU##E##_##NAME##_1 : SPECIAL_UN_BLOCK(E, uint16_t, int16_t, 2, __VA_ARGS__)    \
    SU##E##_##NAME##_2 : SPECIAL_UN_BLOCK(E, uint32_t, int32_t, 4, __VA_ARGS__)    \
    SU##E##_##NAME##_3 : SPECIAL_UN_BLOCK(E, uint64_t, int64_t, 8, __VA_ARGS__)
#define SPECIAL_UN_STAMP_FLOAT(E, NAME, ...)                                       \
    SU##E##_##NAME##_0 : SU##E##_##NAME##_1 : goto L_U##E;                      \
    SU##E##_##NAME##_2 : SPECIAL_UN_BLOCK(E, uint32_t, int32_t, 4, __VA_ARGS__)    \
    SU##E##_##NAME##_3 : SPECIAL_UN_BLOCK(E, uint64_t, int64_t, 8, __VA_ARGS__)
#define SPECIAL_UN(E, NAME, STAMP, ...) SPECIAL_UN_STAMP_##STAMP(E, NAME, __VA_ARGS__)
#define SPECIAL_UN_FORM(E) VELM_REGULAR_UNARY_OPS(SPECIAL_UN, E)
    VELM_SPECIALISED_UNARY_FORMS(SPECIAL_UN_FORM)
#endif

    STAMP_EXACT(UF_, un_exact, PEA)
    STAMP_EXACT(UF_, un_exact, ZEXT)
    STAMP_EXACT(UF_, un_exact, SEXT)
    STAMP_EXACT(UF_, un_exact, UTOF)
    STAMP_EXACT(UF_, un_exact, ITOF)
    STAMP_EXACT(UF_, un_exact, UTOD)
    STAMP_EXACT(UF_, un_exact, ITOD)
    STAMP_EXACT(UF_, un_exact, FTOI)
    STAMP_EXACT(UF_, un_exact, DTOI)
    STAMP_EXACT(UF_, un_exact, FTOD)
    STAMP_EXACT(UF_, un_exact, DTOF)
    STAMP_SIZES(U_, PEA, {
        const uint32_t ns = sp - 4;
        ACCESS(ps, ns, 4);
        St<uint32_t>(ps, a);
        sp = ns;
        NEXT();
    })
    STAMP_SIZES(U_, ZEXT, if constexpr (N < 8) { ACCESS(pa, a, 8); St<uint64_t>(pa, uint64_t(Ld<U>(pa))); } NEXT();)
    STAMP_SIZES(U_, SEXT, if constexpr (N < 8) {
        ACCESS(pa, a, 8);
        St<uint64_t>(pa, uint64_t(int64_t(Ld<S>(pa))));
    } NEXT();)
    // Conversions: the source is read at A before the result is written there.
    STAMP_SIZES(U_, UTOF, ACCESS(pa, a, 8); St<uint64_t>(pa, std::bit_cast<uint32_t>(float(Ld<U>(pa)))); NEXT();)
    STAMP_SIZES(U_, ITOF, ACCESS(pa, a, 8); St<uint64_t>(pa, std::bit_cast<uint32_t>(float(Ld<S>(pa)))); NEXT();)
    STAMP_SIZES(U_, UTOD, ACCESS(pa, a, 8); St<double>(pa, double(Ld<U>(pa))); NEXT();)
    STAMP_SIZES(U_, ITOD, ACCESS(pa, a, 8); St<double>(pa, double(Ld<S>(pa))); NEXT();)
    STAMP_SIZES(U_, FTOI, ACCESS(pa, a, 8); St<int64_t>(pa, ops::DoubleToI64(double(Ld<float>(pa)))); NEXT();)
    STAMP_SIZES(U_, DTOI, ACCESS(pa, a, 8); St<int64_t>(pa, ops::DoubleToI64(Ld<double>(pa))); NEXT();)
    STAMP_SIZES(U_, FTOD, ACCESS(pa, a, 8); St<double>(pa, double(Ld<float>(pa))); NEXT();)
    STAMP_SIZES(U_, DTOF, ACCESS(pa, a, 8); St<float>(pa, float(Ld<double>(pa))); NEXT();)
#define VELM_UNARY_ILLEGAL(X) X(UILL7) X(UILL18) X(UILL19) X(UILL20) X(UILL21) X(UILL22) X(UILL23) \
    X(UILL24) X(UILL25) X(UILL26) X(UILL27) X(UILL28) X(UILL29) X(UILL30) X(UILL31)
#define VELM_X(NAME) STAMP_ILLEGAL(U_, NAME) STAMP_ILLEGAL(UF_, NAME)
    VELM_UNARY_ILLEGAL(VELM_X)
#undef VELM_X

    // ---- Test-and-branch: flags from the operand as TST, then the condition ----------------
#define TB_BODY(FORM_ADDR, SIZE)                                             \
    {                                                                        \
        EXT(2);                                                              \
        const uint32_t x = X1;                                               \
        using U = std::conditional_t<SIZE == 0, uint8_t,                     \
                  std::conditional_t<SIZE == 1, uint16_t,                    \
                  std::conditional_t<SIZE == 2, uint32_t, uint64_t>>>;       \
        uint8_t* po;                                                         \
        FORM_ADDR;                                                           \
        FLAGS_FROM(U, Ld<U>(po));                                  \
        if (Taken(CondOf(w), CUR_FLAGS())) {                                 \
            JUMP(Target(w));                                                 \
            JIT_BACK();                                                      \
        } else {                                                             \
            npc = pc + 8;                                                    \
        }                                                                    \
        NEXT();                                                              \
    }
    // Register numbers 0..15 are register slots; larger ones address memory beyond them.
#define TB_FORM_REG                                 \
    if (x < 16) po = mem + cb::Reg(x);              \
    else ACCESS_TO(po, cb::Reg(0) + 8u * x, sizeof(U))
#define TB_FORM_ABS ACCESS_TO(po, x, sizeof(U))
#define TB_FORM_IND                                  \
    uint8_t* pr;                                     \
    if (x < 16) pr = mem + cb::Reg(x);               \
    else ACCESS_TO(pr, cb::Reg(0) + 8u * x, 4);      \
    ACCESS_TO(po, Ld<uint32_t>(pr), sizeof(U))
#define TB_FORM_FP ACCESS_TO(po, fp + x, sizeof(U))
L_TB0_0: TB_BODY(TB_FORM_REG, 0)
L_TB0_1: TB_BODY(TB_FORM_REG, 1)
L_TB0_2: TB_BODY(TB_FORM_REG, 2)
L_TB0_3: TB_BODY(TB_FORM_REG, 3)
L_TB1_0: TB_BODY(TB_FORM_ABS, 0)
L_TB1_1: TB_BODY(TB_FORM_ABS, 1)
L_TB1_2: TB_BODY(TB_FORM_ABS, 2)
L_TB1_3: TB_BODY(TB_FORM_ABS, 3)
L_TB2_0: TB_BODY(TB_FORM_IND, 0)
L_TB2_1: TB_BODY(TB_FORM_IND, 1)
L_TB2_2: TB_BODY(TB_FORM_IND, 2)
L_TB2_3: TB_BODY(TB_FORM_IND, 3)
L_TB3_0: TB_BODY(TB_FORM_FP, 0)
L_TB3_1: TB_BODY(TB_FORM_FP, 1)
L_TB3_2: TB_BODY(TB_FORM_FP, 2)
L_TB3_3: TB_BODY(TB_FORM_FP, 3)

    // ---- Jumps, calls, frames --------------------------------------------------------------
L_Nop:
    npc = pc + 4; NEXT();
    // Bcc, one handler per condition, tested on the last result itself.
#define BRANCH_IF(test)                                  \
    if (flagsLazy ? (test) : Taken(CondOf(w), flags)) {  \
        JUMP(Target(w));                                 \
        JIT_BACK();                                      \
    } else {                                             \
        npc = pc + 4;                                    \
    }                                                    \
    NEXT();
L_B0: BRANCH_IF(fv == 0)              // EQ
L_B1: BRANCH_IF(fv != 0)              // NE
L_B2: BRANCH_IF(fv >= 0)              // PL
L_B3: BRANCH_IF(fv > 0)               // GT
L_B4: BRANCH_IF(fv <= 0)              // LE
L_B5: BRANCH_IF(fv < 0)               // MI
L_B6: BRANCH_IF((fv & 1) == 0)        // EVEN
L_B7: BRANCH_IF((fv & 1) != 0)        // ODD
L_Jmp:
    JUMP(Target(w)); JIT_BACK(); NEXT();
L_Jmpt: {
    const uint32_t t = R32(JmptReg(w)) + Target(w);
    ACCESS(pt, t, 4);
    JUMP(Ld<uint32_t>(pt));
    if (npc <= pc) SAFE_POINT();
    NEXT();
}
    // JSR and JSRR: the return address and the argument byte count go below SP. A target that
    // is an ordinary code address (inside the block, above the state fields) is checked once
    // for the jump and the fetch after it.
#define CALL_TO(target, retAddr)                                               \
    {                                                                          \
        const uint32_t ns = sp - 8;                                            \
        STACK_ACCESS(ps, ns, 8);                                               \
        npc = (target);                                                        \
        if (VM_UNLIKELY(npc - 200u > size - 216u) && npc > size - 4u) goto fault_access; \
        host.vm.pcPreJsr = pc + 4;                                             \
        St<uint32_t>(ps + 4, JsrArgBytes(w));                                  \
        St<uint32_t>(ps, (retAddr));                                           \
        sp = ns;                                                               \
        JIT_CALL();                                                            \
        NEXT();                                                                \
    }
L_Jsr:
    if (VM_UNLIKELY(!ABOVE_FIELDS_16(pc))) EXT(2);
    CALL_TO(X1, pc + 8)
L_Jsrr:
    CALL_TO(R32(JsrrReg(w)), pc + 4)
    // ENTER n, L: push FP, FP = SP, reserve L bytes of locals and save R(14-n)..R13 below them.
L_Enter: {
    const uint32_t n = EnterRegs(w), bytes = 8 * n;
    const uint32_t nfp = sp - 4;
    const uint32_t nsp = nfp - (EnterLocals(w) + bytes);
    ACCESS(pf, nfp, 4);
    BLOCK(ps, nsp, bytes);
    St<uint32_t>(pf, fp);
    fp = nfp;
    sp = nsp;
    CopySlots(ps, mem + cb::kR14 - bytes, EnterRegs(w));
    npc = pc + 4;
    NEXT();
}
    // RET n: restore the saved registers, pop the frame and the arguments, release the heap
    // locks of the discarded frames; a return address of 0 ends the run.
L_Ret: {
    const uint32_t bytes = 8 * EnterRegs(w);
    BLOCK(ps, sp, bytes);
    BLOCK(pf, fp, 12);
    CopySlots(mem + cb::kR14 - bytes, ps, EnterRegs(w));
    const uint32_t callerFp = Ld<uint32_t>(pf);
    const uint32_t ret = Ld<uint32_t>(pf + 4);
    const uint32_t nsp = fp + 12 + Ld<uint32_t>(pf + 8);
    if (ret != 0 && VM_UNLIKELY(ret > size - 4u)) goto fault_access;
    // Host code runs (and the state is written back) only when some block is locked.
    if (VM_UNLIKELY(host.heap.heads[unsigned(HeapList::Locked)] != kNoRecord)) {
        WRITE_BACK();
        ReleaseFrameLocks(host, nsp);
    }
    fp = callerFp;
    sp = nsp;
    npc = ret;
    if (ret == 0 || host.exitRequested) goto end_run;
    SAFE_POINT();
    NEXT();
}
#if VELM_VM_COMPUTED_GOTO
    // ENTER and RET with the register count k known: the slots move as a copy of constant
    // length, and one compare per range replaces the exact checks. They apply when the whole
    // frame (ENTER: [SP - 4 - L - 8k, SP)) or each range read (RET: the slots at SP, the three
    // words at FP) lies inside the block and above the state fields, and for RET when no block
    // is locked and the return address is an ordinary code address; otherwise the generic
    // handler runs from the start (nothing has been changed yet).
#define ENTER_K(k)                                                                      \
    L_Enter_##k : {                                                                     \
        constexpr uint32_t bytes = 8 * k;                                               \
        uint32_t osp = sp;                                                              \
        VM_IN_REGISTER(osp);                                                            \
        const uint32_t len = 4 + bytes + EnterLocals(w);                                \
        const uint32_t nsp = osp - len;                                                 \
        if (VM_UNLIKELY(!ABOVE_FIELDS(nsp, len))) goto L_Enter;                          \
        St<uint32_t>(mem + osp - 4, fp);                                                \
        fp = osp - 4;                                                                   \
        sp = nsp;                                                                       \
        CopySlotsOf<k>(mem + nsp, mem + cb::kR14 - bytes);                              \
        npc = pc + 4;                                                                   \
        NEXT();                                                                         \
    }
#define RET_K(k)                                                                        \
    L_Ret_##k : {                                                                       \
        constexpr uint32_t bytes = 8 * k;                                               \
        uint32_t osp = sp, ofp = fp;                                                    \
        VM_IN_REGISTER(osp);                                                            \
        VM_IN_REGISTER(ofp);                                                            \
        if (VM_UNLIKELY((bytes <= 16 ? !ABOVE_FIELDS_16(osp) : osp - 200u > lim200 - bytes) || \
                        !ABOVE_FIELDS_16(ofp)))                                         \
            goto L_Ret;                                                                 \
        const uint8_t* const pf = mem + ofp;                                            \
        const uint32_t ret = Ld<uint32_t>(pf + 4);                                      \
        if (VM_UNLIKELY(ret - 200u > size - 216u)) goto L_Ret;                          \
        if (VM_UNLIKELY(host.heap.heads[unsigned(HeapList::Locked)] != kNoRecord)) goto L_Ret; \
        CopySlotsOf<k>(mem + cb::kR14 - bytes, mem + osp);                              \
        sp = ofp + 12 + Ld<uint32_t>(pf + 8);                                           \
        fp = Ld<uint32_t>(pf);                                                          \
        npc = ret;                                                                      \
        if (VM_UNLIKELY(host.exitRequested)) goto end_run;                              \
        SAFE_POINT();                                                                   \
        NEXT();                                                                         \
    }
    VELM_FRAME_COUNTS(ENTER_K)
    VELM_FRAME_COUNTS(RET_K)
#endif
L_Sys:
    WRITE_BACK();  // the dispatcher reads PC (this SYS), SP, FP and Flags from the ControlBlock
    SysDispatch(host);
    npc = pc + 4;
    if (host.exitRequested) goto end_run;
    sysAfterHandoff = pc == handoffPc;  // the first instruction since compiled code handed over
    JIT_CALL();  // the code after a system call may be compiled too: a loop that makes one
    NEXT();
L_Dlog:
    WRITE_BACK();
    if (!DebugLog(host)) goto fault_access;
    npc = pc + 4;
    NEXT();
L_Halt:
    host.msg.exitState |= 1;
    npc = pc + 4;
    goto end_run;

    // ---- Pushes of the EMOD 20 class -------------------------------------------------------
#define PUSH_ITEM(T, value)           \
    {                                 \
        const uint32_t ns = sp - sizeof(T); \
        STACK_ACCESS(ps, ns, sizeof(T)); \
        St<T>(ps, T(value));          \
        sp = ns;                      \
    }
L_PushW:
    EXT(2); PUSH_ITEM(uint16_t, X1) npc = pc + 8; NEXT();
L_PushWS:
    PUSH_ITEM(uint16_t, PushWSValue(w)) npc = pc + 4; NEXT();
L_PushD:
    EXT(2); PUSH_ITEM(uint32_t, X1) npc = pc + 8; NEXT();
L_PushDS:
    PUSH_ITEM(uint32_t, PushDSValue(w)) npc = pc + 4; NEXT();
L_PushQ:
    EXT(3); PUSH_ITEM(uint64_t, uint64_t(X1) | (uint64_t(X2) << 32)) npc = pc + 12; NEXT();
L_PushQS:
    PUSH_ITEM(uint64_t, int64_t(PushDSValue(w))) npc = pc + 4; NEXT();

    // ---- Yields ----------------------------------------------------------------------------
L_WaitPaint:
    host.shell.paintNotify = true;
    goto L_Yield;
L_Yield: {
    // Record below SP: previous YieldChain, FP, the address after the yield, R0..R15.
    const uint32_t c = sp - 140;
    BLOCK(pr, c, 140);
    const uint32_t prevChain = Ld<uint32_t>(mem + cb::kYieldChain);
    npc = pc + 4;
    std::memmove(pr + 12, mem + cb::kRegisters, 128);
    St<uint32_t>(pr + 8, npc);
    St<uint32_t>(pr + 4, fp);
    St<uint32_t>(pr, prevChain);
    sp = c;
    St<uint32_t>(mem + cb::kYieldChain, c);
    host.vm.yieldDepth += 1;
    goto end_run;
}
L_Resume: {
    if (host.vm.yieldDepth <= 0) {
        WRITE_BACK();
        Report(host, kIllegalEmod, pc);
        npc = pc;
        goto end_run;
    }
    const uint32_t c = Ld<uint32_t>(mem + cb::kYieldChain);
    BLOCK(pr, c, 140);
    const uint32_t target = Ld<uint32_t>(pr + 8);
    if (VM_UNLIKELY(target > size - 4u)) goto fault_access;
    host.vm.yieldDepth -= 1;
    const uint32_t chain = Ld<uint32_t>(pr);
    fp = Ld<uint32_t>(pr + 4);
    std::memmove(mem + cb::kRegisters, pr + 12, 128);
    St<uint32_t>(mem + cb::kYieldChain, chain);
    sp = c + 140;
    npc = target;
    SAFE_POINT();
    NEXT();
}

    // ---- Reports and the ends of a run -----------------------------------------------------
float_size:  // not fatal: the operation does nothing and the program goes on
    WRITE_BACK();
    Report(host, kFloatSize, pc);
    NEXT();
L_Illegal:
    fatal = kIllegalOpcode;
    goto fatal_end;
stack_overflow:
    fatal = kStackOverflow;
    goto fatal_end;
fault_access:
    fatal = kBadAccess;
fatal_end:
    // The ControlBlock keeps the offending instruction's address in PC.
    WRITE_BACK();
    Report(host, fatal, pc);
    host.msg.exitState |= 1;
    host.msg.fatalReported = true;
    if (MachineObserver* o = host.stepObserver) o->RunEnded(host);
    return;
end_run:
    pc = npc;
    WRITE_BACK();
    if (MachineObserver* o = host.stepObserver) o->RunEnded(host);
    return;
budget_out:
    // The instruction at pc would be one more than the budget allows: it does not run.
    irq->fetch_or(kStopBudget);
    npc = pc;
interrupted:
    pc = npc;
    WRITE_BACK();
    host.vm.stopped = true;
    if (MachineObserver* o = host.stepObserver) o->RunEnded(host);
    return;

#undef ACCESS
#undef BLOCK
#undef WRITE_BACK
#undef EXT
#undef X1
#undef X2
#undef X3
#undef R32
#undef JUMP
#undef JIT_BACK
#undef JIT_CALL
#undef SAFE_POINT
#undef NEXT
}

}  // namespace velm
