/*
 * Looks through the environment and the file system for signs that a sound library has something
 * to reach, without opening a connection to any server. FromEnvironment takes a snapshot of the
 * settings, and the three tests work from that snapshot and the disk. Each returns false at the
 * first sign it finds and otherwise moves on to the next place, so a file or folder that cannot be
 * read counts as no sign. The sndio test falls back on the ALSA one when it finds nothing of its
 * own.
 */
#include "host/sound_servers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace velm {
namespace {

// An unset variable and one set to nothing both come back as "", so callers need only test
// empty().
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// stat follows links, so a dangling link counts as absent; folders count as present.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The names in a folder; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

bool EndsWith(const std::string& s, const std::string& end) {
    // The size test must come first: without it the unsigned subtraction would wrap for a name
    // shorter than the ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// True when a client.conf names a server ("default-server = ..." outside a comment).
bool NamesServer(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        // Only the first non-blank text counts: in "  # default-server = x" it is the "#", so the
        // line is passed over. The npos test keeps compare from throwing on a blank line.
        if (at != std::string::npos && line.compare(at, 14, "default-server") == 0) return true;
    }
    return false;
}

bool OnPath(const std::string& path, const std::string& program) {
    // With "/usr/bin:/bin" (13 characters) the passes take "/usr/bin", then "/bin", and begin
    // becomes 14, which ends the loop. Empty entries are skipped, so an empty path finds nothing.
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(begin, end - begin);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace

SoundPlaces SoundPlaces::FromEnvironment() {
    SoundPlaces p;
    p.home = Env("HOME");
    p.configHome = Env("XDG_CONFIG_HOME");
    // Needs home to be read first. With neither variable set configHome stays empty, and the tests
    // leave out the places under it.
    if (p.configHome.empty() && !p.home.empty()) p.configHome = p.home + "/.config";
    p.runtimeDir = Env("XDG_RUNTIME_DIR");
    p.path = Env("PATH");
    p.uid = unsigned(getuid());
    // Asked of getenv directly because a variable that is set but empty counts here, which Env
    // could not tell apart.
    p.alsaConfigPath = std::getenv("ALSA_CONFIG_PATH") != nullptr;
    p.pulseServer = Env("PULSE_SERVER");
    p.pulseRuntimePath = Env("PULSE_RUNTIME_PATH");
    p.pulseClientConfig = Env("PULSE_CLIENTCONFIG");
    p.audioDevice = Env("AUDIODEVICE");
    return p;
}

bool AlsaHasNoDevice(const SoundPlaces& p) {
    std::ifstream cards(p.root + "/proc/asound/cards");
    std::string first;
    // A missing or empty card list does not settle the matter; the configuration files below still
    // decide.
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos) return false;
    std::vector<std::string> configs{p.root + "/etc/asound.conf", p.root + "/etc/alsa/conf.d",
                                     p.root + "/usr/share/alsa/alsa.conf.d"};
    if (!p.home.empty()) configs.push_back(p.home + "/.asoundrc");
    if (!p.configHome.empty()) configs.push_back(p.configHome + "/alsa/asoundrc");
    for (const std::string& path : configs)
        if (Exists(path)) return false;
    return !p.alsaConfigPath;
}

bool PulseHasNoServer(const SoundPlaces& p) {
    if (!p.pulseServer.empty()) return false;
    // A configuration that names a server.
    std::vector<std::string> configs{p.root + "/etc/pulse/client.conf", p.pulseClientConfig};
    for (const std::string& name : Entries(p.root + "/etc/pulse/client.conf.d"))
        configs.push_back(p.root + "/etc/pulse/client.conf.d/" + name);
    if (!p.configHome.empty()) configs.push_back(p.configHome + "/pulse/client.conf");
    if (!p.home.empty()) configs.push_back(p.home + "/.pulse/client.conf");
    for (const std::string& file : configs)
        if (!file.empty() && NamesServer(file)) return false;
    // A server's socket: the per-user one (in the runtime folder, or in the folder that the
    // library links from its own configuration folder when there is no runtime folder), then
    // the system-wide one.
    std::vector<std::string> sockets{p.root + "/run/pulse/native", p.root + "/var/run/pulse/native"};
    if (!p.pulseRuntimePath.empty()) sockets.push_back(p.pulseRuntimePath + "/native");
    if (!p.runtimeDir.empty()) sockets.push_back(p.runtimeDir + "/pulse/native");
    // With configHome "/home/u/.config", an entry "ab-runtime" in its pulse folder adds
    // "/home/u/.config/pulse/ab-runtime/native" to the list.
    for (const std::string& folder : {p.configHome.empty() ? std::string() : p.configHome + "/pulse",
                                      p.home.empty() ? std::string() : p.home + "/.pulse"})
        for (const std::string& name : folder.empty() ? std::vector<std::string>() : Entries(folder))
            if (EndsWith(name, "-runtime")) sockets.push_back(folder + "/" + name + "/native");
    for (const std::string& socket : sockets)
        if (Exists(socket)) return false;
    // The library starts a server of its own for an ordinary user when one is installed.
    return p.uid == 0 || !OnPath(p.path, "pulseaudio");
}

bool SndioHasNoServer(const SoundPlaces& p) {
    if (!p.audioDevice.empty()) return false;
    // The server's sockets: /tmp/sndio-UID/sockN for the user's own server, /tmp/sndio/sockN.
    for (const std::string& folder : {p.root + "/tmp/sndio-" + std::to_string(p.uid), p.root + "/tmp/sndio"})
        for (const std::string& entry : Entries(folder))
            if (entry.rfind("sock", 0) == 0) return false;
    return AlsaHasNoDevice(p);
}

}  // namespace velm
