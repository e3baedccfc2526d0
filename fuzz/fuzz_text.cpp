// SYS_TEXT over random texts, boxes, line heights, flags, colours and destinations (the
// ScreenBitmap, TextScratch, a heap bitmap, or a name of no bitmap). The text is placed so that
// it may run to the very end of machine memory without a NUL. A fresh Host per input; the font
// library (read-only faces) is handed from one to the next, as opening it costs milliseconds.
// Each input runs twice, the second time with every step of DrawText done literally: the
// screen, the scratch and the results must come out the same.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "gfx/bitmap.h"
#include "gfx/text.h"
#include "sys/dispatch.h"
#include "vm/machine.h"

using namespace velm;

namespace {

constexpr uint32_t kHeapBase = 8192;
constexpr uint32_t kHeapSize = 65536;
constexpr uint32_t kMemory = kHeapBase + kHeapSize;
constexpr VmAddr kParams = 1024;
constexpr uint32_t kTextRoom = 4096;  // the text lies in [kMemory - kTextRoom, kMemory)

// Runs the input's calls on a fresh host; appends each result word, then the screen's and the
// scratch's pixels, to `seen`.
void RunCalls(const uint8_t* data, size_t size, bool literal, std::unique_ptr<FontLibrary>& fonts,
              std::vector<uint32_t>& seen) {
    fuzz::InputReader in(data, size);
    fuzz::FuzzHost f(kHeapBase, kHeapSize);
    Host& host = *f.host;
    Machine& vm = host.vm;
    CreateHostBitmap(host.gfx.screen, 160, 48);
    InitTextScratch(host);
    host.launch.hostReady = true;
    host.gfx.text.fonts = std::move(fonts);
    uint32_t heapBitmap = CreateBitmap(host, 40, 20);

    for (int calls = 0; calls < 4 && !in.empty(); ++calls) {
        uint8_t which = in.U8();
        uint32_t hBM = which % 4 == 0 ? kScreenBitmap : which % 4 == 1 ? kTextScratch
                     : which % 4 == 2 ? heapBitmap : in.U16();
        int32_t x = int16_t(in.U16()), y = int16_t(in.U16());
        int32_t box = in.U8() & 1 ? int32_t(in.U32()) : int16_t(in.U16());
        int32_t height = in.U8() & 1 ? int32_t(in.U32()) : int32_t(in.U16() % 300) - 10;
        uint32_t flags = in.U32(), bg = in.U32(), colour = in.U32();
        host.gfx.text.mergeOpaquePreparations = !literal && (in.U8() & 1) == 0;
        if (literal) in.U8();
        size_t length = in.U16() % kTextRoom;
        std::string text = in.Bytes(length);
        bool terminated = !text.empty() && text.back() == 'z';  // else the text runs to the end
        if (terminated) text.back() = 0;
        VmAddr at = kMemory - VmAddr(text.size());
        std::memcpy(vm.base + at, text.data(), text.size());
        const uint32_t words[10] = {0x510, hBM, at, uint32_t(x), uint32_t(y), uint32_t(box), uint32_t(height),
                                    flags, bg, colour};
        for (int i = 0; i < 10; ++i) StoreU32(vm.base + kParams + 4 * i, words[i]);
        SetReg(vm, 15, kParams);
        SetReg(vm, 14, 0);
        SysDispatch(host);
        if (host.heap.hostPointerCount != 0 || host.gfx.hDST != kNoView || host.gfx.hSRC != kNoView) std::abort();
        seen.push_back(uint32_t(Reg(vm, 14)));
    }
    for (const HostBitmap* b : {&host.gfx.screen, &host.gfx.textScratch})
        for (size_t i = 0; i < size_t(b->info.width) * b->info.height; ++i)
            seen.push_back(LoadU32(b->pixels.get() + 4 * i));
    fonts = std::move(host.gfx.text.fonts);
    ResetFontCache(host.gfx.text);  // the fonts made from the library go before it moves on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<FontLibrary> fonts;  // the harness's, not the host's: survives hosts
    static std::vector<uint32_t> fast, literal;
    fast.clear();
    literal.clear();
    RunCalls(data, size, false, fonts, fast);
    RunCalls(data, size, true, fonts, literal);
    if (fast != literal) std::abort();  // a shortcut left other pixels than the literal steps
    return 0;
}
