// Host routines of the file and folder commands (group 0) that tests and other writers reach
// directly; the group handler SysFileGroup is declared with the other handlers in dispatch.h.
#pragma once
#include <cstdint>

#include "files/file_layer.h"

namespace velm {

// Writes `count` bytes of `data` to the open file as RFC 4648 base64 text (no line breaks, no
// terminator): one FileWrite per group of up to three bytes, then one per "=". Returns the sum
// of the bytes the writes reported; a count of 0 or less writes nothing and returns 0.
uint32_t WriteBase64(FileLayer& layer, FileHandle handle, const uint8_t* data, int32_t count);

}  // namespace velm
