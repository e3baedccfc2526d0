// The settings file's reader (see settings.h).
#include "host/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/host.h"

namespace velm {

namespace {

// Carriage returns count as blanks, so a file with CRLF line ends reads the same as one with LF.
// Text of blanks alone gives "".
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The match is exact and case-sensitive: "on" is true, "On" is nullopt. Nullopt keeps a bad word
// apart from a plain "off".
std::optional<bool> ParseSwitch(const std::string& v) {
    for (const char* on : {"on", "yes", "true", "1"})
        if (v == on) return true;
    for (const char* off : {"off", "no", "false", "0"})
        if (v == off) return false;
    return std::nullopt;
}

}  // namespace

// Lines are taken in order, so when a key is repeated the last valid value wins; a bad value
// leaves an earlier good one in place.
PlayerSettings ParseSettings(const std::string& text, const std::string& fileName, const std::string& home,
                             std::vector<std::string>& warnings) {
    PlayerSettings s;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so warnings give the line's real
        // place in the file.
        ++number;
        auto warn = [&](const std::string& what) {
            warnings.push_back(fileName + ":" + std::to_string(number) + ": " + what);
        };
        std::string content = Trim(line);
        // A # starts a comment only at the head of a line: "zoom = 2 # big" has the value "2 #
        // big" and is refused.
        if (content.empty() || content[0] == '#') continue;
        // The first = splits the line, so a soundfont's path may itself contain one.
        size_t eq = content.find('=');
        if (eq == std::string::npos) {
            warn("expected key = value, not \"" + content + "\"");
            continue;
        }
        std::string key = Trim(content.substr(0, eq)), value = Trim(content.substr(eq + 1));
        if (key == "zoom") {
            // The length test refuses "10" and "2x", which a look at the first character alone
            // would accept.
            if (value.size() == 1 && value[0] >= '1' && value[0] <= '4')
                s.zoom = value[0] - '0';
            else
                warn("zoom must be 1, 2, 3 or 4, not \"" + value + "\"");
        } else if (key == "host-keys" || key == "fullscreen" || key == "audio") {
            std::optional<bool> v = ParseSwitch(value);
            // Tests whether a value was read, not whether it is on: "audio = off" passes and is
            // stored as false.
            if (!v)
                warn(key + " must be on or off, not \"" + value + "\"");
            else if (key == "host-keys")
                s.hostKeys = v;
            else if (key == "fullscreen")
                s.fullScreen = v;
            else
                s.audio = v;
        } else if (key == "soundfont") {
            if (value.empty()) {
                warn("soundfont needs a file name");
                continue;
            }
            // Dropping only the ~ keeps the slash: with home "/home/me", "~/a.sf2" becomes
            // "/home/me/a.sf2".
            if (value.compare(0, 2, "~/") == 0 && !home.empty()) value = home + value.substr(1);
            s.soundfont = value;
        } else {
            warn("unknown setting \"" + key + "\"");
        }
    }
    return s;
}

std::string SettingsFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME.
    if (config && *config == '/') return std::string(config) + "/velm/velm.conf";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/velm/velm.conf";
    return "";
}

PlayerSettings LoadSettingsFile(const std::string& path, std::vector<std::string>& warnings) {
    if (path.empty()) return {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno != ENOENT) warnings.push_back(path + ": cannot be read");
        return {};
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    const char* home = std::getenv("HOME");
    return ParseSettings(text, path, home ? home : "", warnings);
}

// Presence decides, not the value, so an explicit off in `over` beats an on in `base`.
PlayerSettings MergeSettings(const PlayerSettings& base, const PlayerSettings& over) {
    PlayerSettings m = base;
    if (over.zoom) m.zoom = over.zoom;
    if (over.hostKeys) m.hostKeys = over.hostKeys;
    if (over.fullScreen) m.fullScreen = over.fullScreen;
    if (over.audio) m.audio = over.audio;
    if (over.soundfont) m.soundfont = over.soundfont;
    return m;
}

void ApplySettings(const PlayerSettings& s, HostOptions& o) {
    if (s.zoom) o.zoom = *s.zoom;
    if (s.hostKeys) o.hostKeys = *s.hostKeys;
    if (s.fullScreen) o.fullScreen = *s.fullScreen;
    if (s.audio) o.audio = *s.audio;
    if (s.soundfont) o.soundfont = *s.soundfont;
}

}  // namespace velm
