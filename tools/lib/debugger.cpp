// The console debugger: stops, the command loop and the views of the machine. Commands:
//   s|step [N]  n|next  finish  c|continue  q|quit
//   b|break ADDR|LABEL|FILE:LINE   break msg CODE|NAME   break sys NAME|WORD   watch ADDR
//   delete N   stops   r|regs   cb   x/b ADDR [N]   x/w ADDR [N]   x/s ADDR   where
//   heap   queue   bitmaps   help
#include "debugger.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/host.h"
#include "line_input.h"
#include "msg/message_codes.h"
#include "sys/call_text.h"
#include "sys/command_table.h"
#include "tracer.h"
#include "vm/control_block.h"
#include "vm/isa.h"
#include "vm/machine.h"

namespace velm {

namespace {

// Lets a user stop, step and inspect a running machine from a console. Attach puts the debugger in
// the host's observer chain, and each hook first forwards its call to the observer that was there
// before. BeforeInstruction and BeforeSys can hold the run inside Prompt, which feeds lines to
// Command until one resumes. A resuming command only sets mode_ and its counters, and the next
// hook acts on them. BeforeMessage does not prompt itself but leaves its reason for the next
// BeforeInstruction. Once mode_ is Detached, the hooks do nothing but forward.
constexpr const char kHelp[] =
    "  s, step [N]        run N instructions (1)\n"
    "  n, next            step, running a JSR or JSRR call to its return\n"
    "  finish             run until the current function returns\n"
    "  c, continue        run to the next stop\n"
    "  b, break WHERE     stop at an address, a label (label+N) or a source line FILE:LINE\n"
    "  break msg CODE     stop when a message is delivered (a number or MSG_ name)\n"
    "  break sys COMMAND  stop at a system call (SYS_ name, heap command or word)\n"
    "  watch ADDR         stop when the 32-bit word at ADDR changes\n"
    "  delete N           remove stop N;  stops: list them\n"
    "  r, regs            registers, PC, SP, FP and Flags\n"
    "  cb                 the ControlBlock fields by name\n"
    "  x/b ADDR [N]       N bytes (16);  x/w ADDR [N]: N words (8);  x/s ADDR: the text there\n"
    "  heap               the heap table: handles, lists, sizes, lock counts\n"
    "  queue              the messages waiting\n"
    "  bitmaps            the screen bitmap, the text scratch bitmap and the selected views\n"
    "  where              the current instruction and its source line\n"
    "  q, quit            end the run\n";

// Splits at whitespace. A blank line gives an empty vector, which Prompt uses to tell it from a
// command.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// The first character must be a digit because strtoull itself would also take leading spaces and a
// sign. Base 0 means 0x10 is 16 and 010 is 8. Trailing text such as 12ab fails, though `out` has
// been written by then. A number over 64 bits comes back as the largest uint64_t, so callers
// wanting a smaller range must check it themselves.
bool Number(const std::string& text, uint64_t& out) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 0);
    return *end == 0;
}

// A code missing from the table gives an empty string, so callers can print the result next to the
// number without a test.
std::string MessageName(uint32_t code) {
    for (const MessageCodeInfo& m : kMessageCodes)
        if (m.code == code) return std::string(m.name);
    return "";
}

}  // namespace

// `symbols` may be null when there is no symbol file; the methods here test it before they look
// anything up. The pointer is kept, not the table, so the table must outlive the debugger.
Debugger::Debugger(const SymbolTable* symbols, FILE* in, FILE* out)
    : symbols_(symbols), out_(out), input_(std::make_unique<LineInput>(in, out)) {}

// Defined in this place because destroying the LineInput needs its complete type, which
// line_input.h supplies.
Debugger::~Debugger() = default;

// Call this once per host. A second call would save the debugger as its own next observer, and
// every forwarded call would then recurse without end. The old observers are not put back later,
// so the debugger must live as long as the host may call its observers.
void Debugger::Attach(Host& host) {
    nextStep_ = host.stepObserver;
    nextCall_ = host.callObserver;
    host.stepObserver = this;
    host.callObserver = this;
}

// Returns void, which lets AddStop report a problem and leave in one statement with `return
// Print(...)`.
void Debugger::Print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out_, format, ap);
    va_end(ap);
}

// Joins the address, the label in angle brackets, the instruction text and the source line.
// Without symbols, or when a lookup comes back empty, that piece is left out and the rest still
// prints; pc 512 begins the line with 00000200.
std::string Debugger::Where(Host& host, uint32_t pc) const {
    char b[32];
    std::snprintf(b, sizeof b, "%08X ", pc);
    std::string s = b;
    if (symbols_) {
        const std::string at = symbols_->Describe(pc);
        if (!at.empty()) s += "<" + at + "> ";
    }
    s += InstructionText(host.vm.base, host.vm.size, pc, symbols_);
    if (symbols_) {
        const std::string line = symbols_->LineText(pc);
        if (!line.empty()) s += "    ; " + line;
    }
    return s;
}

// ---- Stops ------------------------------------------------------------------------------

void Debugger::BeforeInstruction(Host& host, uint32_t pc) {
    // Forwarding comes before the Detached test so that the observer behind this one goes on
    // seeing every instruction after the debugger has gone quiet.
    if (nextStep_) nextStep_->BeforeInstruction(host, pc);
    if (mode_ == Mode::Detached) return;
    const uint8_t* mem = host.vm.base;
    std::string reason;
    // Every watch is compared before every instruction, so a change shows up at the instruction
    // after the one that wrote it. The loop does not end at the first change: each changed watch
    // adds its own line and takes the new value as `last`, or it would report the same change
    // again at the next instruction.
    for (Stop& s : stops_) {
        if (s.kind != Kind::Watch) continue;
        uint32_t now = 0;
        if (uint64_t(s.value) + 4 <= host.vm.size) now = LoadU32(mem + s.value);
        if (now != s.last) {
            char b[128];
            std::snprintf(b, sizeof b, "watch %d: [0x%X] 0x%X -> 0x%X", s.id, s.value, s.last, now);
            if (!reason.empty()) reason += "\n";
            reason += b;
            s.last = now;
        }
    }
    // A message stop noted by BeforeMessage goes first, above any watch lines, and is cleared so
    // that it is reported once.
    if (!pendingReason_.empty()) {
        reason = reason.empty() ? pendingReason_ : pendingReason_ + "\n" + reason;
        pendingReason_.clear();
    }
    if (handlerReturned_) {
        handlerReturned_ = false;
        if (reason.empty()) reason = "the handler returned; stopped at the next run";
    }
    const uint32_t sp = LoadU32(mem + cb::kSP), fp = LoadU32(mem + cb::kFP);
    switch (mode_) {
        case Mode::Step:
            // The count goes down even when another reason already causes the stop. After `step 3`
            // the next three calls take stepsLeft_ to 2, 1 and 0, and the third one prompts, with
            // three instructions run. A reason of one space means stop without a message, since an
            // empty reason means do not stop.
            if (--stepsLeft_ <= 0 && reason.empty()) reason = " ";
            break;
        case Mode::Next:
            // The return address alone is not enough: in a recursive function an inner call can
            // come back to the same address. Its SP is still below the value saved before the
            // outer call, so the SP test passes it over.
            if (pc == nextReturn_ && sp >= nextSp_ && reason.empty()) reason = " ";
            break;
        case Mode::Finish:
            // Armed means that the awaited return has just run, so the current instruction is the
            // first one after it.
            if (finishArmed_ && reason.empty()) reason = "returned";
            break;
        default:
            break;
    }
    // addressStops_ holds the same addresses as the Address entries of stops_, so the list is
    // searched only on a hit. When there is already another reason the stop happens anyway, and
    // the address stop is not named.
    if (reason.empty() && addressStops_.count(pc)) {
        for (const Stop& s : stops_)
            if (s.kind == Kind::Address && s.value == pc) {
                reason = "stop " + std::to_string(s.id) + ": " + s.what;
                break;
            }
    }
    if (!reason.empty()) {
        Prompt(host, reason == " " ? "" : reason, pc);
        // Quitting or the end of the input detaches inside Prompt, and then there is nothing left
        // to prepare.
        if (mode_ == Mode::Detached) return;
    }
    // What the instruction about to run means for next and finish.
    if (mode_ == Mode::Finish && !finishArmed_) {
        // This runs after the prompt, so a `finish` typed just now is already in effect. Only a
        // return executed with the FP that `finish` saved counts; returns with another FP are
        // passed over. The stop itself comes at the next call, when the return has been carried
        // out.
        const isa::Kind k = isa::Decode(LoadU32(mem + pc)).kind;
        if (k == isa::Kind::Ret && fp == finishFp_) finishArmed_ = true;
    }
}

// Run mode is left alone, so `continue` carries on across runs. The other modes cannot complete
// once the code they were following has ended, so they become a single step. With `step 5` and two
// instructions left, the remaining steps are dropped and the first instruction of the next run
// stops.
void Debugger::RunEnded(Host& host) {
    if (nextStep_) nextStep_->RunEnded(host);
    if (mode_ == Mode::Detached) return;
    // A step, next or finish that leaves the handler stops at the first instruction of the next run.
    if (mode_ == Mode::Next || mode_ == Mode::Finish || mode_ == Mode::Step) {
        if (mode_ != Mode::Step || stepsLeft_ > 0) handlerReturned_ = true;
        mode_ = Mode::Step;
        stepsLeft_ = 1;
        finishArmed_ = false;
    }
}

void Debugger::BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
    if (nextCall_) nextCall_->BeforeMessage(host, code, p1, p2, p3);
    if (mode_ == Mode::Detached) return;
    for (const Stop& s : stops_)
        if (s.kind == Kind::Message && s.value == code) {
            char b[160];
            std::snprintf(b, sizeof b, "stop %d: message %u %s (%u, %u, %u)", s.id, code, MessageName(code).c_str(),
                          p1, p2, p3);
            // The stop is put off to the first instruction that runs after this, where there is a
            // pc to show. Step mode with a count of one makes sure of that stop whatever mode was
            // set before.
            pendingReason_ = b;
            mode_ = Mode::Step;
            stepsLeft_ = 1;
            handlerReturned_ = false;
        }
}

void Debugger::BeforeSys(Host& host) {
    if (nextCall_) nextCall_->BeforeSys(host);
    if (mode_ == Mode::Detached) return;
    const uint8_t* mem = host.vm.base;
    // R15 holds the address of the parameter block, whose first word is the command word that the
    // stops are compared with.
    const uint32_t block = LoadU32(mem + cb::kR15), pc = LoadU32(mem + cb::kPC);
    uint32_t word = 0;
    const ByteView view{mem, host.vm.size};
    if (!view.Word(block, word)) return;
    for (const Stop& s : stops_)
        if (s.kind == Kind::Command && s.value == word) {
            // Prompting here, before the call is carried out, lets the user look at its arguments
            // in memory. The return after it gives one prompt per call, even if two stops name the
            // same command.
            Prompt(host, "stop " + std::to_string(s.id) + ": " + SysCallText(view, block), pc);
            return;
        }
}

void Debugger::AfterSys(Host& host) {
    if (nextCall_) nextCall_->AfterSys(host);
}

void Debugger::Prompt(Host& host, const std::string& reason, uint32_t pc) {
    if (!reason.empty()) Print("%s\n", reason.c_str());
    Print("=> %s\n", Where(host, pc).c_str());
    std::fflush(out_);
    std::string line, last;
    for (;;) {
        if (!input_->Read("(vdb) ", line)) {
            // With no more input nobody could answer a prompt, so the debugger detaches and the
            // program runs on.
            Print("end of commands: the run goes on without stops\n");
            mode_ = Mode::Detached;
            return;
        }
        if (Words(line).empty()) line = last;  // an empty line repeats the last command
        // Command takes the first word without a check, so a line with no words must not reach it.
        if (Words(line).empty()) continue;
        last = line;
        const bool resume = Command(host, line, pc);
        std::fflush(out_);
        if (resume) return;
    }
}

// ---- Commands ---------------------------------------------------------------------------

bool Debugger::Address(Host& host, const std::string& text, uint32_t& out, std::string& error) const {
    uint64_t v = 0;
    if (Number(text, v)) {
        if (v > 0xFFFFFFFFull) return error = "address " + text + " does not fit 32 bits", false;
        out = uint32_t(v);
        return true;
    }
    const uint8_t* mem = host.vm.base;
    std::string name = text, offset;
    const size_t plus = text.find('+');
    // An offset after the plus sign is added to a name: with R2 holding 0x1000, R2+0x10 gives
    // 0x1010.
    if (plus != std::string::npos) name = text.substr(0, plus), offset = text.substr(plus + 1);
    uint64_t add = 0;
    if (!offset.empty() && !Number(offset, add)) return error = "bad offset in " + text, false;
    uint64_t base;
    if ((name[0] == 'R' || name[0] == 'r') && Number(name.substr(1), v) && v < 16)
        base = LoadU32(mem + cb::Reg(unsigned(v)));
    else if (name == "SP" || name == "sp")
        base = LoadU32(mem + cb::kSP);
    else if (name == "FP" || name == "fp")
        base = LoadU32(mem + cb::kFP);
    else if (name == "PC" || name == "pc")
        base = LoadU32(mem + cb::kPC);
    else if (symbols_ && symbols_->labels.count(name))
        base = symbols_->labels.at(name);
    else
        return error = "unknown address '" + text + "'" + (symbols_ ? "" : " (no symbols: MAIN.GX.sym not found)"),
               false;
    // The sum is made in 64 bits and cut to 32, so an offset that passes the top of the address
    // space wraps round to low addresses.
    out = uint32_t(base + add);
    return true;
}

// Nothing is stored until the arguments have been understood: each failure returns before the id
// is used up or the stop is added. The description is built once here and reused by `stops` and by
// the report when the stop is hit.
void Debugger::AddStop(Host& host, const std::string& args) {
    std::vector<std::string> w = Words(args);
    std::string error;
    Stop s{nextId_, Kind::Address, 0, "", 0};
    if (w.size() == 2 && w[0] == "msg") {
        uint64_t v;
        bool found = false;
        if (Number(w[1], v)) {
            // A number is accepted even if no table entry has that code, as long as it fits 32
            // bits; a name must be in the table.
            s.value = uint32_t(v), found = v <= 0xFFFFFFFFull;
        } else {
            for (const MessageCodeInfo& m : kMessageCodes)
                if (m.name == w[1]) s.value = m.code, found = true;
        }
        if (!found) return Print("unknown message '%s'\n", w[1].c_str());
        s.kind = Kind::Message;
        s.what = "message " + std::to_string(s.value) + " " + MessageName(s.value);
    } else if (w.size() == 2 && w[0] == "sys") {
        uint64_t v;
        if (const SysCommandInfo* c = FindSysCommand(std::string_view(w[1]))) {
            s.value = c->word();
            s.what = std::string(c->name);
        } else if (Number(w[1], v) && v <= 0xFFFFFFFFull) {
            s.value = uint32_t(v);
            const SysCommandInfo* known = FindSysCommand(s.value);
            s.what = known ? std::string(known->name) : "command " + w[1];
        } else {
            return Print("unknown command '%s'\n", w[1].c_str());
        }
        s.kind = Kind::Command;
    } else if (w.size() == 1) {
        // The last colon is the separator, so a path may contain colons of its own. If no number
        // follows it, the whole word goes to Address instead.
        const size_t colon = w[0].rfind(':');
        uint64_t line;
        if (colon != std::string::npos && Number(w[0].substr(colon + 1), line)) {
            if (!symbols_) return Print("no symbols (MAIN.GX.sym not found): cannot find %s\n", w[0].c_str());
            if (!symbols_->FindLine(w[0].substr(0, colon), uint32_t(line), s.value))
                return Print("no instruction at %s\n", w[0].c_str());
        } else if (!Address(host, w[0], s.value, error)) {
            return Print("%s\n", error.c_str());
        }
        char b[32];
        std::snprintf(b, sizeof b, "0x%08X", s.value);
        s.what = b;
        if (symbols_ && !symbols_->Describe(s.value).empty()) s.what += " <" + symbols_->Describe(s.value) + ">";
        if (symbols_ && !symbols_->LineText(s.value).empty()) s.what += " " + symbols_->LineText(s.value);
        addressStops_.insert(s.value);
    } else {
        return Print("break takes an address, a label, FILE:LINE, msg CODE or sys COMMAND\n");
    }
    // Ids only go up and are not given out again after a delete, so a number the user has seen
    // keeps its meaning.
    ++nextId_;
    stops_.push_back(s);
    Print("stop %d: %s\n", s.id, s.what.c_str());
}

// Returns true when the run should go on and false when Prompt should read another line. The line
// must have at least one word.
bool Debugger::Command(Host& host, const std::string& line, uint32_t pc) {
    std::vector<std::string> w = Words(line);
    const std::string& c = w[0];
    const std::string rest = line.substr(line.find(c) + c.size());
    const uint8_t* mem = host.vm.base;
    std::string error;
    if (c == "s" || c == "step") {
        uint64_t n = 1;
        // The upper limit is the largest int, the type the count is converted to.
        if (w.size() > 1 && (!Number(w[1], n) || n == 0 || n > 0x7FFFFFFF)) {
            Print("step takes a count\n");
            return false;
        }
        mode_ = Mode::Step;
        stepsLeft_ = int(n);
        return true;
    }
    if (c == "n" || c == "next") {
        const uint32_t word = LoadU32(mem + pc);
        const isa::Kind k = isa::Decode(word).kind;
        // A call is followed to the instruction after it, which is 8 bytes on for JSR and 4 for
        // JSRR: from 0x200 that is 0x208 or 0x204. Anything else is treated as a single step.
        if (k == isa::Kind::Jsr || k == isa::Kind::Jsrr) {
            mode_ = Mode::Next;
            nextReturn_ = pc + (k == isa::Kind::Jsr ? 8 : 4);
            nextSp_ = LoadU32(mem + cb::kSP);
        } else {
            mode_ = Mode::Step;
            stepsLeft_ = 1;
        }
        return true;
    }
    if (c == "finish") {
        mode_ = Mode::Finish;
        finishFp_ = LoadU32(mem + cb::kFP);
        // True at once if the current instruction is itself the return. Otherwise this clears the
        // flag left set by an earlier finish, which would end the new one after a single
        // instruction.
        finishArmed_ = isa::Decode(LoadU32(mem + pc)).kind == isa::Kind::Ret;
        return true;
    }
    if (c == "c" || c == "continue") {
        mode_ = Mode::Run;
        return true;
    }
    if (c == "q" || c == "quit") {
        // The run ends before the instruction it stopped at, and the process with status 0.
        mode_ = Mode::Detached;
        // Detached is set before the request, so no hook prompts again while the run is ending.
        RequestExit(host, kExitOk);
        return true;
    }
    if (c == "b" || c == "break") {
        AddStop(host, rest);
        return false;
    }
    if (c == "watch") {
        uint32_t a;
        if (w.size() != 2 || !Address(host, w[1], a, error)) {
            Print("%s\n", error.empty() ? "watch takes an address" : error.c_str());
            return false;
        }
        // The sum is made in 64 bits: in 32 bits, 0xFFFFFFFE plus 4 would wrap to 2 and pass. The
        // test must come before the LoadU32 below, which reads the starting value.
        if (uint64_t(a) + 4 > host.vm.size) {
            Print("0x%X lies outside the machine's memory\n", a);
            return false;
        }
        Stop s{nextId_++, Kind::Watch, a, "", LoadU32(mem + a)};
        char b[64];
        std::snprintf(b, sizeof b, "watch [0x%X] (now 0x%X)", a, s.last);
        s.what = b;
        stops_.push_back(s);
        Print("stop %d: %s\n", s.id, s.what.c_str());
        return false;
    }
    if (c == "delete") {
        uint64_t id;
        if (w.size() != 2 || !Number(w[1], id)) {
            Print("delete takes a stop number\n");
            return false;
        }
        for (size_t k = 0; k < stops_.size(); ++k)
            if (uint64_t(stops_[k].id) == id) {
                if (stops_[k].kind == Kind::Address) {
                    const uint32_t a = stops_[k].value;
                    stops_.erase(stops_.begin() + long(k));
                    bool still = false;
                    // Two stops may share one address, so the address leaves addressStops_ only
                    // when no other Address stop still uses it. The value was copied first because
                    // the erase has already removed the entry.
                    for (const Stop& s : stops_) still |= s.kind == Kind::Address && s.value == a;
                    if (!still) addressStops_.erase(a);
                } else {
                    stops_.erase(stops_.begin() + long(k));
                }
                Print("deleted stop %d\n", int(id));
                return false;
            }
        Print("no stop %d\n", int(id));
        return false;
    }
    if (c == "stops") {
        if (stops_.empty()) Print("no stops\n");
        for (const Stop& s : stops_) Print("%d  %s\n", s.id, s.what.c_str());
        return false;
    }
    if (c == "r" || c == "regs") {
        ShowRegisters(host);
        return false;
    }
    if (c == "cb") {
        ShowControlBlock(host);
        return false;
    }
    if (c == "x/b" || c == "x/w" || c == "x/s") {
        uint32_t a;
        uint64_t n = c == "x/b" ? 16 : 8;
        if (w.size() < 2 || w.size() > 3 || !Address(host, w[1], a, error) ||
            (w.size() == 3 && (!Number(w[2], n) || n == 0 || n > 4096))) {
            Print("%s\n", error.empty() ? "x/b ADDR [N], x/w ADDR [N], x/s ADDR" : error.c_str());
            return false;
        }
        // The third character of the command, b, w or s, selects the format.
        ShowMemory(host, c[2], a, uint32_t(n));
        return false;
    }
    if (c == "heap") {
        ShowHeap(host);
        return false;
    }
    if (c == "queue") {
        ShowQueue(host);
        return false;
    }
    if (c == "bitmaps") {
        ShowBitmaps(host);
        return false;
    }
    if (c == "where") {
        Print("=> %s\n", Where(host, pc).c_str());
        return false;
    }
    if (c == "help" || c == "h" || c == "?") {
        Print("%s", kHelp);
        return false;
    }
    Print("unknown command '%s' (help lists them)\n", c.c_str());
    return false;
}

// ---- Views ------------------------------------------------------------------------------

void Debugger::ShowRegisters(Host& host) {
    const uint8_t* mem = host.vm.base;
    for (unsigned r = 0; r < 16; ++r)
        Print("R%-2u 0x%016llX%s", r, (unsigned long long)LoadU64(mem + cb::Reg(r)), r % 4 == 3 ? "\n" : "  ");
    const uint8_t f = mem[cb::kFlags];
    Print("PC  0x%08X  SP  0x%08X  FP  0x%08X  Flags %u (%s%s%s)\n", LoadU32(mem + cb::kPC), LoadU32(mem + cb::kSP),
          LoadU32(mem + cb::kFP), f, f & kFlagNegative ? "N" : "-", f & kFlagZero ? "Z" : "-",
          f & kFlagOdd ? "O" : "-");
}

void Debugger::ShowControlBlock(Host& host) {
    const uint8_t* mem = host.vm.base;
    // Only the 32-bit fields go through this table; the fields below it are bytes or a 64-bit
    // value, or share a line.
    static constexpr std::pair<const char*, uint32_t> kWords[] = {
        {"PC", cb::kPC},         {"StackTop", cb::kStackTop},     {"StackLimit", cb::kStackLimit},
        {"SP", cb::kSP},         {"FP", cb::kFP},                 {"YieldChain", cb::kYieldChain},
        {"BlockCount", cb::kBlockCount}};
    for (auto [name, off] : kWords) Print("%-11s 0x%08X\n", name, LoadU32(mem + off));
    Print("%-11s %u\n", "Flags", mem[cb::kFlags]);
    Print("%-11s %u\n", "Result", mem[cb::kResult]);
    Print("%-11s %u.%u platform %u\n", "HostVersion", mem[cb::kHostMajor], mem[cb::kHostMinor],
          mem[cb::kHostPlatform]);
    Print("%-11s 0x%016llX\n", "ImmScratch", (unsigned long long)LoadU64(mem + cb::kImmScratch));
    Print("%-11s %u.%u, ImageSize %u, DataSize %u, StackSize %u, HeapSize %u\n", "header", mem[cb::kVersionMajor],
          mem[cb::kVersionMinor], LoadU32(mem + cb::kImageSize), LoadU32(mem + cb::kDataSize),
          LoadU32(mem + cb::kStackSize), LoadU32(mem + cb::kHeapSize));
}

void Debugger::ShowMemory(Host& host, char unit, uint32_t addr, uint32_t count) {
    const uint8_t* mem = host.vm.base;
    const uint64_t size = host.vm.size;
    if (unit == 's') {
        const std::string text = QuotedGuestString(ByteView{mem, size}, addr, 4096);
        if (text.empty())
            Print("0x%08X: no text ends inside the machine's memory\n", addr);
        else
            Print("0x%08X: %s\n", addr, text.c_str());
        return;
    }
    const uint32_t bytes = unit == 'w' ? 4 : 1, perLine = unit == 'w' ? 4 : 16;
    for (uint32_t k = 0; k < count; ++k) {
        // The address is kept in 64 bits so that a range near the top does not wrap round to 0.
        // With 0x1000 bytes of memory, `x/w 0xFF8` prints the words at 0xFF8 and 0xFFC and then
        // reports the end of memory.
        const uint64_t a = uint64_t(addr) + uint64_t(k) * bytes;
        if (k % perLine == 0) Print("%s0x%08llX:", k ? "\n" : "", (unsigned long long)a);
        if (a + bytes > size) {
            Print(" (end of memory)");
            break;
        }
        if (unit == 'w')
            Print(" %08X", LoadU32(mem + a));
        else
            Print(" %02X", mem[a]);
    }
    Print("\n");
}

void Debugger::ShowHeap(Host& host) {
    const HeapState& h = host.heap;
    Print("HeapBase 0x%X  HeapTop 0x%X  HeapSize %u\n", host.vm.heapBase, h.heapTop, host.vm.heapSize);
    // Indexed by the numeric value of HeapList, so the order must match that enum. The first name
    // holds its place although spare records are skipped below.
    static constexpr const char* kLists[] = {"spare", "freed", "used", "locked"};
    unsigned shown = 0;
    for (size_t k = 0; k < h.records.size(); ++k) {
        const HeapRecord& r = h.records[k];
        if (r.list == HeapList::Spare) continue;
        if (shown++ == 0) Print("handle  list    address     size        capacity    locks\n");
        // The handle shown is the record's index in the table, so gaps in the numbers are the
        // skipped spare records.
        Print("%-7zu %-7s 0x%08X  %-10u  %-10u  %u\n", k, kLists[unsigned(r.list) & 3], r.address, r.size, r.capacity,
              r.lockCount);
    }
    if (shown == 0) Print("no handles in use\n");
}

void Debugger::ShowQueue(Host& host) {
    const MessageState& m = host.msg;
    if (m.head == m.tail) {
        Print("no messages waiting\n");
        return;
    }
    // The queue is a ring in which equal head and tail mean empty. The remainder wraps the index:
    // with head at the last slot and tail at 1, this prints the last slot, then slot 0, and stops.
    // Nothing is taken out of the queue.
    for (uint32_t k = m.head; k != m.tail; k = (k + 1) % kQueueSlots) {
        const Message& q = m.queue[k];
        Print("%-4u %-16s %u, %u, %u\n", q.code, MessageName(q.code).c_str(), q.p1, q.p2, q.p3);
    }
}

void Debugger::ShowBitmaps(Host& host) {
    const GfxState& g = host.gfx;
    auto show = [&](const char* name, const HostBitmap& b) {
        // A bitmap without pixels is reported as none, and its size and clip fields are not
        // printed.
        if (!b.pixels) return Print("%-12s none\n", name);
        Print("%-12s %ux%u pitch %u clip %u,%u %ux%u\n", name, b.info.width, b.info.height, b.info.pitch,
              b.info.clipLeft, b.info.clipTop, b.info.clipWidth, b.info.clipHeight);
    };
    show("screen (0)", g.screen);
    show("text", g.textScratch);
    // The selected views are handles rather than bitmaps, so only the handle is shown, with
    // kNoView standing for no selection.
    auto view = [&](const char* name, int64_t h) {
        if (h == kNoView)
            Print("%-12s none\n", name);
        else
            Print("%-12s bitmap 0x%llX\n", name, (unsigned long long)h);
    };
    view("destination", g.hDST);
    view("source", g.hSRC);
}

}  // namespace velm
