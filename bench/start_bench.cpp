// Start-up: the time from starting build/velm to the end of a game, and the largest resident
// memory of the process, for a headless start (the reference) and a windowed one. The "frame"
// game ends once its first frame has been shown (message 16 after WAITPAINT); the "tick" game
// ends on the first timer tick after start-up, 5 ms of real time after the window was made (a
// headless run does not wait for it: its clock is virtual).
// The windowed rows need a display server. The benchmark keeps a connection to it of its own, as
// the other programs of a desktop do: an X server left with no client resets itself, and the
// next start would wait for that reset. The "alone" row leaves velm the server's only client, as
// under xvfb-run. VELM_PRESENT=texture shows what loading the GPU renderer (software OpenGL on a
// machine without a GPU) costs. With VELM_BENCH_OTHER_HOST naming another build's executable (an
// older one, say), its starts are measured in the same run.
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

#if VELM_BENCH_HAVE_X11
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the process
    double residentMB = 0;
};

// The benchmark's own connection to the display server, open or closed as a row asks.
void HoldDisplayConnection(bool hold) {
#if VELM_BENCH_HAVE_X11
    static Display* display = nullptr;
    if (hold && !display) display = XOpenDisplay(nullptr);
    if (!hold && display) {
        XCloseDisplay(display);
        display = nullptr;
    }
#else
    (void)hold;
#endif
}

enum class Game { Frame, Tick };
enum class Server { Shared, Alone };

Run StartVelm(const std::string& exe, const std::vector<std::string>& options, const std::string& present,
              Game game) {
    std::vector<std::string> args{exe};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--save-dir", "/tmp/velm-start-bench-save",
                             game == Game::Frame ? VELM_BENCH_START_FRAME_GAME : VELM_BENCH_START_GAME});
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
            run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

void Start(benchmark::State& state, const std::string& exe, const std::vector<std::string>& options,
           const std::string& present, Game game, Server server) {
    if (options.empty() && !std::getenv("DISPLAY")) {
        state.SkipWithError("no display server (DISPLAY is not set)");
        return;
    }
    if (options.empty()) HoldDisplayConnection(server == Server::Shared);
    double resident = 0, cpu = 0;
    for (auto _ : state) {
        Run run = StartVelm(exe, options, present, game);
        if (!run.ok) {
            state.SkipWithError("velm did not run the game to its end");
            return;
        }
        state.SetIterationTime(run.seconds);
        resident = std::max(resident, run.residentMB);
        cpu += run.cpuSeconds;
    }
    state.counters["resident_MB"] = resident;
    state.counters["cpu_ms"] = state.iterations() ? cpu * 1e3 / double(state.iterations()) : 0;
}

void BM_Start(benchmark::State& state, std::vector<std::string> options, std::string present, Game game,
              Server server) {
    Start(state, VELM_BENCH_VELM, options, present, game, server);
}

void BM_StartOtherHost(benchmark::State& state, std::vector<std::string> options, Game game) {
    const char* other = std::getenv("VELM_BENCH_OTHER_HOST");
    if (!other) {
        state.SkipWithError("VELM_BENCH_OTHER_HOST not set");
        return;
    }
    Start(state, other, options, "", game, Server::Shared);
}

const std::vector<std::string> kHeadless{"--headless"}, kWindow{};

}  // namespace

#define VELM_START_ROW(...) \
    BENCHMARK_CAPTURE(__VA_ARGS__)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)
VELM_START_ROW(BM_Start, headless_frame, kHeadless, std::string(), Game::Frame, Server::Shared);
VELM_START_ROW(BM_Start, window_frame, kWindow, std::string(), Game::Frame, Server::Shared);
VELM_START_ROW(BM_Start, window_frame_alone, kWindow, std::string(), Game::Frame, Server::Alone);
VELM_START_ROW(BM_Start, headless_tick, kHeadless, std::string(), Game::Tick, Server::Shared);
VELM_START_ROW(BM_Start, window_tick, kWindow, std::string(), Game::Tick, Server::Shared);
VELM_START_ROW(BM_Start, window_tick_alone, kWindow, std::string(), Game::Tick, Server::Alone);
VELM_START_ROW(BM_Start, window_frame_texture, kWindow, std::string("texture"), Game::Frame, Server::Shared);
VELM_START_ROW(BM_StartOtherHost, headless_frame, kHeadless, Game::Frame);
VELM_START_ROW(BM_StartOtherHost, window_frame, kWindow, Game::Frame);
VELM_START_ROW(BM_StartOtherHost, headless_tick, kHeadless, Game::Tick);
VELM_START_ROW(BM_StartOtherHost, window_tick, kWindow, Game::Tick);
