// Input through a real window: build/velm runs the recorder program on a virtual X server
// (Xvfb) started and stopped here, xdotool types keys, clicks and turns the wheel into its
// window through the X server's test extension, and the messages the program received (written
// when Escape ends it) are checked against the sequence the handlers must post. Pointer
// positions (message 15) depend on when the X server reports motion and are left out.
// Skips, saying why, when Xvfb or xdotool is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "inp_support.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

extern char** environ;

namespace velm {
namespace {

using Clock = std::chrono::steady_clock;
// Generous limits for a loaded machine; nothing here depends on how fast it goes.
constexpr auto kPatience = std::chrono::seconds(90);

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// A child process (posix_spawn) with DISPLAY set and its output in `logPath`; killed at the end
// if it is still running. `passFd` is handed to the child as descriptor 3.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& display, const std::string& logPath, int passFd = -1) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("LSAN_OPTIONS=", 0) != 0)
                env.push_back(*e);
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        // In the sanitizer build the leak report stays in the log but does not change the exit
        // status: the system libraries behind the window (D-Bus, the X11 drivers) keep their
        // allocations until the process ends.
        env.push_back("LSAN_OPTIONS=exitcode=0");
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Waits for the end; its exit status (-1 for a signal) in `status`. False on running out of patience.
    bool WaitExit(int& status) {
        for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap()) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                exited_ = true;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return true;
            }
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Xvfb on a display number of its own choosing (-displayfd), read back through a pipe.
std::string StartXvfb(std::unique_ptr<Child>& server, const test::TempDir& dir) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    server = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        "", dir / "xvfb.log", fds[1]);
    close(fds[1]);
    std::string number;
    for (auto end = Clock::now() + kPatience; Clock::now() < end;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

std::vector<Message> ReadLog(const std::string& path) {
    std::string bytes = test::ReadFile(path);
    std::vector<Message> out;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        Message m{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)};
        if (m.code != 15) out.push_back(m);
    }
    return out;
}

TEST(InputXvfb, KeysClicksAndWheelThroughARealWindow) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (test::RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed: no real-window input test";
    test::TempDir dir;
    std::unique_ptr<Child> xvfb;
    std::string display = StartXvfb(xvfb, dir);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << test::ReadFile(dir / "xvfb.log");
    std::string game = dir / "InpRecorder";  // the window's title
    test::AssembleToFile(test::ReadFile(std::string(VELM_SOURCE_DIR) + "/tests/fixtures/inp_recorder.s"),
                         game + "/MAIN.GX");
    Child velm({test::BuiltTool("velm"), "--save-dir", dir / "save", game}, display, dir / "velm.log");
    ASSERT_TRUE(velm.started());

    std::string xdo = "DISPLAY=" + display + " xdotool ";
    std::string window;
    for (auto end = Clock::now() + kPatience; Clock::now() < end && window.empty(); Nap()) {
        test::RunResult r = test::RunCommand(xdo + "search --name InpRecorder");
        if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    }
    ASSERT_FALSE(window.empty()) << "no window appeared: " << test::ReadFile(dir / "velm.log");
    // No window manager runs: the test gives the window the keyboard focus itself.
    ASSERT_EQ(test::RunCommand(xdo + "windowfocus --sync " + window).status, 0);
    std::string input = xdo + "key a keydown shift key a keyup shift key Left keydown ctrl key q keyup ctrl && " + xdo +
                        "mousemove --window " + window + " 10 11 click 1 click 3 click 4 && " + xdo + "key Escape";
    ASSERT_EQ(test::RunCommand(input).status, 0);
    int status = -2;
    ASSERT_TRUE(velm.WaitExit(status)) << "the program did not end on Escape: " << test::ReadFile(dir / "velm.log");
    EXPECT_EQ(status, 0) << test::ReadFile(dir / "velm.log");

    uint32_t pos = 11u << 16 | 10;
    std::vector<Message> want = {
        {12, 0x41, 1, 0}, {14, 'a', 0, 0}, {13, 0x41, 1, 0},                                   // a
        {12, 16, 0, 0},   {12, 0x41, 1, 0}, {14, 'A', 0, 0},  {13, 0x41, 1, 0}, {13, 16, 0, 0},  // Shift-A
        {12, 0x25, 1, 0}, {14, 0x1C, 0, 0}, {13, 0x25, 1, 0},                                  // left arrow
        {12, 17, 0, 0},   {12, 0x51, 1, 0}, {14, 'q', 0, 0},  {13, 0x51, 1, 0}, {13, 17, 0, 0},  // Ctrl-Q: Command-Q
        {12, 1, 1, pos},  {13, 1, 0, pos},                                                      // left click
        {12, 2, 2, pos},  {13, 2, 0, pos},                                                      // right click
    };
    for (int i = 0; i < 7; ++i) want.push_back({12, 0x8003, 1, pos});  // one wheel notch up: 7 steps, not 10
    want.push_back({12, 0x1B, 1, 0});
    EXPECT_EQ(ReadLog(dir / "save/input.log"), want);
}

}  // namespace
}  // namespace velm
