// Loading a 1920 x 1080 picture: libspng alone beside our PNG codec and our BMP codec, from memory
// and (LoadImage) from a file into a heap bitmap, so the cost of each layer of ours is visible.
#include <benchmark/benchmark.h>
#include <spng.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/bmp_codec.h"
#include "gfx/image_files.h"
#include "gfx/png_codec.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"

namespace velm {
namespace {

constexpr uint32_t kW = 1920, kH = 1080;

// A picture with smooth gradients, a few hard edges and some noise in the low bits, so the PNG
// compresses about as well as game art does.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &px[(size_t(y) * kW + x) * 4];
            uint8_t noise = uint8_t(seed >> 29);
            bool block = ((x / 120) + (y / 90)) % 5 == 0;
            p[0] = uint8_t(x * 255 / kW) ^ noise;
            p[1] = block ? 40 : uint8_t(y * 255 / kH);
            p[2] = uint8_t((x + y) / 12) + noise;
            p[3] = 255;
        }
    return px;
}

const std::vector<uint8_t>& PngFile() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> px = Picture(), f;
        EncodePNG(px.data(), kW, kH, kW * 4, f);
        return f;
    }();
    return file;
}

// 24 bits per pixel, the usual form of a shipped BMP.
const std::vector<uint8_t>& Bmp24File() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> px = Picture();
        std::vector<uint8_t> f = EncodeBMP(px.data(), kW, kH, kW * 4);  // header template
        const uint32_t row = kW * 3, size = row * kH;
        std::vector<uint8_t> out(f.begin(), f.begin() + 54);
        out.resize(54 + size);
        uint32_t fileSize = 54 + size;
        uint16_t bpp = 24;
        std::memcpy(&out[2], &fileSize, 4);
        std::memcpy(&out[28], &bpp, 2);
        std::memcpy(&out[34], &size, 4);
        for (uint32_t r = 0; r < kH; ++r)
            for (uint32_t x = 0; x < kW; ++x) {
                const uint8_t* s = &px[(size_t(kH - 1 - r) * kW + x) * 4];
                uint8_t* d = &out[54 + size_t(r) * row + x * 3];
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            }
        return out;
    }();
    return file;
}

const std::vector<uint8_t>& Bmp32File() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> px = Picture();
        return EncodeBMP(px.data(), kW, kH, kW * 4);
    }();
    return file;
}

// The fastest repetition: on a shared machine the least disturbed run.
double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void SetPixelCounters(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// libspng by itself, with the loader's settings, into a buffer allocated once.
void BM_PngLibspngAlone(benchmark::State& state) {
    const auto& f = PngFile();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
        spng_set_image_limits(ctx, 0x4000000, 0x4000000);
        spng_set_png_buffer(ctx, f.data(), f.size());
        size_t n = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n);
        int r = spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGBA8, 0);
        spng_ctx_free(ctx);
        if (r != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_PngLibspngAlone)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// Our codec from memory: libspng plus a fresh pixel buffer per image.
void BM_PngCodecBuffer(benchmark::State& state) {
    const auto& f = PngFile();
    for (auto _ : state) {
        RgbaImage image;
        if (!DecodePNGBuffer(f.data(), f.size(), nullptr, image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.get());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_PngCodecBuffer)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Bmp24Codec(benchmark::State& state) {
    const auto& f = Bmp24File();
    for (auto _ : state) {
        RgbaImage image;
        if (!DecodeBMP(f.data(), f.size(), image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.get());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_Bmp24Codec)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Bmp32Codec(benchmark::State& state) {
    const auto& f = Bmp32File();
    for (auto _ : state) {
        RgbaImage image;
        if (!DecodeBMP(f.data(), f.size(), image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.get());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_Bmp32Codec)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// The BMP conversion alone into a buffer allocated once: the floor for any BMP load.
void BM_Bmp24RowsOnly(benchmark::State& state) {
    const auto& f = Bmp24File();
    BmpLayout layout;
    ReadBMPLayout(f.data(), f.size(), layout);
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        DecodeBMPRows(f.data(), layout, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_Bmp24RowsOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// ---- from a file into a heap bitmap, as SYS_LOADBM does ----

// A host with a 32 MiB heap whose save and resources folder is a fresh temporary folder holding
// the three pictures.
struct BenchHost {
    HeadlessPlatform platform;
    Host host{platform};
    std::string dir;
    BenchHost() {
        char tmpl[] = "/tmp/velm-img-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        host.files.saveFolder = host.files.resourceFolder = dir + "/";
        host.vm.heapBase = 8192;
        host.vm.heapSize = 32u << 20;
        InitHeapTable(host);
        host.vm.Allocate(host.vm.heapBase + host.vm.heapSize);
        SetCbU32(host.vm, cb::kStackTop, host.vm.heapBase);
        SetCbU32(host.vm, cb::kSP, host.vm.heapBase);
        AllocHeap(host, 4);  // handle 0, the loader's block
        Write("pic.png", PngFile());
        Write("pic24.bmp", Bmp24File());
        Write("pic32.bmp", Bmp32File());
    }
    ~BenchHost() {
        for (const char* n : {"pic.png", "pic24.bmp", "pic32.bmp"}) unlink((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }
    void Write(const char* name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

void LoadImageLoop(benchmark::State& state, const char* name) {
    BenchHost b;
    for (auto _ : state) {
        uint32_t hBM = LoadImage(b.host, name);
        if (hBM == 0) state.SkipWithError("load failed");
        FreeBitmap(b.host, hBM);
        CompactHeap(b.host);
    }
    SetPixelCounters(state);
}

// libspng by itself reading the same file through a C stream, into a buffer allocated once.
void BM_PngFileLibspngAlone(benchmark::State& state) {
    BenchHost b;
    std::string path = b.dir + "/pic.png";
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
        spng_set_image_limits(ctx, 0x4000000, 0x4000000);
        spng_set_png_file(ctx, f);
        size_t n = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n);
        int r = spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGBA8, 0);
        spng_ctx_free(ctx);
        std::fclose(f);
        if (r != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetPixelCounters(state);
}
BENCHMARK(BM_PngFileLibspngAlone)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_LoadImagePng(benchmark::State& state) {
    LoadImageLoop(state, "pic.png");
}
BENCHMARK(BM_LoadImagePng)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
void BM_LoadImageBmp24(benchmark::State& state) {
    LoadImageLoop(state, "pic24.bmp");
}
BENCHMARK(BM_LoadImageBmp24)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
void BM_LoadImageBmp32(benchmark::State& state) {
    LoadImageLoop(state, "pic32.bmp");
}
BENCHMARK(BM_LoadImageBmp32)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

}  // namespace
}  // namespace velm
