// A whole game from start-up: the input is a MAIN.GX (its header's sizes masked so that machine
// memory stays small), or, when its first byte is odd, the choices of the tests' random loop
// program generator made into one. Each input runs twice on a headless host with every system
// command (a small virtual display, 60 ms of virtual time, a step budget per message), once
// interpreted and once with the loop compiler at a low threshold; the exit status, the alerts,
// MachineMemory, the screen and the files the game wrote must be the same, else the target
// aborts after printing the difference.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fuzz_support.h"
#include "host/launch.h"
#include "support/random_program.h"
#include "support/test_support.h"
#include "vm/control_block.h"

using namespace velm;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStepBudget = 20000;
constexpr int64_t kRunMs = 60;

struct GameOutcome {
    int status = 0;
    std::vector<std::string> alerts;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> screen;
    std::map<std::string, std::string> files;
};

std::map<std::string, std::string> FilesUnder(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        out[fs::relative(it->path(), dir, ec).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

GameOutcome RunGameOnce(const std::string& image, bool jit) {
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::WriteInputFile(folders.resource + "MAIN.GX", reinterpret_cast<const uint8_t*>(image.data()), image.size());
    HeadlessPlatform platform(HeadlessOptions{320, 200}, nullptr);
    platform.echo = false;
    HostOptions o;
    o.headless = true;
    o.gamePath = folders.resource;
    o.saveDir = folders.save;
    o.runMs = kRunMs;
    o.maxSteps = kStepBudget;
    o.jit = jit;
    Host host(platform, o);
    host.vm.jitOptions.threshold = 2;
    GameOutcome r;
    r.status = RunGame(host);
    r.alerts = platform.alerts;
    if (host.vm.base) r.memory.assign(host.vm.base, host.vm.base + host.vm.size);
    const HostBitmap& s = host.gfx.screen;
    if (s.pixels) r.screen.assign(s.pixels.get(), s.pixels.get() + size_t(s.info.pitch) * s.info.height);
    r.files = FilesUnder(folders.save);
    return r;
}

std::string Difference(const GameOutcome& a, const GameOutcome& b) {
    std::ostringstream d;
    if (a.status != b.status) d << "exit status " << a.status << " / " << b.status << "\n";
    if (a.alerts != b.alerts) {
        d << "alerts differ:\n";
        for (const auto& t : a.alerts) d << "  interpreted: " << t << "\n";
        for (const auto& t : b.alerts) d << "  compiled:    " << t << "\n";
    }
    if (a.memory.size() != b.memory.size()) {
        d << "memory sizes " << a.memory.size() << " / " << b.memory.size() << "\n";
    } else {
        for (size_t i = 0; i < a.memory.size(); ++i) {
            if (a.memory[i] == b.memory[i]) continue;
            char line[96];
            std::snprintf(line, sizeof line, "memory differs first at 0x%zX: %02X / %02X\n", i, a.memory[i], b.memory[i]);
            d << line;
            break;
        }
    }
    if (a.screen != b.screen) d << "screens differ\n";
    if (a.files != b.files) d << "saved files differ\n";
    return d.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string image;
    if (data[0] & 1) {
        test::Choices choices(data + 1, size - 1);
        const test::RandomProgram p = test::GenerateRandomProgram(choices);
        std::string code(p.words.size() * 4, '\0');
        for (size_t i = 0; i < p.words.size(); ++i) StoreU32(reinterpret_cast<uint8_t*>(&code[4 * i]), p.words[i]);
        image = test::MakeImage(code, test::RandomProgram::kDataSize, test::RandomProgram::kStackSize,
                                test::RandomProgram::kHeapSize);
    } else {
        image.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        if (image.size() >= cb::kSize) {
            for (VmAddr off : {cb::kImageSize, cb::kDataSize, cb::kStackSize, cb::kHeapSize}) {
                uint8_t* p = reinterpret_cast<uint8_t*>(&image[off]);
                StoreU32(p, LoadU32(p) & 0x000FFFFF);
            }
        }
    }
    const GameOutcome interpreted = RunGameOnce(image, false);
    if (!kJitAvailable) return 0;
    const GameOutcome compiled = RunGameOnce(image, true);
    const std::string diff = Difference(interpreted, compiled);
    if (!diff.empty()) {
        std::fprintf(stderr, "interpreted and compiled runs differ:\n%s", diff.c_str());
        std::abort();
    }
    return 0;
}
