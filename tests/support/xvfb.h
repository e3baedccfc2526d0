// Real-window test support: child processes started with posix_spawn and a virtual X server
// (Xvfb) on a display number it picks itself. Shared by the tests that drive build/velm's window.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace velm::test {

using Clock = std::chrono::steady_clock;
// Generous limits for a loaded machine; nothing here depends on how fast it goes.
constexpr auto kPatience = std::chrono::seconds(90);

inline void Nap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A child process started with posix_spawn, its outputs going to `logPath`.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
          const std::string& logPath, int passFd = -1, int asFd = -1) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            for (const std::string& x : extraEnv)
                if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
            if (!replaced) env.push_back(kv);
        }
        for (const std::string& x : extraEnv) env.push_back(x);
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
        if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, asFd);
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
    // True once the child has ended; its exit status (or -1 for a signal) in `status`.
    bool Exited(int& status) {
        if (exited_) {
            status = status_;
            return true;
        }
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        exited_ = true;
        status = status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }
    // Sends the running child a signal.
    void Signal(int sig) {
        if (pid_ > 0 && !exited_) kill(pid_, sig);
    }
    bool WaitExit(int& status) {
        for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap())
            if (Exited(status)) return true;
        return false;
    }
    void Stop() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            int status;
            if (!WaitExit(status)) kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
        }
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// A virtual X server on a display number it picks itself (-displayfd), stopped at the end.
// It never resets: by default an X server starts over whenever its last client leaves, and a
// client that connects during that restart is turned away. The tests' short-lived clients
// (xdotool, xprop, xwd) come and go beside the long-lived ones (velm, openbox), so without
// -noreset a window manager or the game could fail to open the display, now and then, on a
// loaded machine.
class Xvfb {
  public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit Xvfb(const TempDir& dir, const std::string& screen = "1920x1080x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        server_ =
            std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen",
                                                             "0", screen, "-nolisten", "tcp", "-noreset"},
                                    std::vector<std::string>{}, dir / "xvfb.log", fds[1], 3);
        close(fds[1]);
        std::string number;
        for (auto end = Clock::now() + kPatience; Clock::now() < end;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (server_) server_->Stop();
    }
    const std::string& display() const { return display_; }

  private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

// The id of the first visible window named `name` on `display`, once there is one ("" when
// none appeared in time).
inline std::string VisibleWindow(const std::string& display, const std::string& name) {
    for (auto end = Clock::now() + kPatience; Clock::now() < end; Nap()) {
        RunResult r = RunCommand("DISPLAY=" + display + " xdotool search --onlyvisible --name " + ShellQuote(name));
        if (r.status == 0) return r.out.substr(0, r.out.find('\n'));
    }
    return "";
}

// openbox on an X display, started here and stopped at the end by its process id; managing()
// once it has taken over the display (false, with its log in `dir`, when it did not).
class Openbox {
  public:
    Openbox(const TempDir& dir, const std::string& display)
        : wm_({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + display, "HOME=" + dir.path()},
              dir / "openbox.log") {
        if (!wm_.started()) return;
        for (auto end = Clock::now() + kPatience; Clock::now() < end && !managing_; Nap())
            managing_ = RunCommand("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK").out.find(
                            "window id") != std::string::npos;
    }
    bool managing() const { return managing_; }
    void Stop() { wm_.Stop(); }

  private:
    Child wm_;
    bool managing_ = false;
};

}  // namespace velm::test
