// A host with the virtual main window made at its launch frame (content 1000 x 600 points at
// (100, 100), a 28-point title bar), a ScreenBitmap of the display's size, and the launch flags
// raised as after start-up.
#pragma once
#include <memory>
#include <string>

#include "gfx/bitmap.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "host/window.h"

namespace velm::test {

struct WinHost {
    explicit WinHost(int displayWidth = 1920, int displayHeight = 1080, bool started = true)
        : platform(HeadlessOptions{displayWidth, displayHeight}, nullptr) {
        platform.echo = false;
        HostOptions o;
        o.headless = true;
        host = std::make_unique<Host>(platform, o);
        CreateMainWindow(*host);
        host->launch.loadStage = 2;
        InitScreen(*host);
        host->launch.hostReady = started;
        host->launch.startupDone = started;
        platform.presented.clear();
        platform.logLines.clear();
    }
    // Plays the user giving the window this frame, and hands its events to the handlers.
    void UserSetsFrame(const Frame& f) {
        platform.SetWindowFrame(f);
        platform.PumpWindowEvents(*host);
    }
    Frame WindowFrame() { return platform.GetWindowFrame(); }

    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
};

// "x,y,w,h", so that a failing comparison shows both rectangles.
inline std::string Text(const Frame& f) {
    return std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + "," +
           std::to_string(f.height);
}
inline std::string Text(const WindowGeometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + "," + std::to_string(g.width) + "," +
           std::to_string(g.height) + "," + std::to_string(g.fullScreen);
}

}  // namespace velm::test
