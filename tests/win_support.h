// A host with a loaded program (its handler sets the Result byte to `answer`, counts message 3 in
// R13 and returns), the
// virtual main window made at its launch frame (content 1000 x 600 points at (100, 100), a
// 28-point title bar), a ScreenBitmap of the display's size, and the launch flags raised as
// after start-up.
#pragma once
#include <memory>
#include <string>

#include "gfx/bitmap.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "host/window.h"
#include "msg/delivery.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/control_block.h"
#include "vm/loader.h"

namespace velm::test {

struct WinHost {
    explicit WinHost(int displayWidth = 1920, int displayHeight = 1080, bool started = true, int answer = 0)
        : platform(HeadlessOptions{displayWidth, displayHeight}, nullptr) {
        platform.echo = false;
        HostOptions o;
        o.headless = true;
        o.gamePath = game.path();
        o.saveDir = game / "save";
        // The handler counts the close requests (message 3) it is asked in R13.
        WriteFile(game / "MAIN.GX",
                  AssembleOrDie("main: enter 0, 0\n cmp.d [FP + 12], MSG_CLOSE\n bne .done\n"
                                " add.d R13, 1\n.done: mov.b [CB_RESULT], " +
                                std::to_string(answer) + "\n ret\n"));
        host = std::make_unique<Host>(platform, o);
        SetUpFolders(*host);
        LoadProgramImage(*host);
        host->launch.loadStage = 1;
        CreateMainWindow(*host);
        host->launch.loadStage = 2;
        SetAnswer(answer);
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
    // Posts wait in the queue, as while the program timer runs.
    void QueuePosts() { host->timers.programTimer = true; }
    std::vector<Message> Queued() const {
        std::vector<Message> out;
        for (uint32_t i = host->msg.head; i != host->msg.tail; i = (i + 1) % kQueueSlots)
            out.push_back(host->msg.queue[i]);
        return out;
    }
    std::string QueuedText() const {
        std::string t;
        for (const Message& m : Queued())
            t += (t.empty() ? "" : " ") + std::to_string(m.code) + "(" + std::to_string(m.p1) + "," +
                 std::to_string(m.p2) + "," + std::to_string(m.p3) + ")";
        return t;
    }
    // How many close requests the program was asked.
    uint64_t CloseQuestions() const { return Reg(host->vm, 13); }
    // The Result byte the program leaves (also where the handler writes it).
    void SetAnswer(int answer) { host->vm.base[cb::kResult] = uint8_t(answer); }

    TempDir game;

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
