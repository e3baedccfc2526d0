// Start-up: the host run headless on a game that ends itself at its first message
// (bench/startup.s), as a fresh process each time, beside the same executable printing its
// version (loading the program and its libraries, nothing of the host's own start-up); the
// difference is the host's start-up to the first delivered message. With VELM_BENCH_OTHER_HOST
// naming another build's executable (an older one, say), the same start of that one is
// measured in the same run, and so is a C program that does nothing (bench/bare.c), the cost of
// starting any process here. Results in bench/README.md.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the host `exe` with `args` and waits for it; false when it could not be started.
bool RunHost(const std::vector<std::string>& args, std::string exe = VELM_BENCH_HOST) {
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

void BM_HeadlessStart(benchmark::State& state) {
    std::string saves = std::string(VELM_BENCH_GAME_DIR) + "/saves";
    for (auto _ : state)
        if (!RunHost({"--headless", "--save-dir", saves, VELM_BENCH_GAME_DIR})) state.SkipWithError("cannot start");
}
BENCHMARK(BM_HeadlessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadlessStartOtherHost(benchmark::State& state) {
    const char* other = std::getenv("VELM_BENCH_OTHER_HOST");
    std::string saves = std::string(VELM_BENCH_GAME_DIR) + "/saves";
    for (auto _ : state)
        if (!other || !RunHost({"--headless", "--save-dir", saves, VELM_BENCH_GAME_DIR}, other))
            state.SkipWithError("VELM_BENCH_OTHER_HOST not set or not runnable");
}
BENCHMARK(BM_HeadlessStartOtherHost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareProcess(benchmark::State& state) {
    for (auto _ : state)
        if (!RunHost({}, VELM_BENCH_BARE)) state.SkipWithError("cannot start");
}
BENCHMARK(BM_BareProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessOnly(benchmark::State& state) {
    for (auto _ : state)
        if (!RunHost({"--version"})) state.SkipWithError("cannot start");
}
BENCHMARK(BM_ProcessOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
