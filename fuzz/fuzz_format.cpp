// SYS_PRTFMT and the string and memory commands of group 3: FormatOneValue on an arbitrary
// format and value, then a sequence of group 3 commands through SysFormatGroup over a small
// machine memory filled from the input, with addresses near its end and beyond.
#include <cstdlib>

#include "fuzz_support.h"
#include "sys/dispatch.h"
#include "sys/strings.h"
#include "vm/machine.h"

using namespace velm;

namespace {

constexpr uint32_t kHeapBase = 4096;
constexpr uint32_t kHeapSize = 4096;  // memory ends on a page boundary, so a stray access faults
constexpr uint32_t kMemory = kHeapBase + kHeapSize;
constexpr VmAddr kBlock = 520;  // w1 of the ParamBlock
constexpr VmAddr kArea = 640;   // the bytes the input fills
constexpr uint32_t kCommands[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 6, 15};

uint32_t PickAddress(fuzz::InputReader& in) {
    uint8_t how = in.U8();
    if (how < 160) return kArea + in.U16() % (kMemory - kArea);
    if (how < 240) return kMemory - (in.U8() & 127);
    return in.U32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    {
        PrtfmtValue v;
        uint8_t code = in.U8();
        v.sizeCode = code & 1 ? kPrtfmtSize64 : code & 2 ? kPrtfmtSize32 : kPrtfmtSizeStr;
        v.bits = uint64_t(in.U32()) | uint64_t(in.U32()) << 32;
        std::string text = in.Bytes(in.U8() % 64);
        v.text = text;
        std::string format = in.Bytes(in.U8());
        size_t limit = in.U16();
        std::string out;
        if (FormatOneValue(format, v, limit, out) == PrtfmtStatus::Ok && out.size() > limit) std::abort();
        std::string upper;
        UpperCaseUtf8(format, upper);
    }

    fuzz::FuzzHost f(kHeapBase, kHeapSize);
    Host& host = *f.host;
    Machine& vm = host.vm;
    std::string area = in.Bytes(in.U16() % (kMemory - kArea));
    std::memcpy(vm.base + kArea, area.data(), area.size());
    for (int steps = 0; !in.empty() && steps < 32; ++steps) {
        uint32_t cmd = kCommands[in.U8() % (sizeof kCommands / sizeof kCommands[0])];
        for (unsigned k = 1; k <= 5; ++k) {
            uint8_t how = in.U8();
            uint32_t w = how < 128 ? PickAddress(in) : how < 200 ? in.U8() : how < 230 ? uint32_t(int32_t(int8_t(in.U8()))) : in.U32();
            if (k == 3 && cmd == 0) w = (how & 3) == 0 ? kPrtfmtSizeStr : (how & 3) == 1 ? kPrtfmtSize32 : (how & 3) == 2 ? kPrtfmtSize64 : w;
            SetCbU32(vm, kBlock + 4 * (k - 1), w);
        }
        SysFormatGroup(host, cmd, kBlock);
    }
    return 0;
}
