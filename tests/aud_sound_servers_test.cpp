// Which sound libraries SDL is spared: each rule against a folder standing for the machine, with
// the files and settings that make a card or a server reachable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "host/sound_servers.h"
#include "support/test_support.h"

namespace velm {
namespace {

// Tries three checks, AlsaHasNoDevice, PulseHasNoServer and SndioHasNoServer, against a table of
// imagined machines. The set function of a row adds files to an empty temporary folder or changes
// fields of a SoundPlaces that already points into that folder. The loop at the end then compares
// the three answers with the row's flags, where true means that nothing reachable was found.
// Folder and SoundPlaces are made anew for each row, so no row can affect another.
struct Case {
    const char* what;
    std::function<void(const test::TempDir&, SoundPlaces&)> set;
    // In these rows, whatever makes ALSA reachable also clears noSndio, while an sndio server or
    // AUDIODEVICE clears noSndio alone.
    bool noAlsa, noPulse, noSndio;
};

TEST(SoundServers, EachLibraryIsSparedOnlyWhenNothingItLooksAtExists) {
    // Text is empty by default because many rows need a file merely to exist: the server sockets
    // are plain empty files here, so the checks must not demand a real socket.
    auto file = [](const test::TempDir& d, const std::string& rel, const std::string& text = "") {
        test::WriteFile(d / rel, text);
    };
    // Content counts for some files: the cards file saying there are none, or a client.conf whose
    // default-server lines start with ; or #, leaves all three flags true.
    const std::vector<Case> cases = {
        {"a bare machine", [](const test::TempDir&, SoundPlaces&) {}, true, true, true},
        {"the kernel saying it has none", [&](auto& d, auto&) { file(d, "proc/asound/cards", "--- no soundcards ---\n"); },
         true, true, true},
        {"a sound card", [&](auto& d, auto&) { file(d, "proc/asound/cards", " 0 [PCH ]: HDA-Intel\n"); }, false, true,
         false},
        {"an ALSA configuration", [&](auto& d, auto&) { file(d, "etc/asound.conf", "pcm.!default null\n"); }, false,
         true, false},
        {"a user's ALSA configuration", [&](auto& d, auto&) { file(d, "home/.asoundrc"); }, false, true, false},
        {"ALSA_CONFIG_PATH", [](auto&, auto& p) { p.alsaConfigPath = true; }, false, true, false},
        {"PULSE_SERVER", [](auto&, auto& p) { p.pulseServer = "tcp:host"; }, true, false, true},
        {"the user's server socket", [&](auto& d, auto&) { file(d, "runtime/pulse/native"); }, true, false, true},
        {"the system-wide server socket", [&](auto& d, auto&) { file(d, "run/pulse/native"); }, true, false, true},
        {"the socket linked from the configuration folder",
         [&](auto& d, auto&) { file(d, "home/.config/pulse/0123abcd-runtime/native"); }, true, false, true},
        {"PULSE_RUNTIME_PATH", [&](auto& d, auto& p) { file(d, "elsewhere/native"); p.pulseRuntimePath = d / "elsewhere"; },
         true, false, true},
        {"a client.conf naming a server",
         [&](auto& d, auto&) { file(d, "etc/pulse/client.conf.d/50-remote.conf", "  default-server = tcp:box\n"); },
         true, false, true},
        {"a user's client.conf naming a server",
         [&](auto& d, auto&) { file(d, "home/.config/pulse/client.conf", "default-server=unix:/x\n"); }, true, false,
         true},
        {"a client.conf with the server commented out",
         [&](auto& d, auto&) { file(d, "etc/pulse/client.conf", "; default-server =\n# default-server = x\n"); }, true,
         true, true},
        {"an installed server an ordinary user's library would start",
         [&](auto& d, auto& p) {
             file(d, "bin/pulseaudio");
             // The execute permission makes the file a program that could be started from the
             // folder in p.path.
             chmod((d / "bin/pulseaudio").c_str(), 0755);
             p.path = d / "bin";
             p.uid = 1000;
         },
         true, false, true},
        {"an installed server, for root (never started)",
         [&](auto& d, auto& p) {
             file(d, "bin/pulseaudio");
             chmod((d / "bin/pulseaudio").c_str(), 0755);
             // Only uid differs from the row before: it keeps its default here, and that alone
             // turns noPulse back to true.
             p.path = d / "bin";
         },
         true, true, true},
        {"an sndio server", [&](auto& d, auto&) { file(d, "tmp/sndio/sock0"); }, true, true, false},
        {"a user's sndio server", [&](auto& d, auto& p) { p.uid = 1000; file(d, "tmp/sndio-1000/sock0"); }, true, true,
         false},
        {"AUDIODEVICE", [](auto&, auto& p) { p.audioDevice = "snd@box/0"; }, true, true, false},
    };
    for (const Case& c : cases) {
        test::TempDir machine;
        SoundPlaces p;
        p.root = machine.path();
        p.home = machine / "home";
        p.configHome = machine / "home/.config";
        p.runtimeDir = machine / "runtime";
        // Must follow the defaults above, since a row may replace them, and precede the checks,
        // which look at the finished folder.
        c.set(machine, p);
        EXPECT_EQ(AlsaHasNoDevice(p), c.noAlsa) << c.what;
        EXPECT_EQ(PulseHasNoServer(p), c.noPulse) << c.what;
        EXPECT_EQ(SndioHasNoServer(p), c.noSndio) << c.what;
    }
}

}  // namespace
}  // namespace velm
