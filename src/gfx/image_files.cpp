// Image files. Provisional: nothing is loaded or saved until the codecs are built.
#include "gfx/image_files.h"

#include "host/host.h"

namespace velm {

void CmdLoadBM(Host&, VmAddr) {}
void CmdSaveBM(Host&, VmAddr) {}
bool SaveScreenshotPNG(Host&, const std::string&) { return false; }

}  // namespace velm
