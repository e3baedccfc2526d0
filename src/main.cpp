// velm: the game host. Parses the command line, makes the platform (a real window, or headless
// with a virtual clock) and runs the game.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dev_session.h"
#include "host/headless/event_script.h"
#include "host/headless/headless_platform.h"
#include "gfx/png_codec.h"
#include "host/host.h"
#include "host/host_keys.h"
#include "host/settings.h"
#include "host/zoom.h"
#include "sys/strings.h"
#include "host/launch.h"
#include "host/stop_watch.h"
#include "host/record_replay.h"
#include "gfx/image_files.h"
#include "sys/system_commands.h"
#ifdef VELM_HAVE_SDL
#include "host/modules.h"
#include "host/window_module.h"
#endif

#ifndef VELM_VERSION
// A fallback for a build that does not define the version itself; the two macros below work the
// same way.
#define VELM_VERSION "6.2.0"
#endif
#ifndef VELM_DEFAULT_GAME
#define VELM_DEFAULT_GAME ""
#endif
#ifndef VELM_PLIST_VERSION
#define VELM_PLIST_VERSION "?"
#endif

namespace {

// Printed to standard output by --help and to standard error by UsageError, so an option added to
// main belongs here too.
const char kUsage[] =
    "usage: velm [options] [GAME]\n"
    "  GAME              a game folder holding MAIN.GX, or a bundle NAME.app\n"
    "                    (default: Brickyard, the game shipped with the host)\n"
    "  --headless        no window and no audio device; a virtual clock;\n"
    "                    alerts are printed and never block\n"
    "  --save-dir DIR    use DIR as the save folder instead of the per-user one\n"
    "  --run-ms N        headless only: stop after N milliseconds of virtual time\n"
    "  --screenshot FILE headless only: write what the view shows to FILE (PNG) at the end\n"
    "  --events FILE     headless only: feed the timed input events in FILE\n"
    "  --display WxH     headless only: size of the virtual display (default 1920x1080)\n"
    "  --no-jit          interpret every instruction (no compiled loops)\n"
    "  --zoom N          show each point as N x N pixels (1 to 4; on a high-density\n"
    "                    display N times its own scale)\n"
    "  --fullscreen      start in full screen\n"
    "  --no-host-keys    every key reaches the game (no host keys below)\n"
    "  --trace FILE      one line per executed instruction to FILE (- for standard output)\n"
    "  --trace-from A    start the trace at the first execution of address or label A\n"
    "  --trace-count N   trace at most N instructions\n"
    "  --trace-sys FILE  one line per system call to FILE\n"
    "  --debug           the console debugger: stops before the first instruction\n"
    "  --soundfont FILE  play music with this General MIDI soundfont (SF2 or SF3)\n"
    "  --audio-out FILE  headless only: write what the audio output played to FILE (WAV)\n"
    "  --max-steps N     end the game when one message runs more than N instructions\n"
    "  --record FILE     save everything that enters the game from outside to FILE\n"
    "  --replay FILE     run the game headless again from the recording FILE\n"
    "  --help, --version\n"
    "settings: $XDG_CONFIG_HOME/velm/velm.conf (else ~/.config/velm/velm.conf), lines\n"
    "  zoom = 1..4, host-keys = on|off, fullscreen = on|off, audio = on|off,\n"
    "  soundfont = FILE; options given here win over it\n";

// It does not end the process: the caller must return the result from main, or the run would go on
// with the bad option.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "velm: %s\n%s", what.c_str(), kUsage);
    return velm::kExitUsage;
}

// Accepts a whole decimal number of 0 or more and leaves `out` untouched on failure. The null that
// main's value() gives for a missing argument is refused here, so callers need no test of their
// own. Trailing text fails because `end` must reach the terminator: "12x" stops at the x. A number
// too large for the type comes back from strtoll as the largest long long, and the caller's own
// range check has to deal with it.
bool ParseInt(const char* text, int64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != 0 || v < 0) return false;
    out = v;
    return true;
}

// The shipped game beside an installed velm (PREFIX/share/velm/brickyard), where the build's own
// is gone.
std::string InstalledGame() {
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. Two
    // path components are then cut off: /usr/bin/velm gives /usr/bin, then /usr, and the result is
    // /usr/share/velm/brickyard.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string exe(self, size_t(n));
    std::string dir = exe.substr(0, exe.rfind('/'));
    return dir.substr(0, dir.rfind('/')) + "/share/velm/brickyard";
}

// stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
// path does not.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file test comes first because a folder can pass access() with R_OK as well.
bool IsReadable(const std::string& path) { return IsFile(path) && access(path.c_str(), R_OK) == 0; }

// A MAIN.GX named by itself (as a file manager hands it over) stands for its game: the folder
// holding it, or the bundle when it lies in NAME.app/Contents/Resources.
std::string GameOfProgramFile(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Everything else, such as a game folder or a bundle, goes through unchanged, even when it
    // does not exist.
    if (name != "MAIN.GX" || !IsFile(path)) return path;
    // A bare "MAIN.GX" lies in the current folder, and "/MAIN.GX" needs the slash itself, since
    // cutting there would leave an empty path.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // "." or ".." would name the game after no folder at all.
    if (char* real = realpath(folder.c_str(), nullptr)) {
        // realpath allocates the result, so it is copied and then freed. If it fails, the folder
        // stays as it was written.
        folder = real;
        std::free(real);
    }
    const std::string resources = ".app/Contents/Resources";
    // The size must be strictly greater, so that a name stands before ".app". Just
    // "/Contents/Resources" is cut off and the suffix stays: /games/Foo.app/Contents/Resources
    // becomes /games/Foo.app.
    if (folder.size() > resources.size() && folder.compare(folder.size() - resources.size(), resources.size(), resources) == 0)
        return folder.substr(0, folder.size() - std::string("/Contents/Resources").size());
    return folder;
}

#ifdef VELM_HAVE_SDL
// The window module, loaded at its first use; null with the reason in `error`.
const velm::WindowModule* WindowHost(std::string& error) {
    // The cast must match the declaration of velm_window_module in window_module.h, because a
    // looked-up symbol carries no type for the compiler to check.
    auto entry = reinterpret_cast<const velm::WindowModule* (*)()>(
        velm::ModuleSymbol(velm::kWindowModuleFile, velm::kWindowModuleEntry, error));
    return entry ? entry() : nullptr;
}
#endif

void PrintVersions() {
    std::printf("velm %s\nhost system: %s\n", VELM_VERSION, velm::HostSystemText().c_str());
#ifdef VELM_HAVE_SDL
    // A window module that cannot be loaded is reported as part of the listing and does not make
    // --version fail.
    std::string error;
    if (const velm::WindowModule* window = WindowHost(error))
        std::printf("%s\n", window->versionText().c_str());
    else
        std::printf("no window host (%s)\n", error.c_str());
#endif
    std::printf("%s\n%s\nlibplist %s\n", velm::PngLibraryVersions().c_str(), velm::UnicodeLibraryVersion().c_str(),
                VELM_PLIST_VERSION);
}

}  // namespace

// Works in a fixed order: parse the arguments, merge the settings, check combinations, choose the
// game, prepare the developer and replay sessions, then run headless or through the window module.
// Mistakes found on the way return a usage status before any Host exists, except a bad event
// script, which is read once the headless host is made.
int main(int argc, char** argv) {
    // SIGINT and SIGTERM go to the host's watch thread (host/stop_watch.h), in every thread.
    velm::BlockStopSignals();
    velm::HostOptions options;
    // Kept apart from `options` because the settings file is read after the arguments; writing
    // these straight into `options` would let the file override the player's command line.
    velm::PlayerSettings given;  // the player's settings given on the command line
    velm::DevOptions devOptions;
    velm::ReplayOptions replayOptions;
    bool haveGame = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read the value as an
        // option or a game. It gives null at the end of the list. A following argument is taken
        // whatever it looks like, even with a leading dash.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            static_cast<void>(name);
            return argv[++i];
        };
        std::string devError;
        // The developer and replay parsers see each argument before the chain below. A true result
        // means the argument was theirs, and a message with it means it was wrong, so the error is
        // tested before moving on.
        if (velm::ParseDevOption(argc, argv, i, devOptions, devError)) {
            if (!devError.empty()) return UsageError(devError);
            continue;
        }
        if (velm::ParseReplayOption(argc, argv, i, replayOptions, devError)) {
            if (!devError.empty()) return UsageError(devError);
            continue;
        }
        // Acts at once: arguments after --help are not looked at, but a mistake before it has
        // already ended the run.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(velm::HostKeysHelp().c_str(), stdout);
            return 0;
        } else if (arg == "--version") {
            PrintVersions();
            return 0;
        } else if (arg == "--zoom") {
            int64_t z = 0;
            // Out-of-range values are refused here, whereas MakeZoomMap would clamp them silently.
            // The check also makes the narrowing to int below harmless.
            if (!ParseInt(value("--zoom"), z) || z < velm::kMinZoom || z > velm::kMaxZoom)
                return UsageError("--zoom needs a number from 1 to 4");
            given.zoom = int(z);
        } else if (arg == "--fullscreen") {
            given.fullScreen = true;
        } else if (arg == "--no-host-keys") {
            given.hostKeys = false;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--no-jit") {
            options.jit = false;
        } else if (arg == "--max-steps") {
            int64_t n = 0;
            if (!ParseInt(value("--max-steps"), n) || n < 1)
                return UsageError("--max-steps needs a number of instructions above 0");
            options.maxSteps = uint64_t(n);
        } else if (arg == "--save-dir") {
            const char* v = value("--save-dir");
            if (!v || !*v) return UsageError("--save-dir needs a folder");
            options.saveDir = v;
        } else if (arg == "--run-ms") {
            // Zero is accepted. The value goes straight into `options`, where a later check reads
            // 0 or more as "given", so the default has to stay negative or windowed runs would be
            // refused.
            if (!ParseInt(value("--run-ms"), options.runMs)) return UsageError("--run-ms needs a number of milliseconds");
        } else if (arg == "--screenshot") {
            const char* v = value("--screenshot");
            if (!v || !*v) return UsageError("--screenshot needs a file name");
            options.screenshot = v;
        } else if (arg == "--events") {
            const char* v = value("--events");
            if (!v || !*v) return UsageError("--events needs a file name");
            options.eventsFile = v;
        } else if (arg == "--display") {
            const char* v = value("--display");
            int w = 0, h = 0;
            if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
                return UsageError("--display needs a size such as 1920x1080");
            options.displayWidth = w;
            options.displayHeight = h;
        } else if (arg == "--soundfont" || arg == "--audio-out") {
            const char* v = value(arg.c_str());
            if (!v || !*v) return UsageError(arg + " needs a file name");
            // The soundfont is also a setting in the player's file, so it goes through the merge;
            // the audio output file is a command-line matter and goes directly into `options`.
            if (arg == "--soundfont")
                given.soundfont = v;
            else
                options.audioOut = v;
        } else if (!arg.empty() && arg[0] == '-') {
            // Tested before the game name, so a game whose path begins with a dash must be written
            // with a folder in front, as in ./-name.
            return UsageError("unknown option " + arg);
        } else if (haveGame) {
            return UsageError("only one GAME may be given");
        } else {
            options.gamePath = GameOfProgramFile(arg);
            haveGame = true;
        }
    }
    // The player's settings file, then the command line over it. A bad line is a warning only.
    std::vector<std::string> warnings;
    const std::string settingsPath = velm::SettingsFilePath();
    velm::PlayerSettings settings = velm::LoadSettingsFile(settingsPath, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "velm: %s\n", w.c_str());
    // A soundfont named on the command line must be readable; one the settings file names that
    // cannot be read is a warning, and the system's default plays.
    if (given.soundfont && !IsReadable(*given.soundfont)) return UsageError("cannot read the soundfont " + *given.soundfont);
    // The file's soundfont is checked only when the command line names none, since otherwise it is
    // overridden and a warning about it would be pointless.
    if (!given.soundfont && settings.soundfont && !IsReadable(*settings.soundfont)) {
        std::fprintf(stderr, "velm: %s: cannot read the soundfont %s; using the default\n", settingsPath.c_str(),
                     settings.soundfont->c_str());
        // Cleared before the merge, so the unreadable path does not reach `options`.
        settings.soundfont.reset();
    }
    velm::ApplySettings(velm::MergeSettings(settings, given), options);
    // Must come before the checks below, so that --replay can be combined with --run-ms,
    // --screenshot, --events or --audio-out without --headless being given as well.
    if (!replayOptions.replayFile.empty()) options.headless = true;  // a replay needs no window
    if (!options.headless && (options.runMs >= 0 || !options.screenshot.empty() || !options.eventsFile.empty()))
        return UsageError("--run-ms, --screenshot and --events need --headless");
    if (!options.headless && !options.audioOut.empty()) return UsageError("--audio-out needs --headless");
    if (!haveGame) {
        options.gamePath = VELM_DEFAULT_GAME;
        // The installed copy replaces the build's path only if it really holds a MAIN.GX. If
        // neither does, the build's path is kept and is refused here only when empty. A GAME given
        // by the player is not checked at this point.
        if (options.gamePath.empty() || !IsFile(options.gamePath + "/MAIN.GX")) {
            std::string installed = InstalledGame();
            if (!installed.empty() && IsFile(installed + "/MAIN.GX")) options.gamePath = installed;
        }
        if (options.gamePath.empty()) return UsageError("no GAME given");
    }

    // The tracer and the debugger: files opened and symbols read before the game starts.
    velm::DevSession dev(devOptions);
    {
        std::string error;
        // Prepare works on `options` before a Host is made from them, and a failure ends here as a
        // usage error.
        if (!dev.Prepare(options, error)) return UsageError(error);
    }
    // --record and --replay: the recording opened, or read and its save files laid out.
    velm::ReplaySession replay(replayOptions);
    {
        std::string error;
        if (!replay.Prepare(options, error)) return UsageError(error);
    }

    if (options.headless) {
        velm::HeadlessOptions ho;
        ho.displayWidth = options.displayWidth;
        ho.displayHeight = options.displayHeight;
        // Owned here and declared before the host, so the platform outlives the host that uses it:
        // locals are destroyed in reverse order.
        std::unique_ptr<velm::HeadlessPlatform> headless = replay.MakeHeadlessPlatform(ho);
        velm::HeadlessPlatform& platform = *headless;
        // The host sees the platform through the replay session's Wrap, while the audio path and
        // the event script below are set on the headless platform itself.
        velm::Host host(replay.Wrap(platform), options);
        platform.audioOutPath = options.audioOut;
        dev.Attach(host);
        replay.Attach(host);
        // Scripted input events (--events): a bad script is a usage error.
        if (!options.eventsFile.empty()) {
            velm::EventScript script;
            std::string error;
            if (!velm::LoadEventScript(options.eventsFile, script, error)) {
                std::fprintf(stderr, "velm: %s\n", error.c_str());
                return velm::kExitUsage;
            }
            velm::InstallEventScript(platform, std::move(script));
        }
        // Declared after the host it is given, so it is destroyed first. It is in place before
        // RunGame starts.
        velm::StopWatch stopWatch(host, {});
        // The game's status passes through the replay session, and what Finish returns is the
        // status used from here on. The host is still alive afterwards, which the screenshot
        // needs.
        int status = replay.Finish(host, velm::RunGame(host));
        // --screenshot: what the view showed when the run ended. One that cannot be written
        // fails the run.
        std::string reason;
        if (!options.screenshot.empty() && !velm::SaveScreenshotPNG(host, options.screenshot, &reason)) {
            std::fprintf(stderr, "velm: could not write the screenshot %s: %s\n", options.screenshot.c_str(),
                         reason.c_str());
            // Replaces the run's own status, so a script that waits for the picture sees the
            // failure even when the game ended normally.
            return velm::kExitFatal;
        }
        return status;
    }
#ifdef VELM_HAVE_SDL
    std::string error;
    const velm::WindowModule* window = WindowHost(error);
    if (!window) {
        std::fprintf(stderr, "velm: the window host cannot be loaded (%s); run with --headless\n", error.c_str());
        return velm::kExitUsage;
    }
    // The same three hooks as in the headless branch, handed over as callbacks: attach to the
    // host, wrap the platform, finish with the status. They capture `dev` and `replay` by
    // reference, which holds because both live in main until run returns.
    return window->run(
        options,
        [&](velm::Host& host) {
            dev.Attach(host);
            replay.Attach(host);
        },
        [&](velm::Platform& platform) -> velm::Platform& { return replay.Wrap(platform); },
        [&](velm::Host& host, int status) { return replay.Finish(host, status); });
#else
    // Reached only by a windowed run; headless runs have returned above, so they work in a build
    // without SDL.
    std::fprintf(stderr, "velm: this build has no window host; run with --headless\n");
    return velm::kExitUsage;
#endif
}
