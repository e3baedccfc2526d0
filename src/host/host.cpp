// Host construction, alerts, the system log and the single exit path.
#include "host/host.h"

namespace velm {

Host::Host(Platform& p, HostOptions o) : platform(p), options(std::move(o)) {
    vm.jitOptions.enabled = vm.jitOptions.enabled && options.jit;
    shell.zoom = options.zoom < 1 ? 1 : options.zoom > 4 ? 4 : options.zoom;
    files.reportFailure = [this](const std::string& line) { SystemLog(*this, line); };
    vm.stepBudget = options.maxSteps;
}

void SetUpFolders(Host& host) {
    host.folders = InitFolders(host.options.gamePath, host.options.saveDir);
    host.files.saveFolder = host.folders.saveFolder;
    host.files.resourceFolder = host.folders.resourceFolder;
}

void ShowAlert(Host& host, const std::string& text) {
    constexpr size_t kAlertLimit = 1023;
    std::string shown = text.size() > kAlertLimit ? text.substr(0, kAlertLimit) : text;
    // The text ends at its first NUL, as the system's byte strings do.
    size_t nul = shown.find('\0');
    if (nul != std::string::npos) shown.resize(nul);
    host.platform.ShowAlert(shown);
}

void SystemLog(Host& host, const std::string& line) { host.platform.SystemLog(line); }

void RequestExit(Host& host, int status) {
    if (host.exitRequested) return;
    host.exitRequested = true;
    host.exitStatus = status;
}

void Fatal(Host& host, const std::string& text) {
    ShowAlert(host, text);
    RequestExit(host, kExitFatal);
}

}  // namespace velm
