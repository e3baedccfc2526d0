// Screenshots into the pictures folder. An existing file is never replaced: each one is written
// complete under a temporary name and then linked to the first free number.
#include "host/screenshots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "gfx/png_codec.h"
#include "host/host.h"

namespace velm {

namespace {

// A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME still leads to the
// .config folder under home.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// A file that cannot be opened gives "", which PicturesFolderFrom turns into the default folder.
// Reading stops once 65536 bytes are held.
std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Makes `path` and its missing parents.
bool MakeFolders(const std::string& path) {
    // Each "/" after the first character ends one prefix, and so does the end of the path: "/a/b"
    // makes "/a", then "/a/b". Starting at 1 skips the root's own slash.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes back when a plain file has the name, so the finished path is checked to be
    // a folder. An empty path skips the loop and fails here.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string PicturesFolderFrom(const std::string& userDirsText, const std::string& home) {
    std::istringstream lines(userDirsText);
    std::string line, found;
    const std::string key = "XDG_PICTURES_DIR=";
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        size_t end = value.find_last_not_of(" \t\r");
        // Trailing blanks and a carriage return go first, or the closing quote would not be the
        // last character.
        value = end == std::string::npos ? "" : value.substr(0, end + 1);
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // $HOME must stand alone or before a "/". With home "/home/u", "$HOME/Pics" becomes
        // "/home/u/Pics", while "$HOMER/Pics" is skipped as not absolute.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        found = value;  // the last assignment wins, as when the file is read by a shell
    }
    if (found.empty()) found = home + "/Pictures";
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

std::string PicturesFolder() {
    std::string home = EnvOr("HOME", "/");
    std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
    return PicturesFolderFrom(ReadText(config + "/user-dirs.dirs"), home);
}

std::string ScreenshotName(const std::string& gameName, unsigned number) {
    std::string name;
    for (char c : gameName)
        if (c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && !(name.empty() && c == '.')) name += c;
    if (name.empty()) name = "velm";
    char digits[16];
    // Four digits are the minimum, not a limit. Even a ten-digit number fits: 1 + 10 + 4
    // characters and the terminator fill the 16 bytes.
    std::snprintf(digits, sizeof digits, "-%04u.png", number);
    return name + digits;
}

std::string SaveScreenshotInto(Host& host, const std::string& folder) {
    const HostBitmap& screen = host.gfx.screen;
    if (!screen.pixels) return "";
    // What the window shows: the view's size in points, cut to the bitmap.
    uint32_t w = host.shell.viewWidth, h = host.shell.viewHeight;
    if (host.shell.viewCreated) {
        Frame view = host.platform.GetViewFrame();
        // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295 and
        // select the bitmap's full width.
        w = uint32_t(std::max(view.width, 0));
        h = uint32_t(std::max(view.height, 0));
    }
    w = std::min<uint32_t>(w, screen.info.width);
    h = std::min<uint32_t>(h, screen.info.height);
    std::vector<uint8_t> file;
    if (w == 0 || h == 0 || !EncodePNG(screen.pixels.get(), w, h, screen.info.pitch, file)) {
        host.platform.SystemLog("screenshot not saved: nothing visible to save");
        return "";
    }
    if (!MakeFolders(folder)) {
        host.platform.SystemLog("screenshot not saved: cannot make the folder " + folder);
        return "";
    }
    // The temporary file lies in the target folder because a hard link cannot cross file systems.
    // The process id keeps two running programs apart.
    std::string temp = folder + "/.velm-screenshot-" + std::to_string(getpid()) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Closing can be what writes the last buffered bytes, so its result counts too. It stands left
    // of && so that the file is closed even after a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    std::string path;
    // link fails with EEXIST when the name is taken, so testing and claiming a number are one step
    // and nothing can slip in between. Any other error ends the search.
    for (unsigned n = 1; ok && n <= 9999 && path.empty(); ++n) {
        std::string candidate = folder + "/" + ScreenshotName(host.folders.gameName, n);
        if (link(temp.c_str(), candidate.c_str()) == 0) path = candidate;
        else if (errno != EEXIST) ok = false;
    }
    // This drops only the temporary name; after a successful link the data lives on under the
    // numbered one.
    std::remove(temp.c_str());
    // Also reached when all numbers from 1 to 9999 are taken.
    if (path.empty()) {
        host.platform.SystemLog("screenshot not saved: cannot write into " + folder);
        return "";
    }
    host.platform.SystemLog("screenshot saved: " + path);
    return path;
}

std::string SaveScreenshotToPictures(Host& host) {
    return SaveScreenshotInto(host, PicturesFolder());
}

}  // namespace velm
