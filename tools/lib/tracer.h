// The tracer behind velm --trace and --trace-sys: one line per executed instruction (address,
// label, the instruction in gxasm's syntax, the registers and memory words it changed, Flags),
// and one line per system call (command, decoded arguments, result, heap effects). It watches
// through the machine's observer window (vm/observer.h), so runs with an instruction trace are
// interpreted; a run without tracing pays nothing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/observer.h"
#include "vm/symbols.h"

namespace velm {

struct TraceSettings {
    FILE* steps = nullptr;     // instruction lines (null: none)
    FILE* calls = nullptr;     // system-call lines (null: none)
    bool haveFrom = false;     // start at the first execution of `from`
    uint32_t from = 0;
    uint64_t count = UINT64_MAX;  // instruction lines at most
};

// The text of one instruction at pc as gxasm writes it, targets named by `symbols` when given;
// reads only the words inside the block.
std::string InstructionText(const uint8_t* mem, uint32_t size, uint32_t pc, const SymbolTable* symbols);

class Tracer : public MachineObserver {
  public:
    Tracer(TraceSettings settings, const SymbolTable* symbols) : s_(settings), symbols_(symbols) {}
    void Attach(Host& host);  // sets the host's observers for what is traced

    void BeforeInstruction(Host& host, uint32_t pc) override;
    void RunEnded(Host& host) override;
    void BeforeSys(Host& host) override;
    void AfterSys(Host& host) override;

    uint64_t lines() const { return lines_; }

  private:
    struct Range {
        uint32_t addr;
        std::vector<uint8_t> before;
    };
    void Finish(Host& host);  // writes the line of the pending instruction
    const std::string& Text(Host& host, uint32_t pc);

    TraceSettings s_;
    const SymbolTable* symbols_;
    bool started_ = false, done_ = false, pending_ = false;
    uint64_t lines_ = 0;
    uint32_t pendingPc_ = 0;
    uint8_t cbBefore_[512] = {};
    std::vector<Range> ranges_;
    struct Cached {
        uint32_t words[4];
        std::string text;
    };
    std::unordered_map<uint32_t, Cached> texts_;
    // The system call in progress.
    uint32_t sysPc_ = 0;
    std::string sysText_;
    uint64_t r14Before_ = 0, stampBefore_ = 0;
    uint32_t heapTopBefore_ = 0;
};

}  // namespace velm
