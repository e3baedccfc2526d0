// Helpers shared by the tests: temporary folders, files, a fresh headless Host, running the
// built executables.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/headless/headless_platform.h"
#include "host/host.h"

namespace velm::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);  // creates parent folders
std::string ReadFile(const std::string& path);                      // "" when missing
bool Exists(const std::string& path);

// A headless platform that records instead of printing, and a host over it whose game folder
// and save folder are given.
struct TestHost {
    explicit TestHost(const std::string& gameDir = "", const std::string& saveDir = "");
    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
};

struct RunResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs a command line through the shell, capturing both outputs.
RunResult RunCommand(const std::string& commandLine);
// The path of a built executable (velm, gxasm, gxdis).
std::string BuiltTool(const std::string& name);
// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

// The rows of a tab-separated manifest, first line (column names) dropped.
std::vector<std::vector<std::string>> ReadManifest(const std::string& path);

// The shared corpus folder, or "" when it is absent (tests then skip with a clear message).
std::string CorpusDir();

// A MAIN.GX image: a 512-byte header with the given sizes and version, then `code`.
std::string MakeImage(const std::string& code, uint32_t dataSize = 0, uint32_t stackSize = 4096,
                      uint32_t heapSize = 65536, uint8_t major = 6, uint8_t minor = 2);

}  // namespace velm::test
