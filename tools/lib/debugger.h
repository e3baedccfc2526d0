// The console debugger behind velm --debug. It stops before the first instruction and then
// where it is told: at an address, a label or a source line, at a message code, at a system
// command, when a watched memory word changes, after a step, a next (over JSR) or a finish. At
// a stop it shows and reads the machine: registers, the ControlBlock fields, memory as bytes,
// words or text, the heap table, the message queue and the bitmaps. It watches through the
// observer window (vm/observer.h) and passes what it sees on to another observer (the tracer).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vm/observer.h"
#include "vm/symbols.h"

namespace velm {

class LineInput;

class Debugger : public MachineObserver {
  public:
    explicit Debugger(const SymbolTable* symbols, FILE* in = stdin, FILE* out = stdout);
    ~Debugger();
    void Attach(Host& host);  // in front of the host's current observers

    void BeforeInstruction(Host& host, uint32_t pc) override;
    void RunEnded(Host& host) override;
    void BeforeSys(Host& host) override;
    void AfterSys(Host& host) override;
    void BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) override;

  private:
    enum class Mode { Run, Step, Next, Finish, Detached };
    enum class Kind { Address, Message, Command, Watch };
    struct Stop {
        int id;
        Kind kind;
        uint32_t value;    // address, message code or command word
        std::string what;  // as shown in the list
        uint32_t last = 0;  // Watch: the word's value when last seen
    };

    void Prompt(Host& host, const std::string& reason, uint32_t pc);
    // Runs one command line; true when it resumes the program.
    bool Command(Host& host, const std::string& line, uint32_t pc);
    bool Address(Host& host, const std::string& text, uint32_t& out, std::string& error) const;
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string Where(Host& host, uint32_t pc) const;
    void ShowRegisters(Host& host);
    void ShowControlBlock(Host& host);
    void ShowMemory(Host& host, char unit, uint32_t addr, uint32_t count);
    void ShowHeap(Host& host);
    void ShowQueue(Host& host);
    void ShowBitmaps(Host& host);
    void AddStop(Host& host, const std::string& args);

    const SymbolTable* symbols_;
    FILE* out_;
    std::unique_ptr<LineInput> input_;
    MachineObserver* nextStep_ = nullptr;  // the observers it passes on to
    MachineObserver* nextCall_ = nullptr;
    Mode mode_ = Mode::Step;  // stop at the first instruction
    int stepsLeft_ = 1;
    uint32_t nextReturn_ = 0, nextSp_ = 0;  // next: the return address and SP of the call
    uint32_t finishFp_ = 0;
    bool finishArmed_ = false;  // finish: the frame's RET has run
    bool handlerReturned_ = false;
    std::string pendingReason_;  // a message or command stop, shown at the next instruction
    std::vector<Stop> stops_;
    std::unordered_set<uint32_t> addressStops_;
    int nextId_ = 1;
    uint32_t sysPc_ = 0;
};

}  // namespace velm
