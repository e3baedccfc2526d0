// The profile text editor behind group 8: one loaded text of sections, each "[" + a 10-byte
// checksum field + a separator + the name + "]" + a line break, then key lines. While loaded the
// checksum field holds the section's length; on disk it holds "0x" and eight hexadecimal digits
// of SectionChecksum. The routines work on ProfileState in host memory; output buffers are host
// spans the command glue (profile_commands.cpp) has already checked.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/services_state.h"

namespace velm {

struct Host;

constexpr uint8_t kProfileLineBreak = 10;  // ProfileLineBreak: the one line break the host writes
constexpr size_t kProfileChecksumBytes = 10;  // the field after the "[": the section length while loaded
constexpr size_t kProfileHeaderName = 12;  // the name starts 12 bytes after the "["
constexpr int64_t kProfileEmptyCap = 2048;
constexpr uint32_t kProfileCut = 0xFFFFFFFF;

// The checksum of a section's bytes from its "[", with the ten checksum-field bytes taken as 0.
uint32_t SectionChecksum(const uint8_t* section, size_t length);
// Reads a decimal, "0x" hexadecimal or "0" octal number at pos (moving pos past it); false, pos
// unchanged and value 0 when no number starts there.
bool ParseNumber(const ProfileState& p, ProfilePos& pos, uint32_t& value);

// Makes `bytes` the loaded text and indexes its sections (the lengths go into the checksum
// fields). Leading spaces, tabs and line breaks are skipped; a text that does not then start
// with "[" has no sections.
void ProfileSetText(ProfileState& p, std::string bytes, int64_t cap);
// The bytes a save writes: every section from the first, in order, its checksum in its field.
std::string ProfileSavedBytes(const ProfileState& p);

// The commands. Results are R14's value; the buffer routines write at most max(size, 1) bytes
// (the copied bytes and their zero).
uint32_t ProfileLoad(Host& host, const char* name);              // SYS_PROFLOAD
uint32_t ProfileSave(Host& host, const char* name);              // SYS_PROFSAVE
void ProfileFree(ProfileState& p);                               // SYS_PROFFREE
uint32_t ProfileSection(ProfileState& p, std::string_view name);  // SYS_PROFSECTION
uint32_t ProfileKey(ProfileState& p, std::string_view key);       // SYS_PROFKEY
uint32_t ProfileGetNum(ProfileState& p, uint32_t& value, bool& stored);  // SYS_PROFGETNUM
uint32_t ProfileGetStr(ProfileState& p, uint8_t* buf, int32_t size);     // SYS_PROFGETSTR
uint32_t ProfileAddSection(ProfileState& p, std::string_view name);      // SYS_PROFADDSECTION
uint32_t ProfileSetLine(ProfileState& p, std::string_view key, std::string_view raw);  // SYS_PROFSETLINE
void ProfileDelSection(ProfileState& p);                                 // SYS_PROFDELSECTION
uint32_t ProfileDelKey(ProfileState& p, std::string_view key);           // SYS_PROFDELKEY
uint32_t ProfileNextSection(ProfileState& p, uint8_t* buf, int32_t size);  // SYS_PROFNEXTSECTION
void ProfileClear(ProfileState& p);                                      // SYS_PROFCLEAR
uint32_t ProfileAtEnd(ProfileState& p);                                  // SYS_PROFATEND
uint32_t ProfileAddNum(ProfileState& p, std::string_view key, uint32_t number, uint32_t format);  // SYS_PROFADDNUM
uint32_t ProfileAddStr(ProfileState& p, std::string_view key, std::string_view text);  // SYS_PROFADDSTR
uint32_t ProfileNextLine(ProfileState& p, uint8_t* buf, int32_t size);  // SYS_PROFNEXTLINE

}  // namespace velm
