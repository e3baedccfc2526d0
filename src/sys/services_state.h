// State of the program-service commands: the loaded profile text with its two cursors
// (group 8) and the directory listing of the latest SYS_FINDFIRST (group 0). Both belong to the
// program's commands and live until the program replaces or frees them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velm {

// A position in the profile text, or none.
using ProfilePos = int64_t;
constexpr ProfilePos kNoPos = -1;

// The loaded profile text. While loaded, the ten checksum bytes of every section header hold the
// section's length as a 32-bit little-endian number followed by six zero bytes.
struct ProfileState {
    bool loaded = false;            // a text exists (ProfileText is not none)
    std::vector<uint8_t> text;      // ProfileText: text.size() == ProfileUsed, the last byte 0
    int64_t cap = 0;                // ProfileCap: bytes reserved for the text
    ProfilePos firstSection = kNoPos;  // the "[" that section walks and saves start from
    ProfilePos curSection = kNoPos;    // CurSection
    ProfilePos curKey = kNoPos;        // CurKey
    // Test hook: when >= 0, growing the text beyond this many bytes fails as a failed
    // allocation does.
    int64_t growLimit = -1;
};

// One entry of the directory listing.
struct ListingEntry {
    uint8_t source = 0;     // 1 found in the save folder, 0 in the resources folder
    uint8_t attribute = 0;  // 16 a folder, 0 anything else
    std::string name;       // the last path component, UTF-8
};

// FindList: the entries of the latest SYS_FINDFIRST in the order found, and the cursor naming the
// entry SYS_FINDNEXT returns next (entries.size() at the end).
struct FindList {
    std::vector<ListingEntry> entries;
    size_t cursor = 0;
};

struct ServicesState {
    ProfileState profile;
    FindList findList;
};

}  // namespace velm
