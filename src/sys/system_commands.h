// The system, window and time commands (group 7, SysSystemGroup), and the clock and date
// operations that the dispatcher's time group (group 2) calls. The window operations they pass
// on belong to the window and the view; the queue inspections to message delivery.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "vm/control_block.h"

namespace velm {

struct Host;

constexpr uint32_t kTitleBufferBytes = 512;

// State the system commands keep themselves.
struct SystemCommandState {
    char titleBuffer[kTitleBufferBytes] = {};  // TitleBuffer: the window title and its NUL
};

// Milliseconds of the platform's monotonic clock; SYS_TICKS passes on the low 32 bits.
uint64_t MillisecondClock(Host& host);
// Writes the 20-byte "YYYY-MM-DD hh:mm:ss" text (with its NUL) of the local date and time at
// `buffer`, if it lies inside MachineMemory.
void DateTimeString(Host& host, VmAddr buffer);

// The operating system's release numbers (major, minor, patch), 0 where unknown.
struct OsRelease {
    uint32_t major = 0, minor = 0, patch = 0;
};
// The release SYS_VERSION reports: the one the games were written for and check.
constexpr OsRelease kReportedOsRelease{14, 5, 0};
// The system the host really runs on, as "Linux 6.1.0-18-amd64 x86_64".
std::string HostSystemText();
// What SYS_VERSION writes and returns for that release.
std::string VersionText(const OsRelease& release);
uint32_t PackedVersionWord(const OsRelease& release);

// True for the addresses SYS_OPENURL hands on: well-formed http, https and mailto addresses.
bool IsOpenableUrl(std::string_view url);

}  // namespace velm
