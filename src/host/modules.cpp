// Loading the host's modules: dlopen by file name, so the loader looks in the folders the
// executable names for them (its run path), and keeps them loaded until the process ends.
#include "host/modules.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace velm {

void* ModuleSymbol(const char* name, const char* symbol, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;  // a module that failed to load is tried again
    std::lock_guard<std::mutex> hold(lock);
    void*& handle = loaded[name];
    if (!handle) handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = std::string("cannot load ") + name + (why ? std::string(": ") + why : std::string());
        return nullptr;
    }
    void* found = dlsym(handle, symbol);
    if (!found) error = std::string(name) + " has no " + symbol;
    return found;
}

}  // namespace velm
