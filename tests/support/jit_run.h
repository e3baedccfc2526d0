// One run of an assembled program in a fresh headless host, for the tests that compare the loop
// compiler's runs with the interpreter's: a clock that counts its readings and can ask for a stop
// or end the process at a given one, and the program loaded with PC at 512.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/loader.h"

namespace velm::test {

// A clock that moves on 1 ms at each reading and, at reading `stopAt`, asks the machine to stop
// (as another thread would) or, at `exitAt`, ends the process (0: never).
struct CountingClock : HeadlessPlatform {
    CountingClock() : HeadlessPlatform(HeadlessOptions{}, nullptr) { echo = false; }
    uint64_t MonotonicNanos() override {
        ++readings;
        if (host && readings == stopAt) host->vm.RequestStop(kStopPoll);
        if (host && readings == exitAt) RequestExit(*host, 3);
        return readings * 1000000;
    }
    Host* host = nullptr;
    uint64_t readings = 0, stopAt = 0, exitAt = 0;
};

struct JitRun {
    TempDir game, save;
    CountingClock clock;
    std::unique_ptr<Host> host;
    Machine& m() { return host->vm; }
};

// The program loaded (loop compiler on or off, compiling at `threshold` visits) and ready to run;
// null when it does not load. The clock is not yet tied to the host: set `clock.host` to let it
// ask for a stop or an exit.
inline std::unique_ptr<JitRun> LoadJitRun(const std::string& source, bool jit, uint32_t threshold) {
    auto r = std::make_unique<JitRun>();
    AssembleToFile(source, r->game / "MAIN.GX");
    HostOptions o;
    o.gamePath = r->game.path();
    o.saveDir = r->save.path();
    o.headless = true;
    r->host = std::make_unique<Host>(r->clock, o);
    SetUpFolders(*r->host);
    r->m().jitOptions.enabled = jit;
    r->m().jitOptions.threshold = threshold;
    if (!LoadProgramImage(*r->host)) return nullptr;
    SetCbU32(r->m(), cb::kPC, 512);
    return r;
}

// A message frame (return address 0, no arguments) below SP, so that RET from the program's
// first frame ends the run.
inline void PushMessageFrame(Machine& m) {
    const uint32_t sp = CbU32(m, cb::kSP) - 8;
    StoreU32(m.base + sp, 0);
    StoreU32(m.base + sp + 4, 0);
    SetCbU32(m, cb::kSP, sp);
}

}  // namespace velm::test
