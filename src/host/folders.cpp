// InitFolders on this platform: a game is a folder holding MAIN.GX, or a bundle NAME.app whose
// Contents/Resources holds it. The game name comes from TAMGameName in an Info.plist.
#include "host/folders.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {

constexpr size_t kFolderLimit = 1023;  // a folder string and its NUL fit in 1024 bytes

// stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
// gives false.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes every trailing slash but leaves a lone "/" standing: "/games/a//" becomes "/games/a",
// while "/" stays the root.
std::string StripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string LastComponent(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    // With a null buffer getcwd allocates the string itself, hence the free below. When it fails,
    // the base falls back to ".", and the result is then still relative.
    char* cwd = getcwd(nullptr, 0);
    std::string base = cwd ? cwd : ".";
    std::free(cwd);
    if (p.empty() || p == ".") return base;
    std::string rel = p;
    // One leading "./" is dropped, so "./game" under /home becomes "/home/game"; ".." parts are
    // kept as they are.
    if (rel.compare(0, 2, "./") == 0) rel = rel.substr(2);
    return base + "/" + rel;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size test must come first, since the unsigned subtraction would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps a folder string within the 1024-byte buffer it lives in on the original platform;
// a longer path is left empty so that no file resolves against a cut-off root.
std::string Fit(const std::string& s) { return s.size() <= kFolderLimit ? s : std::string(); }

}  // namespace

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
    if (xdg && xdg[0] == '/') return StripTrailingSlashes(xdg);
    const char* home = std::getenv("HOME");
    if (home && home[0]) return StripTrailingSlashes(home) + "/.local/share";
    return std::string();
}

std::string ReadGameNameFromPlist(const std::string& plistPath) {
    std::ifstream in(plistPath, std::ios::binary);
    if (!in) return std::string();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 16 MiB ceiling also keeps the size within the uint32_t that the plist calls take.
    if (bytes.empty() || bytes.size() > (16u << 20)) return std::string();
    plist_t root = nullptr;
    if (bytes.compare(0, 6, "bplist") == 0)
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root) return std::string();
    std::string name;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The node belongs to the root, so only the root is freed. The string value is a separate
        // allocation, released here after it is copied into name.
        plist_t node = plist_dict_get_item(root, "TAMGameName");
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            if (value) name = value;
            std::free(value);
        }
    }
    plist_free(root);
    return name;
}

Folders InitFolders(const std::string& gamePath, const std::string& saveDirOverride) {
    Folders f;
    std::string game = StripTrailingSlashes(Absolute(gamePath));
    std::string plist;
    // A folder named NAME.app without a Contents directory is handled as a plain game folder.
    if (EndsWith(game, ".app") && IsDirectory(game + "/Contents")) {
        f.bundlePath = game;
        f.resourceFolder = game + "/Contents/Resources/";
        plist = game + "/Contents/Info.plist";
    } else {
        f.bundlePath = game;
        f.resourceFolder = game + "/";
        plist = game + "/Info.plist";
    }
    f.gameName = ReadGameNameFromPlist(plist);
    // Without a plist name the folder names the game: "/games/Foo.app" gives "Foo". This must
    // precede the save folder, whose path contains the name.
    if (f.gameName.empty()) {
        std::string base = LastComponent(game);
        if (EndsWith(base, ".app")) base.resize(base.size() - 4);
        f.gameName = base;
    }
    if (!saveDirOverride.empty()) {
        f.saveFolder = StripTrailingSlashes(Absolute(saveDirOverride)) + "/";
    } else {
        std::string data = UserDataFolder();
        if (!data.empty()) f.saveFolder = data + "/Brindlemoor/" + f.gameName + "/";
    }
    // Lengths are checked last, on the finished strings, so the trailing slash counts towards the
    // limit.
    f.bundlePath = Fit(f.bundlePath);
    f.resourceFolder = Fit(f.resourceFolder);
    f.saveFolder = Fit(f.saveFolder);
    return f;
}

}  // namespace velm
