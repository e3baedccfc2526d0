// The window the tools (tracer, debugger, recorder) have into a running machine. A Host holds at
// most one observer of instructions and one of calls; with neither set, nothing here costs
// anything: the interpreter selects its observed dispatch once per run, and the system-call and
// delivery paths test one pointer per call.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

class MachineObserver {
  public:
    // Before each interpreted instruction, with PC, SP, FP and Flags written back to the
    // ControlBlock. Runs with an instruction observer interpret every instruction (no compiled
    // loops). The observer reads the machine; it does not change it, but it may end the process
    // (RequestExit), and the run then ends before this instruction.
    virtual void BeforeInstruction(Host& host, uint32_t pc) {}
    // When a run of the interpreter ends (the handler returned, HALT, YIELD or a fatal report).
    virtual void RunEnded(Host& host) {}
    // Around each system call; R15 holds the ParamBlock's address.
    virtual void BeforeSys(Host& host) {}
    virtual void AfterSys(Host& host) {}
    // Before a message reaches the program's handler: its code and parameters.
    virtual void BeforeMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3) {}

  protected:
    ~MachineObserver() = default;
};

}  // namespace velm
