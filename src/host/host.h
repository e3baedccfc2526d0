// Host: the one object that owns everything a running game has (machine memory, heap, message
// queue, file table, bitmaps, flags), so a test can make a fresh one in a line. Each subsystem
// keeps its state in its own record, declared in its own folder.
#pragma once
#include <cstdint>
#include <string>

#include "files/file_layer.h"
#include "gfx/gfx_state.h"
#include "host/folders.h"
#include "host/input_state.h"
#include "host/platform.h"
#include "host/shell_state.h"
#include "msg/queue.h"
#include "sys/services_state.h"
#include "vm/heap.h"
#include "vm/machine.h"
#include "vm/observer.h"
#include "host/outside_values.h"
// Audio and timer state (message delivery and the run loop).
#include "audio/audio_state.h"
#include "host/timers.h"
// The system commands' own state (TitleBuffer).
#include "sys/system_commands.h"

namespace velm {

// Process exit statuses.
constexpr int kExitOk = 0;        // the game program ended itself
constexpr int kExitFatal = 1;     // a condition the host cannot survive
constexpr int kExitUsage = 2;     // a usage error on the command line
constexpr int kExitTimeout = 124; // --run-ms ran out

struct HostOptions {
    std::string gamePath;
    std::string saveDir;       // replaces the per-user save folder when set
    bool headless = false;
    int64_t runMs = -1;        // headless: stop after this much virtual time
    std::string screenshot;    // headless: write the screen bitmap here as PNG at the end
    std::string eventsFile;    // headless: scripted input events
    int displayWidth = 1920;   // headless virtual display
    int displayHeight = 1080;
    bool jit = true;           // compile hot loops (vm/jit.h); false interprets everything
    // The player's choices (command line, else the settings file; host/settings.h).
    int zoom = 1;              // device pixels per point on a plain display, 1..4
    bool hostKeys = true;      // the host's own keys (host/host_keys.h) are answered by the host
    bool fullScreen = false;   // the window starts in full screen
    std::string soundfont;     // the music's General MIDI soundfont; the system's default when empty
    bool audio = true;         // false: no sound effects and no music
    std::string audioOut;      // headless: write what the audio output played here as WAV
    uint64_t maxSteps = 0;     // > 0: a delivery that executes more instructions ends the game
};

// How far start-up has got; only ever raised.
struct LaunchFlags {
    bool hostReady = false;    // HostReady
    bool startupDone = false;  // StartupDone
    uint32_t loadStage = 0;    // LoadStage
};

struct Host {
    Host(Platform& platform, HostOptions options = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Platform& platform;
    HostOptions options;
    Folders folders;
    LaunchFlags launch;
    Machine vm;
    HeapState heap;
    MessageState msg;
    FileLayer files;
    GfxState gfx;
    ServicesState services;
    ShellState shell;
    InputState input;

    // Set when the process is to end; the run loop and the interpreter stop at the next point
    // where they look, and main returns this status.
    bool exitRequested = false;
    int exitStatus = 0;

    // Audio state (MusicPlaying, LastMusicName) and the host's two timers.
    AudioState audio;
    TimerState timers;

    // The system commands' own state (TitleBuffer).
    SystemCommandState sysCommands;
    // The tools' window into the run (vm/observer.h): every instruction, and every system call
    // and delivered message. Null when no tool watches.
    MachineObserver* stepObserver = nullptr;
    MachineObserver* callObserver = nullptr;
    // Record and replay (host/record_replay.h): the file listings a run reads. Null otherwise.
    OutsideValues* outside = nullptr;
};

// Applies InitFolders to the host: folder strings and the file layer's two roots.
void SetUpFolders(Host& host);

// ShowAlert: the one path by which every fatal or warning text reaches the user. Texts of 1024
// bytes or more are cut to their first 1023 bytes.
void ShowAlert(Host& host, const std::string& text);
// One line to the system log.
void SystemLog(Host& host, const std::string& line);
// Ends the process with `status` once control is back in the run loop (the first request wins).
void RequestExit(Host& host, int status);
// A condition the host cannot survive: the alert, then exit status 1.
void Fatal(Host& host, const std::string& text);

}  // namespace velm
