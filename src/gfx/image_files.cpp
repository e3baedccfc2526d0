// Image files. Provisional: nothing is loaded or saved until the bitmaps exist.
#include "gfx/image_files.h"

#include "host/host.h"

namespace velm {

uint32_t LoadImage(Host&, const char*) { return 0; }
uint32_t LoadBMP(Host&, const char*) { return 0; }
uint32_t LoadPNG(Host&, const char*) { return 0; }
uint32_t SaveImage(Host&, uint32_t, const char*, uint32_t) { return 0; }
uint32_t SaveBMP(Host&, uint32_t, const char*) { return 0; }
uint32_t SavePNG(Host&, uint32_t, const char*) { return 0; }
void CmdLoadBM(Host&, VmAddr) {}
void CmdSaveBM(Host&, VmAddr) {}
bool SaveScreenshotPNG(Host&, const std::string&) { return false; }

}  // namespace velm
