// Image files: BMP and PNG loaded into heap bitmaps and saved from bitmaps, and the headless
// screenshot of the ScreenBitmap.
#pragma once
#include <string>

#include "vm/control_block.h"

namespace velm {

struct Host;

// SYS_LOADBM and SYS_SAVEBM with their ParamBlock arguments at `args` (w1 onwards); called by
// the graphics command group.
void CmdLoadBM(Host& host, VmAddr args);
void CmdSaveBM(Host& host, VmAddr args);
// Writes the ScreenBitmap to `path` (a platform path, not a game name) as PNG.
bool SaveScreenshotPNG(Host& host, const std::string& path);

}  // namespace velm
