// The graphics benchmarks' host (bench_host.h): the machine's heap sized for one screen-sized
// bitmap and a little more, the screen set up, and the random source bitmap filled.
#include "bench_host.h"

#include <random>

#include "gfx/bitmap.h"

namespace velm {

BenchBitmapHost::BenchBitmapHost() {
    platform.echo = false;
    host = std::make_unique<Host>(platform);
    Host& h = *host;
    h.vm.heapBase = 8192;
    h.vm.heapSize = uint32_t(kBenchWidth) * kBenchHeight * 4 + (1 << 20);
    InitHeapTable(h);
    h.vm.Allocate(h.vm.heapBase + h.vm.heapSize);
    SetCbU32(h.vm, cb::kStackTop, h.vm.heapBase);
    SetCbU32(h.vm, cb::kSP, h.vm.heapBase);
    AllocHeap(h, 4);
    InitScreen(h);
    h.launch.hostReady = true;
    src = CreateBitmap(h, kBenchWidth, kBenchHeight);
    PixelView& v = StartSRC(h, src);
    std::mt19937 rng(1);
    for (int y = 0; y < kBenchHeight; ++y)
        for (int x = 0; x < kBenchWidth; ++x) StoreU32(v.At(x, y), uint32_t(rng()));
    EndSRC(h);
}

}  // namespace velm
