/*
 * Gives the tests temporary folders, whole-file reads and writes, a headless host, shell commands
 * with captured output, and program images built in memory. RunCommand ties several of these
 * together: it sends the output to files in a TempDir and reads them back before that folder is
 * removed. ReadManifest parses what ReadFile returns. MakeImage touches no disk, so a caller that
 * wants the image loaded from a folder writes it there first.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "vm/control_block.h"
#include "vm/machine.h"

namespace velm::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velm-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char* p = mkdtemp(buf.data());
    // An empty path_ marks a folder that could not be made; the destructor then removes nothing.
    path_ = p ? p : "";
}

TempDir::~TempDir() {
    // With an error_code, a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) { return fs::exists(path); }

TestHost::TestHost(const std::string& gameDir, const std::string& saveDir)
    : platform(HeadlessOptions{}, nullptr) {
    platform.echo = false;
    HostOptions o;
    o.gamePath = gameDir;
    o.saveDir = saveDir;
    o.headless = true;
    host = std::make_unique<Host>(platform, o);
    if (!gameDir.empty()) SetUpFolders(*host);
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and
        // opens it again: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

RunResult RunCommand(const std::string& commandLine) {
    TempDir tmp;
    std::string outPath = tmp / "out", errPath = tmp / "err";
    // Input from /dev/null makes a command that reads standard input see its end at once instead
    // of waiting on a terminal.
    std::string cmd = commandLine + " >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath) + " </dev/null";
    int raw = std::system(cmd.c_str());
    RunResult r;
    // -1 stands for a shell that did not exit normally, which no real exit status (0 to 255) can
    // be mistaken for.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

std::string BuiltTool(const std::string& name) { return std::string(VELM_BUILD_DIR) + "/" + name; }

std::vector<std::vector<std::string>> ReadManifest(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream cells(line);
        // An empty cell between two tabs is kept, but one after the last tab is not: "a\t\tb"
        // gives three columns and "a\t" gives one, so rows can differ in length.
        std::string cell;
        while (std::getline(cells, cell, '\t')) cols.push_back(cell);
        if (!cols.empty()) rows.push_back(cols);
    }
    return rows;
}

std::string CorpusDir() {
    const char* env = std::getenv("VELM_CORPUS");
    std::string dir = env && *env ? env : VELM_CORPUS_DIR;
    return fs::is_directory(dir) ? dir : std::string();
}

std::string MakeImage(const std::string& code, uint32_t dataSize, uint32_t stackSize, uint32_t heapSize,
                      uint8_t major, uint8_t minor) {
    std::string img(cb::kSize, '\0');
    auto put32 = [&](uint32_t off, uint32_t v) { std::memcpy(&img[off], &v, 4); };
    std::memcpy(&img[cb::kMagic], "VELM", 4);
    img[cb::kFormatDigit] = '6';
    img[cb::kVersionMajor] = char(major);
    img[cb::kVersionMinor] = char(minor);
    // The image size counts the header as well as the code, while the three sizes below are stored
    // as given and add no bytes to the image.
    put32(cb::kImageSize, uint32_t(cb::kSize + code.size()));
    put32(cb::kDataSize, dataSize);
    put32(cb::kStackSize, stackSize);
    put32(cb::kHeapSize, heapSize);
    return img + code;
}

}  // namespace velm::test
