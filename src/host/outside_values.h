// The seam through which record and replay (host/record_replay.h) see the outside values that
// do not come through the platform: the file listings and file times a program asks for.
#pragma once
#include <cstdint>

namespace velm {

struct Host;
struct FindList;

class OutsideValues {
  public:
    // After a listing of `pattern` was made: a recorder keeps `list`, a replay replaces it with
    // the recorded one.
    virtual void Listing(Host& host, const char* pattern, FindList& list) = 0;
    // After a file's modification time was read (0 when there is none): kept, or replaced.
    virtual void FileTime(Host& host, const char* name, uint32_t& modTime) = 0;

  protected:
    ~OutsideValues() = default;
};

}  // namespace velm
