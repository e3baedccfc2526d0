// One machine benchmark: loads the MAIN.GX that gxasm built from bench/<name>.s and runs it as
// one message handler (PC = 512, a frame returning to 0). Google Benchmark by default;
// `--once` runs it one time and prints the seconds and R0 (used by run_vm_bench.sh); `--no-jit`
// interprets every instruction (the loop compiler off).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "vm/interp.h"
#include "vm/loader.h"

namespace {

struct BenchMachine {
    velm::HeadlessPlatform platform;
    std::unique_ptr<velm::Host> host;
    uint32_t sp0 = 0;

    explicit BenchMachine(bool jit = true) {
        velm::HostOptions o;
        o.jit = jit;
        o.gamePath = VELM_BENCH_GAME_DIR;
        o.saveDir = "/tmp/velm-bench-save";
        o.headless = true;
        host = std::make_unique<velm::Host>(platform, o);
        velm::SetUpFolders(*host);
        if (!velm::LoadProgramImage(*host)) {
            std::fprintf(stderr, "cannot load %s/MAIN.GX\n", VELM_BENCH_GAME_DIR);
            std::exit(1);
        }
        sp0 = velm::CbU32(host->vm, velm::cb::kSP);
    }
    // One delivery: a fresh frame returning to 0 with four zero arguments.
    uint64_t Run() {
        velm::Machine& m = host->vm;
        const uint32_t sp = sp0 - 24;
        std::memset(m.base + sp, 0, 24);
        velm::SetCbU32(m, velm::cb::kSP, sp);
        velm::SetCbU32(m, velm::cb::kPC, 512);
        velm::RunMachine(*host);
        if (!platform.alerts.empty()) {
            std::fprintf(stderr, "alert: %s\n", platform.alerts.back().c_str());
            std::exit(1);
        }
        return velm::Reg(m, 0);
    }
};

void BM_Machine(benchmark::State& state) {
    BenchMachine bm;
    for (auto _ : state) benchmark::DoNotOptimize(bm.Run());
}
BENCHMARK(BM_Machine)->Name(VELM_BENCH_NAME)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    bool jit = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-jit") == 0) jit = false;
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        BenchMachine bm(jit);
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t r = bm.Run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.4f %llu\n", s, static_cast<unsigned long long>(r));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
