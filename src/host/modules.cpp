// Loading the host's modules: each is looked for in the folders the executable's run path names
// (as the loader would for a library the executable needs), then by its name alone, and kept
// loaded until the process ends. The folders are asked of the loader for the executable itself
// rather than left to dlopen, which looks in the run path of its caller: under a sanitizer that
// intercepts dlopen, the caller is the sanitizer's library.
#include "host/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace velm {
namespace {

// The executable's library search folders, its run path first.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!self || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
    std::vector<char> bytes(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(bytes.data());
    *info = size;
    if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i) folders.push_back(info->dls_serpath[i].dls_name);
    return folders;
}

// The module, or null with the loader's reason: for the first file of that name that exists,
// else for the name alone.
void* Load(const char* name, std::string& reason) {
    for (const std::string& folder : SearchFolders()) {
        const std::string path = folder + "/" + name;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        if (reason.empty()) reason = dlerror();
    }
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle && reason.empty()) {
        const char* why = dlerror();
        reason = why ? why : "";
    }
    return handle;
}

}  // namespace

void* ModuleSymbol(const char* name, const char* symbol, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;  // a module that failed to load is tried again
    std::lock_guard<std::mutex> hold(lock);
    void*& handle = loaded[name];
    std::string reason;
    if (!handle) handle = Load(name, reason);
    if (!handle) {
        error = std::string("cannot load ") + name + (reason.empty() ? std::string() : ": " + reason);
        return nullptr;
    }
    void* found = dlsym(handle, symbol);
    if (!found) error = std::string(name) + " has no " + symbol;
    return found;
}

}  // namespace velm
