// velm: the game host. Parses the command line, makes the platform (a real window, or headless
// with a virtual clock) and runs the game.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/headless/event_script.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "host/launch.h"
#include "gfx/image_files.h"
#ifdef VELM_HAVE_SDL
#include "host/sdl/sdl_platform.h"
#endif

#ifndef VELM_VERSION
#define VELM_VERSION "6.2.0"
#endif
#ifndef VELM_DEFAULT_GAME
#define VELM_DEFAULT_GAME ""
#endif

namespace {

const char kUsage[] =
    "usage: velm [options] [GAME]\n"
    "  GAME              a game folder holding MAIN.GX, or a bundle NAME.app\n"
    "                    (default: Brickyard, the game shipped with the host)\n"
    "  --headless        no window and no audio device; a virtual clock;\n"
    "                    alerts are printed and never block\n"
    "  --save-dir DIR    use DIR as the save folder instead of the per-user one\n"
    "  --run-ms N        headless only: stop after N milliseconds of virtual time\n"
    "  --screenshot FILE headless only: write the screen bitmap to FILE (PNG) at the end\n"
    "  --events FILE     headless only: feed the timed input events in FILE\n"
    "  --display WxH     headless only: size of the virtual display (default 1920x1080)\n"
    "  --no-jit          interpret every instruction (no compiled loops)\n"
    "  --soundfont FILE  play music with this General MIDI soundfont (SF2 or SF3)\n"
    "  --audio-out FILE  headless only: write what the audio output played to FILE (WAV)\n"
    "  --help, --version\n";

int UsageError(const std::string& what) {
    std::fprintf(stderr, "velm: %s\n%s", what.c_str(), kUsage);
    return velm::kExitUsage;
}

bool ParseInt(const char* text, int64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != 0 || v < 0) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    velm::HostOptions options;
    bool haveGame = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            static_cast<void>(name);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("velm %s\n", VELM_VERSION);
            return 0;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--no-jit") {
            options.jit = false;
        } else if (arg == "--save-dir") {
            const char* v = value("--save-dir");
            if (!v || !*v) return UsageError("--save-dir needs a folder");
            options.saveDir = v;
        } else if (arg == "--run-ms") {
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
            (arg == "--soundfont" ? options.soundfont : options.audioOut) = v;
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else if (haveGame) {
            return UsageError("only one GAME may be given");
        } else {
            options.gamePath = arg;
            haveGame = true;
        }
    }
    if (!options.headless && (options.runMs >= 0 || !options.screenshot.empty() || !options.eventsFile.empty()))
        return UsageError("--run-ms, --screenshot and --events need --headless");
    if (!options.headless && !options.audioOut.empty()) return UsageError("--audio-out needs --headless");
    if (!options.soundfont.empty()) {
        FILE* f = std::fopen(options.soundfont.c_str(), "rb");
        if (!f) return UsageError("cannot read the soundfont " + options.soundfont);
        std::fclose(f);
    }
    if (!haveGame) {
        options.gamePath = VELM_DEFAULT_GAME;
        if (options.gamePath.empty()) return UsageError("no GAME given");
    }

    if (options.headless) {
        velm::HeadlessOptions ho;
        ho.displayWidth = options.displayWidth;
        ho.displayHeight = options.displayHeight;
        velm::HeadlessPlatform platform(ho);
        platform.audioOutPath = options.audioOut;
        velm::Host host(platform, options);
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
        int status = velm::RunGame(host);
        // --screenshot: the screen bitmap as it was when the run ended.
        if (!options.screenshot.empty() && !velm::SaveScreenshotPNG(host, options.screenshot))
            std::fprintf(stderr, "velm: could not write the screenshot %s\n", options.screenshot.c_str());
        return status;
    }
#ifdef VELM_HAVE_SDL
    return velm::RunWindowedHost(options);
#else
    std::fprintf(stderr, "velm: this build has no window host; run with --headless\n");
    return velm::kExitUsage;
#endif
}
