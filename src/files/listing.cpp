// The merged directory listing: folder enumeration (direct entries, hidden names skipped), the
// wildcard match and the case-insensitive shadowing of resources entries by save-folder ones.
#include "files/listing.h"

#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>

#include "host/host.h"

namespace velm {
namespace {

uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(uint8_t(a[i])) != LowerAscii(uint8_t(b[i]))) return false;
    return true;
}

bool IsFolderEntry(const std::string& folder, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    // A symbolic link is not a folder, as the entry itself is what is listed.
    struct stat st;
    return lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MatchWildcard(const char* name, const char* pattern) {
    const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
    size_t ni = 0, pi = 0;
    bool haveStar = false;
    size_t starPattern = 0, starName = 0;  // after the last "*"; where the name resumes
    while (n[ni]) {
        if (p[pi] == '*') {
            if (p[pi + 1] == 0) return true;
            haveStar = true;
            starPattern = ++pi;
            starName = ni + 1;
            continue;
        }
        if (p[pi] != 0 && (p[pi] == '?' || LowerAscii(p[pi]) == LowerAscii(n[ni]))) {
            ++pi;
            ++ni;
            continue;
        }
        if (!haveStar) return false;
        pi = starPattern;
        ni = starName++;
    }
    while (p[pi] == '*') ++pi;
    return p[pi] == 0;
}

void ScanFolder(Host& host, uint8_t source) {
    const std::string& built = host.files.pathBuffer;
    if (built.empty()) return;  // BuildPath refused the name
    size_t slash = built.find_last_of('/');
    std::string folder = slash == std::string::npos ? "./" : built.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? built : built.substr(slash + 1);
    if (pattern.size() > kPatternLimit) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    FindList& list = host.services.findList;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
        std::string name = e->d_name;
        if (name.size() > kListingNameMax) continue;
        if (!MatchWildcard(name.c_str(), pattern.c_str())) continue;
        bool shadowed = false;
        for (const ListingEntry& have : list.entries)
            if (EqualIgnoringAsciiCase(have.name, name)) shadowed = true;
        if (shadowed) continue;
        try {
            list.entries.push_back(ListingEntry{source, uint8_t(IsFolderEntry(folder, e) ? 16 : 0), std::move(name)});
        } catch (const std::bad_alloc&) {
            ShowAlert(host, "kFF:N");
        }
    }
    closedir(dir);
}

void ListFolders(Host& host, const char* pattern) {
    FindClose(host);
    BuildPath(host.files, pattern, Root::Save);
    ScanFolder(host, 1);
    BuildPath(host.files, pattern, Root::Resources);
    ScanFolder(host, 0);
    // A recording keeps what was found; a replay puts back what was found then.
    if (host.outside) host.outside->Listing(host, pattern, host.services.findList);
}

const ListingEntry* ListingCursor(Host& host) {
    FindList& list = host.services.findList;
    return list.cursor < list.entries.size() ? &list.entries[list.cursor] : nullptr;
}

void FindClose(Host& host) {
    FindList& list = host.services.findList;
    list.entries.clear();
    list.entries.shrink_to_fit();
    list.cursor = 0;
}

}  // namespace velm
