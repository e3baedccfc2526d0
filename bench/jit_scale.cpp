// The loop compiler on game-shaped workloads, each run compiled and with --no-jit in one run:
//   sys      N loops of 5 instructions, a system call (the tick count) after each, repeated
//   calls    N small functions, each one such loop, called round robin
//   collide  six functions whose addresses share one window of the loop-head table, called 64
//            times each in turn (bodies of B instructions)
//   long     one loop whose body is B instructions
//   syscall  one loop whose body is a system call (the tick count)
//   pixel    one loop whose body reads a pixel of a 64 x 64 heap bitmap (SYS_GETPIXEL)
//   callee   one loop whose body calls a small function placed after the caller's return, so
//            that the call leaves the caller's compiled code
// Programs are written as gxasm text here and assembled in memory. Every shape checks that the
// compiled run leaves the same R0 as the interpreted one.
// Usage: jit_scale [--iters N] [--shape NAME] [--loops L] [--jit-only] (N: loop iterations per
// sys/calls program, default 2*10^7; NAME: one shape alone; L: the sys and calls shapes with L
// loops alone; --jit-only: the compiled runs alone, for a profile of the compiled code, with
// nothing to compare against)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "assembler.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "vm/interp.h"
#include "vm/jit.h"
#include "vm/loader.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    double seconds = 0;
    uint64_t r0 = 0;
    velm::JitStats stats;
};

// Loads the image into a fresh host and runs one delivery from 512 (return address 0).
Result RunImage(const std::string& image, bool jit) {
    const fs::path dir = fs::temp_directory_path() / ("velm-jitscale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    if (!velm::gxasm::WriteOutputFile((dir / "MAIN.GX").string(), image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    velm::HeadlessPlatform platform;
    velm::HostOptions o;
    o.jit = jit;
    o.gamePath = dir.string();
    o.saveDir = (dir / "save").string();
    o.headless = true;
    auto host = std::make_unique<velm::Host>(platform, o);
    velm::SetUpFolders(*host);
    if (!velm::LoadProgramImage(*host)) {
        std::fprintf(stderr, "cannot load the program\n");
        std::exit(1);
    }
    velm::Machine& m = host->vm;
    const uint32_t sp = velm::CbU32(m, velm::cb::kSP) - 24;
    std::memset(m.base + sp, 0, 24);
    velm::SetCbU32(m, velm::cb::kSP, sp);
    velm::SetCbU32(m, velm::cb::kPC, 512);
    const auto t0 = std::chrono::steady_clock::now();
    velm::RunMachine(*host);
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!platform.alerts.empty()) {
        std::fprintf(stderr, "alert: %s\n", platform.alerts.back().c_str());
        std::exit(1);
    }
    r.r0 = velm::Reg(m, 0);
    r.stats = velm::JitStatsOf(m);
    fs::remove_all(dir);
    return r;
}

std::string Assemble(const std::string& source) {
    const auto res = velm::gxasm::Assemble(source, "jit_scale.s");
    if (!res.ok) {
        std::fprintf(stderr, "%s", res.ErrorText().c_str());
        std::exit(1);
    }
    return res.image;
}

const char* const kPrologue = R"(
        .stacksize 65536
main:   enter  0, 0
        mov.q  R1, 0
        mov.q  R2, 0
)";
const char* const kLoopBody = "        add.q  R1, R3\n        xor.q  R2, R1\n        add.q  R2, R3\n";

// N loops of `iters` iterations each, repeated `rounds` times, with a system call after each loop.
std::string SysProgram(unsigned n, uint32_t iters, uint32_t rounds) {
    std::string s = kPrologue;
    s += "        mov.d  R5, " + std::to_string(iters) + "\n        mov.d  R4, " + std::to_string(rounds) + "\n.outer:\n";
    for (unsigned k = 0; k < n; ++k) {
        s += "        mov.q  R3, R5\n.l" + std::to_string(k) + ":\n" + kLoopBody;
        s += "        sub.q  R3, 1\n        bne    .l" + std::to_string(k) + "\n        sys    SYS_TICKS\n";
    }
    s += "        sub.d  R4, 1\n        bne    .outer\n        xor.q  R1, R2\n        mov.q  R0, R1\n        ret\n";
    return s;
}

// N functions of one such loop each, called round robin `rounds` times.
std::string CallsProgram(unsigned n, uint32_t iters, uint32_t rounds) {
    std::string s = kPrologue;
    s += "        mov.d  R5, " + std::to_string(iters) + "\n        mov.d  R4, " + std::to_string(rounds) + "\n.outer:\n";
    for (unsigned k = 0; k < n; ++k) s += "        jsr    f" + std::to_string(k) + ", 0\n";
    s += "        sub.d  R4, 1\n        bne    .outer\n        xor.q  R1, R2\n        mov.q  R0, R1\n        ret\n";
    for (unsigned k = 0; k < n; ++k) {
        const std::string f = "f" + std::to_string(k);
        s += f + ":     enter  0, 0\n        mov.q  R3, R5\n" + f + ".l:\n" + kLoopBody;
        s += "        sub.q  R3, 1\n        bne    " + f + ".l\n        ret\n";
    }
    return s;
}

// One loop whose body is a system call (the tick count): what a system call costs from compiled
// code beside the interpreter's.
std::string SyscallProgram(uint32_t iters) {
    std::string s = kPrologue;
    s += "        mov.q  R3, " + std::to_string(iters) + "\n.l:\n        sys    SYS_TICKS\n";
    s += "        add.q  R1, R14\n        sub.q  R3, 1\n        bne    .l\n        mov.q  R0, R3\n        ret\n";
    return s;
}

// One loop whose body reads a pixel of a heap bitmap, at a column that moves with the count.
std::string PixelProgram(uint32_t iters) {
    std::string s = kPrologue;
    s += "        sys    SYS_NEWBM, 64, 64\n        mov.d  R6, R14\n";
    s += "        mov.q  R3, " + std::to_string(iters) + "\n.l:\n        mov.d  R7, R3\n        and.d  R7, 63\n";
    s += "        sys    SYS_GETPIXEL, R6, R7, 5\n";
    s += "        add.q  R1, R14\n        sub.q  R3, 1\n        bne    .l\n        mov.q  R0, R1\n        ret\n";
    return s;
}

// One loop whose body calls a function of two instructions: what a call from compiled code to
// other compiled code costs.
std::string CalleeProgram(uint32_t iters) {
    std::string s = kPrologue;
    s += "        mov.q  R3, " + std::to_string(iters) + "\n.l:\n        jsr    g, 0\n";
    s += "        sub.q  R3, 1\n        bne    .l\n        xor.q  R1, R2\n        mov.q  R0, R1\n        ret\n";
    s += "g:      enter  0, 0\n        add.q  R1, R3\n        xor.q  R2, R1\n        ret\n";
    return s;
}

// Instructions of one word each, so that a function's size is known before it is assembled.
std::string BodyInsns(unsigned b) {
    std::string s;
    for (unsigned i = 0; i < b; ++i) s += i % 2 ? "        xor.q  R2, R1\n" : "        add.q  R1, R3\n";
    return s;
}

// Six functions at 65536 + k * stride (zero bytes between), whose heads share one window of the loop-head table; each
// runs `iters` iterations of a body of `b` instructions and is called 64 times in a row, in turn,
// for `rounds` rounds.
std::string CollideProgram(unsigned b, uint32_t iters, uint32_t rounds) {
    constexpr uint32_t kBase = 65536;
    const uint32_t fnBytes = 4 * (b + 5);  // enter, mov, body, sub, bne, ret: one word each
    uint32_t stride = 0;
    for (uint32_t d = (fnBytes + 3) & ~3u; d < (1u << 22) && !stride; d += 4) {
        bool same = true;
        for (uint32_t k = 1; k < 6 && same; ++k)
            same = velm::JitHeadWindow(kBase + k * d) == velm::JitHeadWindow(kBase) &&
                   velm::JitHeadWindow(kBase + k * d + 8) == velm::JitHeadWindow(kBase + 8);
        if (same) stride = d;
    }
    if (!stride) {
        std::fprintf(stderr, "no colliding stride for %u-instruction bodies\n", b);
        std::exit(1);
    }
    std::string s = kPrologue;
    s += "        mov.d  R5, " + std::to_string(iters) + "\n        mov.d  R4, " + std::to_string(rounds) + "\n.outer:\n";
    for (unsigned k = 0; k < 6; ++k) {
        s += "        mov.d  R7, 64\n.c" + std::to_string(k) + ":  jsr    f" + std::to_string(k) + ", 0\n";
        s += "        sub.d  R7, 1\n        bne    .c" + std::to_string(k) + "\n";
    }
    s += "        sub.d  R4, 1\n        bne    .outer\n        xor.q  R1, R2\n        mov.q  R0, R1\n        ret\n";
    s += "        .align 65536\n";
    for (unsigned k = 0; k < 6; ++k) {
        const std::string f = "f" + std::to_string(k);
        s += f + ":     enter  0, 0\n        mov.q  R3, R5\n" + f + ".l:\n" + BodyInsns(b);
        s += "        sub.q  R3, 1\n        bne    " + f + ".l\n        ret\n";
        s += "        .space " + std::to_string(stride - fnBytes) + "\n";
    }
    return s;
}

// One loop of `iters` iterations over a body of `b` instructions.
std::string LongProgram(unsigned b, uint32_t iters) {
    std::string s = kPrologue;
    s += "        mov.q  R3, " + std::to_string(iters) + "\n.l:\n" + BodyInsns(b);
    s += "        sub.q  R3, 1\n        bne    .l\n        xor.q  R1, R2\n        mov.q  R0, R1\n        ret\n";
    return s;
}

bool jitOnly = false;  // --jit-only

// Runs the image compiled and interpreted; prints one row. Returns the compiled seconds.
double Row(const char* shape, unsigned n, const std::string& image, double reference, double perUnit) {
    const Result jit = RunImage(image, true);
    if (jitOnly) {
        std::printf("%-8s %6u %10.3f %10s %9s %9.2f %9.2f %8llu %8llu %8llu\n", shape, n, jit.seconds, "-", "-",
                    reference > 0 ? jit.seconds / reference : 1.0, jit.seconds * 1e9 / perUnit,
                    (unsigned long long)jit.stats.compiled, (unsigned long long)jit.stats.entries,
                    (unsigned long long)jit.stats.direct);
        return jit.seconds;
    }
    const Result interp = RunImage(image, false);
    if (jit.r0 != interp.r0) {
        std::fprintf(stderr, "%s %u: compiled R0 %llu, interpreted %llu\n", shape, n, (unsigned long long)jit.r0,
                     (unsigned long long)interp.r0);
        std::exit(1);
    }
    std::printf("%-8s %6u %10.3f %10.3f %9.2f %9.2f %9.2f %8llu %8llu %8llu\n", shape, n, jit.seconds, interp.seconds,
                jit.seconds / interp.seconds, reference > 0 ? jit.seconds / reference : 1.0, jit.seconds * 1e9 / perUnit,
                (unsigned long long)jit.stats.compiled, (unsigned long long)jit.stats.entries,
                (unsigned long long)jit.stats.direct);
    return jit.seconds;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t total = 20'000'000;
    std::string only;  // --shape NAME: that shape alone
    unsigned loops = 0;  // --loops L: sys and calls with L loops alone
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jit-only") == 0) jitOnly = true;
        if (i + 1 == argc) break;
        if (std::strcmp(argv[i], "--iters") == 0) total = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--shape") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--loops") == 0) loops = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
    }
    auto wanted = [&](const char* shape) { return only.empty() || only == shape; };
    std::printf("%-8s %6s %10s %10s %9s %9s %9s %8s %8s %8s\n", "shape", "N/B", "jit s", "no-jit s", "jit/nojit", "vs first",
                "ns/unit", "compiled", "entries", "direct");
    // sys, calls: `total` iterations over N loops, 10 rounds (ns per iteration).
    for (const char* shape : {"sys", "calls"}) {
        if (!wanted(shape)) continue;
        double first = 0;
        for (unsigned n : {1u, 10u, 100u, 1000u, 10000u}) {
            if (loops && n != loops) continue;
            const uint32_t rounds = 10;
            const uint32_t iters = uint32_t(std::max<uint64_t>(1, total / (uint64_t(n) * rounds)));
            const std::string src = std::strcmp(shape, "sys") == 0 ? SysProgram(n, iters, rounds) : CallsProgram(n, iters, rounds);
            const double s = Row(shape, n, Assemble(src), first, double(iters) * n * rounds);
            if (n == 1) first = s;
        }
    }
    // collide: bodies of B instructions, 2 iterations a call (ns per call).
    for (unsigned b : {20u, 60u, 120u}) {
        if (!wanted("collide")) break;
        const uint32_t rounds = uint32_t(std::max<uint64_t>(1, total / 20 / (6 * 64)));
        Row("collide", b, Assemble(CollideProgram(b, 2, rounds)), 0, double(rounds) * 6 * 64);
    }
    // syscall: `total` / 10 system calls from one loop (ns per call and iteration).
    if (wanted("syscall")) {
        const uint32_t iters = uint32_t(std::max<uint64_t>(1, total / 10));
        Row("syscall", 1, Assemble(SyscallProgram(iters)), 0, double(iters));
    }
    // pixel: as many pixel reads (ns per read and iteration).
    if (wanted("pixel")) {
        const uint32_t iters = uint32_t(std::max<uint64_t>(1, total / 10));
        Row("pixel", 1, Assemble(PixelProgram(iters)), 0, double(iters));
    }
    // callee: `total` / 10 calls (ns per call and iteration).
    if (wanted("callee")) {
        const uint32_t iters = uint32_t(std::max<uint64_t>(1, total / 10));
        Row("callee", 1, Assemble(CalleeProgram(iters)), 0, double(iters));
    }
    // long: about `total` * 5 instructions whatever the body size (ns per instruction).
    double first = 0;
    for (unsigned b : {64u, 128u, 256u, 512u, 1024u, 2048u}) {
        if (!wanted("long")) break;
        const uint32_t iters = uint32_t(std::max<uint64_t>(1, total * 5 / (b + 2)));
        const double s = Row("long", b, Assemble(LongProgram(b, iters)), first, double(iters) * (b + 2));
        if (b == 64) first = s;
    }
    return 0;
}
