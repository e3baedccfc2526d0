// The seam through which record and replay (host/record_replay.h) see the outside values that
// do not come through the platform: the file listings a program asks for.
#pragma once

namespace velm {

struct Host;
struct FindList;

class OutsideValues {
  public:
    // After a listing of `pattern` was made: a recorder keeps `list`, a replay replaces it with
    // the recorded one.
    virtual void Listing(Host& host, const char* pattern, FindList& list) = 0;

  protected:
    ~OutsideValues() = default;
};

}  // namespace velm
