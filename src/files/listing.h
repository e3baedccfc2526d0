// The directory listing behind SYS_FINDFIRST / SYS_FINDNEXT / SYS_FINDCLOSE: the save folder's
// matching entries, then the resources folder's, a resources entry hidden when the save folder
// has one of the same name in any ASCII letter case. Names go through the file layer's
// BuildPath, so a pattern that would leave its root lists nothing.
#pragma once
#include <cstdint>

#include "sys/services_state.h"

namespace velm {

struct Host;

constexpr size_t kPatternLimit = 255;   // bytes of a listing pattern after the last "/"
constexpr size_t kListingNameMax = 1023;

// "*" any run of bytes, "?" one byte, every other byte itself in either ASCII letter case; the
// whole name against the whole pattern, by a greedy scan that remembers only the last "*".
bool MatchWildcard(const char* name, const char* pattern);

// Lists the folder of the path BuildPath has just built into host.services.findList; the part
// after the path's last "/" is the pattern.
void ScanFolder(Host& host, uint8_t source);

// FindFirst's listing: discards the previous one, then scans the save folder (source 1) and the
// resources folder (source 0) for `pattern`, leaving the cursor on the first entry.
void ListFolders(Host& host, const char* pattern);
// The entry at the cursor, or nullptr at the end of the list; the caller advances the cursor
// once it has delivered the entry.
const ListingEntry* ListingCursor(Host& host);
void FindClose(Host& host);

}  // namespace velm
