// Presentation: the time from a dirty rectangle of the ScreenBitmap to its pixels on screen
// (MarkDirty, then FlushDirtyRect through the view to the SDL platform's PresentRect and the
// display server), for a 100 x 100 and a full 1920 x 1080 update, on both presentation paths,
// with the path the host would choose on this display, at zoom 1 and at zoom 2 (each point a
// 2 x 2 block of pixels: the window covers the same 1920 x 1080 pixels, 960 x 540 points, and a
// 100 x 100 point rectangle is 200 x 200 pixels). Needs a display server of 1920 x 1080:
//     xvfb-run -s "-screen 0 1920x1080x24" build/bench/present_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/bitmap.h"
#include "host/host.h"
#include "host/sdl/sdl_platform.h"
#include "host/view.h"
#include "host/window.h"

namespace velm {
namespace {

// A started host whose window covers the 1920 x 1080 display, presenting through `path`.
struct Rig {
    Rig(PresentPath path, int zoom) : host(platform, HostOptions{}) {
        setenv("VELM_PRESENT", PresentPathName(path), 1);
        platform.AttachHost(host);
        platform.SetZoom(zoom);
        host.folders.gameName = std::string("present bench ") + PresentPathName(path);
        ok = CreateMainWindow(host) && InitScreen(host);
        // No program is loaded: LoadStage stays 0, so the window's events deliver nothing.
        host.launch.hostReady = true;
        ShowMainWindow(host);
        platform.SetWindowFrame({0, 0, 1920 / zoom, 1080 / zoom});
        for (int i = 0; i < 20; ++i) platform.PumpEvents(host, platform.MonotonicNanos() + 5'000'000);
        Frame v = platform.GetViewFrame();
        ok = ok && v.width == 1920 / zoom && v.height == 1080 / zoom && platform.presentPath() == path;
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
    Frame v = rig->platform.GetViewFrame();
    int x = (v.width - w) / 2, y = (v.height - h) / 2;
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
    std::vector<std::pair<std::string, std::unique_ptr<Rig>>> rigs;
    for (int zoom : {1, 2})
        for (PresentPath path : {PresentPath::Surface, PresentPath::Texture})
            rigs.emplace_back(std::string(PresentPathName(path)) + "/zoom" + std::to_string(zoom),
                              std::make_unique<Rig>(path, zoom));
    for (auto& [name, rig] : rigs) {
        int zoom = rig->platform.zoom().zoom;
        benchmark::RegisterBenchmark(("Present/" + name + "/100x100").c_str(), BM_Present, rig.get(), 100, 100)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Present/" + name + "/fullscreen").c_str(), BM_Present, rig.get(),
                                     1920 / zoom, 1080 / zoom)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rigs.clear();
    SDL_Quit();
    return 0;
}
