// Profile texts: the input's first part is a profile file the game loads, the rest a sequence of
// group 8 commands with names, keys, values, buffers and sizes taken from the input, run through
// SysProfileGroup as a game's SYS would. At the end the text is saved, loaded and saved again:
// the first file must hold exactly the text, and the second as many bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "sys/dispatch.h"
#include "sys/profile.h"
#include "vm/machine.h"

using namespace velm;

namespace {

constexpr uint32_t kHeapBase = 16384;
constexpr uint32_t kHeapSize = 4096;  // memory ends on a page boundary, so a stray access faults
constexpr uint32_t kMemory = kHeapBase + kHeapSize;
constexpr VmAddr kBlock = 600;     // w1 of the ParamBlock
constexpr VmAddr kStrings = 1024;  // string slots of 256 bytes
constexpr const char* kNames[] = {"P.INI", "Q.INI"};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A guest address for a string or buffer: mostly a slot, sometimes close to the end of memory
// or anywhere at all.
VmAddr PickAddress(fuzz::InputReader& in, Machine& vm, unsigned slot) {
    uint8_t how = in.U8();
    if (how < 200) return kStrings + 256 * (slot % 8);
    if (how < 250) return kMemory - (in.U8() & 63);
    return in.U32();
}

// Writes a string from the input into slot `slot` and returns where its w-word should point.
VmAddr PutString(fuzz::InputReader& in, Machine& vm, unsigned slot) {
    VmAddr at = PickAddress(in, vm, slot);
    std::string s = in.Bytes(in.U8() % 40);
    if (uint64_t(at) + s.size() + 1 <= vm.size) {
        std::memcpy(vm.base + at, s.data(), s.size());
        vm.base[at + s.size()] = 0;
    }
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::FuzzFolders& folders = fuzz::FuzzFolders::Get();
    folders.Clear();
    fuzz::InputReader in(data, size);
    std::string text = in.Bytes(in.U16() % 4096);
    fuzz::WriteInputFile(folders.resource + "P.INI", reinterpret_cast<const uint8_t*>(text.data()), text.size());

    fuzz::FuzzHost f(kHeapBase, kHeapSize);
    Host& host = *f.host;
    Machine& vm = host.vm;
    auto setWord = [&](unsigned k, uint32_t v) { SetCbU32(vm, kBlock + 4 * (k - 1), v); };
    auto loadName = [&](unsigned k, const char* name) {
        VmAddr at = kStrings + 256 * 7 + 16 * k;
        std::memcpy(vm.base + at, name, std::strlen(name) + 1);
        setWord(1, at);
    };

    loadName(0, "P.INI");
    SysProfileGroup(host, 0, kBlock);
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        uint32_t cmd = in.U8() % 17;
        switch (cmd) {
        case 0:
        case 1: loadName(0, kNames[in.U8() & 1]); break;
        case 3: case 4: case 7: case 10: setWord(1, PutString(in, vm, 0)); break;
        case 5: setWord(1, PickAddress(in, vm, 1)); break;
        case 6: case 11: case 16:
            setWord(1, PickAddress(in, vm, 1));
            setWord(2, uint32_t(int32_t(int8_t(in.U8()))));
            break;
        case 8: case 15:
            setWord(1, PutString(in, vm, 0));
            setWord(2, PutString(in, vm, 1));
            break;
        case 14:
            setWord(1, PutString(in, vm, 0));
            setWord(2, in.U32());
            setWord(3, in.U8() < 128 ? in.U8() % 4 : in.U32());
            break;
        default: break;
        }
        SysProfileGroup(host, cmd, kBlock);
        if (host.files.fileCount != 0) std::abort();
    }

    // A saved text loads back to the same text.
    if (!host.services.profile.loaded) return 0;
    std::string first = ProfileSavedBytes(host.services.profile);
    if (ProfileSave(host, "S1.INI") != 1) return 0;
    ProfileLoad(host, "S1.INI");
    if (ProfileSave(host, "S2.INI") != 1) std::abort();
    std::string s1 = ReadWhole(folders.save + "S1.INI"), s2 = ReadWhole(folders.save + "S2.INI");
    // Loading may find sections the editing did not make (a "[" that gained room for a header),
    // whose checksum fields the next save fills in, but no byte may be lost or added.
    if (s1 != first || s1.size() != s2.size()) {
        std::fprintf(stderr, "save, load, save differ:\n[%s]\n[%s]\n", s1.c_str(), s2.c_str());
        std::abort();
    }
    return 0;
}
