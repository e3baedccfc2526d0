// Presentation: the time from a dirty rectangle of the ScreenBitmap to its pixels on screen
// (MarkDirty, then FlushDirtyRect through the view to the SDL platform's PresentRect and the
// display server), for a 100 x 100 and a full 1920 x 1080 update, on both presentation paths,
// with the path the host would choose on this display. Needs a display server of 1920 x 1080:
//     xvfb-run -s "-screen 0 1920x1080x24" build/bench/present_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gfx/bitmap.h"
#include "host/host.h"
#include "host/sdl/sdl_platform.h"
#include "host/view.h"
#include "host/window.h"

namespace velm {
namespace {

// A started host whose window covers the 1920 x 1080 display, presenting through `path`.
struct Rig {
    explicit Rig(PresentPath path) : host(platform, HostOptions{}) {
        setenv("VELM_PRESENT", PresentPathName(path), 1);
        platform.AttachHost(host);
        host.folders.gameName = std::string("present bench ") + PresentPathName(path);
        ok = CreateMainWindow(host) && InitScreen(host);
        host.launch.loadStage = 2;
        host.launch.hostReady = true;
        ShowMainWindow(host);
        platform.SetWindowFrame({0, 0, 1920, 1080});
        for (int i = 0; i < 20; ++i) platform.PumpEvents(host, platform.MonotonicNanos() + 5'000'000);
        Frame v = platform.GetViewFrame();
        ok = ok && v.width == 1920 && v.height == 1080 && platform.presentPath() == path;
    }
    SdlPlatform platform;
    Host host;
    bool ok = false;
};

void BM_Present(benchmark::State& state, Rig* rig, int w, int h) {
    if (!rig->ok) {
        state.SkipWithError("the window could not be set up at 1920 x 1080");
        return;
    }
    int x = (1920 - w) / 2, y = (1080 - h) / 2;
    for (auto _ : state) {
        MarkDirty(rig->host, x, y, w, h);
        FlushDirtyRect(rig->host);
    }
    state.SetLabel(PresentPathName(rig->platform.presentPath()));
}

}  // namespace
}  // namespace velm

int main(int argc, char** argv) {
    using namespace velm;
    benchmark::Initialize(&argc, argv);
    std::string error;
    if (!InitSdlVideo(error)) {
        std::fprintf(stderr, "present_bench: needs a display server (%s)\n", error.c_str());
        return 1;
    }
    unsetenv("VELM_PRESENT");
    std::printf("presentation path chosen for this display: %s\n", PresentPathName(ChoosePresentPath()));
    auto surface = std::make_unique<Rig>(PresentPath::Surface);
    auto texture = std::make_unique<Rig>(PresentPath::Texture);
    for (auto [name, rig] : {std::pair{"surface", surface.get()}, std::pair{"texture", texture.get()}}) {
        benchmark::RegisterBenchmark((std::string("Present/") + name + "/100x100").c_str(), BM_Present, rig,
                                     100, 100)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Present/") + name + "/1920x1080").c_str(), BM_Present, rig,
                                     1920, 1080)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    texture.reset();
    surface.reset();
    SDL_Quit();
    return 0;
}
