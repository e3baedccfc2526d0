// Start-up: the time from starting build/velm to the end of a game that ends on the first
// timer tick after start-up (its window has then shown its first frame), and the largest
// resident memory of the process, for a headless start (the reference) and a windowed one.
// The windowed rows need a display server; VELM_PRESENT=texture shows what loading the GPU
// renderer (software OpenGL on a machine without a GPU) costs. With VELM_BENCH_OTHER_HOST naming
// another build's executable (an older one, say), its headless and windowed starts are measured
// in the same run.
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/start_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    double residentMB = 0;
};

Run StartVelm(const std::string& exe, const std::vector<std::string>& options, const std::string& present) {
    std::vector<std::string> args{exe};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--save-dir", "/tmp/velm-start-bench-save", VELM_BENCH_START_GAME});
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VELM_PRESENT=", 0) != 0) env.push_back(*e);
    if (!present.empty()) env.push_back("VELM_PRESENT=" + present);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.residentMB = double(usage.ru_maxrss) / 1024.0;
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

void Start(benchmark::State& state, const std::string& exe, const std::vector<std::string>& options,
           const std::string& present) {
    if (options.empty() && !std::getenv("DISPLAY")) {
        state.SkipWithError("no display server (DISPLAY is not set)");
        return;
    }
    double resident = 0;
    for (auto _ : state) {
        Run run = StartVelm(exe, options, present);
        if (!run.ok) {
            state.SkipWithError("velm did not run the game to its end");
            return;
        }
        state.SetIterationTime(run.seconds);
        resident = std::max(resident, run.residentMB);
    }
    state.counters["resident_MB"] = resident;
}

void BM_Start(benchmark::State& state, std::vector<std::string> options, std::string present) {
    Start(state, VELM_BENCH_VELM, options, present);
}

void BM_StartOtherHost(benchmark::State& state, std::vector<std::string> options) {
    const char* other = std::getenv("VELM_BENCH_OTHER_HOST");
    if (!other) {
        state.SkipWithError("VELM_BENCH_OTHER_HOST not set");
        return;
    }
    Start(state, other, options, "");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Start, headless, std::vector<std::string>{"--headless"}, std::string())
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_Start, window, std::vector<std::string>{}, std::string())
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_Start, window_texture, std::vector<std::string>{}, std::string("texture"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StartOtherHost, headless, std::vector<std::string>{"--headless"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StartOtherHost, window, std::vector<std::string>{})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
