// Image files: LoadImage and its two loaders, which read a file through the file layer, decode it
// in host memory and only then create the heap bitmap; the two savers, which encode a bitmap's
// pixels into host memory and write the file whole; SYS_LOADBM, SYS_SAVEBM and the screenshot.
#include "gfx/image_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/bmp_codec.h"
#include "gfx/png_codec.h"
#include "host/host.h"
#include "sys/params.h"

namespace velm {
namespace {

// LoadImage looks at this many first bytes; a shorter file is no image.
constexpr uint32_t kSniffBytes = 20;

// The first freed block AllocHeap(n) would reuse (capacity c with n <= c < n + min(n, 1024)),
// other than `skip`, or kNoRecord.
int32_t ReusableFreedBlock(const HeapState& heap, uint32_t n, int32_t skip) {
    const uint64_t limit = uint64_t(n) + std::min<uint32_t>(n, 1024);
    for (int32_t h = heap.heads[unsigned(HeapList::Freed)]; h != kNoRecord; h = HeapNext(heap, h)) {
        uint32_t c = heap.records[h].capacity;
        if (h != skip && c >= n && c < limit) return h;
    }
    return kNoRecord;
}

// Whether CreateBitmap can have its record and a pixel block of `bytes` without the heap's
// exhaustion report, by AllocHeap's own rule: a reusable freed block, else fresh space above
// HeapTop. A picture file names its own size, so a file too large for the heap is refused here
// instead of ending the process.
bool HeapHasRoomFor(const Host& host, uint64_t bytes) {
    if (bytes > 0xFFFFFFFFu) return false;
    const HeapState& heap = host.heap;
    const uint64_t above = uint64_t(host.vm.heapBase) + host.vm.heapSize - heap.heapTop;
    int32_t record = ReusableFreedBlock(heap, bm::kRecordSize, kNoRecord);
    uint64_t recordFromTop = record == kNoRecord ? bm::kRecordSize : 0;
    if (above < recordFromTop) return false;
    if (ReusableFreedBlock(heap, uint32_t(bytes), record) != kNoRecord) return true;
    return above >= recordFromTop + bytes;
}

// A new heap bitmap of width x height whose pixel block `fill` writes (width x 4 x height bytes,
// top row first), or 0 with nothing left behind when the heap cannot hold it.
uint32_t NewBitmapFilled(Host& host, uint32_t width, uint32_t height,
                         const std::function<void(uint8_t* pixels)>& fill) {
    const uint64_t bytes = uint64_t(width) * 4 * height;
    if (!HeapHasRoomFor(host, bytes)) return 0;
    uint32_t hBM = CreateBitmap(host, width, height);
    if (hBM == 0) return 0;
    PixelView& v = StartSRC(host, hBM);
    bool fits = uint32_t(v.width) == width && uint32_t(v.height) == height && v.pitch == width * 4;
    if (fits && bytes > 0) {
        fits = v.pixels != nullptr;
        if (fits) fill(v.pixels);
    }
    EndSRC(host);
    if (!fits) {
        FreeBitmap(host, hBM);
        return 0;
    }
    return hBM;
}

// A BMP file as far as its file size field reaches (never beyond the file's real length); size
// 0 when it cannot be opened, lacks the 14-byte file header, or memory is short.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};
FileBytes ReadBMPFile(FileLayer& layer, const char* name) {
    FileBytes bytes;
    FileHandle h = FileOpen(layer, name, kOpenModeRead);
    if (h == kNoFile) return bytes;
    uint8_t header[bmp::kFileHeaderSize];
    uint32_t got = FileRead(layer, h, header, sizeof header);
    uint32_t length = FileSeek(layer, h, 0, 2);
    if (got == sizeof header && length != kFail32 && FileSeek(layer, h, got, 0) == got) {
        uint32_t want = std::max<uint32_t>(std::min(LoadU32(header + bmp::kFileSize), length), got);
        bytes.data.reset(new (std::nothrow) uint8_t[want]);
        if (bytes.data) {
            std::memcpy(bytes.data.get(), header, got);
            bytes.size = got + FileRead(layer, h, bytes.data.get() + got, want - got);
        }
    }
    FileClose(layer, h);
    return bytes;
}

// The bitmap's pixels as the file's codec wants them (encoded while the bitmap is selected, so
// the heap cannot move it), or false when nothing could be selected or encoded.
bool EncodeBitmap(Host& host, uint32_t hBM, uint32_t type, std::vector<uint8_t>& file) {
    PixelView& v = StartSRC(host, hBM);
    bool ok = v.pixels != nullptr && !host.exitRequested;
    if (ok && type == kImageTypeBMP)
        file = EncodeBMP(v.pixels, uint32_t(v.width), uint32_t(v.height), v.pitch);
    else if (ok)
        ok = EncodePNG(v.pixels, uint32_t(v.width), uint32_t(v.height), v.pitch, file);
    EndSRC(host);
    return ok;
}

uint32_t SaveAs(Host& host, uint32_t hBM, const char* name, uint32_t type) {
    std::string target = name;  // the name may lie in memory the heap hands out
    std::vector<uint8_t> file;
    if (!EncodeBitmap(host, hBM, type, file)) return 0;
    return SaveFileAtomic(host.files, target.c_str(), file.data(), file.size()) ? 1 : 0;
}

}  // namespace

uint32_t LoadImage(Host& host, const char* name) {
    FileHandle h = FileOpen(host.files, name, kOpenModeRead);
    if (h == kNoFile) return 0;
    uint8_t first[kSniffBytes];
    uint32_t got = FileRead(host.files, h, first, sizeof first);
    FileClose(host.files, h);
    if (got < kSniffBytes) return 0;
    if (first[0] == 'B' && first[1] == 'M') return LoadBMP(host, name);
    if (std::memcmp(first, kPngSignature, sizeof kPngSignature) == 0) return LoadPNG(host, name);
    return 0;
}

uint32_t LoadBMP(Host& host, const char* name) {
    FileBytes file = ReadBMPFile(host.files, name);
    BmpLayout layout;
    if (file.size == 0 || !ReadBMPLayout(file.data.get(), file.size, layout)) return 0;
    // Every check is done: the rows are converted straight into the new bitmap.
    return NewBitmapFilled(host, layout.width, layout.height,
                           [&](uint8_t* pixels) { DecodeBMPRows(file.data.get(), layout, pixels); });
}

uint32_t LoadPNG(Host& host, const char* name) {
    FileLayer& layer = host.files;
    uint32_t stream = StreamOpen(layer, name, "rb");
    if (stream == 0) return 0;
    ByteReader read = [&](void* dst, size_t count) -> size_t {
        size_t done = 0;
        while (done < count) {
            uint32_t part = uint32_t(std::min<size_t>(count - done, 1u << 30));
            uint32_t n = StreamRead(layer, static_cast<uint8_t*>(dst) + done, 1, part, stream);
            done += n;
            if (n < part) break;
        }
        return done;
    };
    SizeCheck fitsHeap = [&](uint32_t w, uint32_t h) { return HeapHasRoomFor(host, uint64_t(w) * 4 * h); };
    RgbaImage image;
    bool ok = DecodePNG(read, fitsHeap, image);
    StreamClose(layer, stream);
    if (!ok) return 0;
    return NewBitmapFilled(host, image.width, image.height,
                           [&](uint8_t* pixels) { std::memcpy(pixels, image.pixels.get(), image.Bytes()); });
}

uint32_t SaveImage(Host& host, uint32_t hBM, const char* name, uint32_t type) {
    if (type == kImageTypeBMP) return SaveBMP(host, hBM, name);
    if (type == kImageTypePNG) return SavePNG(host, hBM, name);
    return 0;
}

uint32_t SaveBMP(Host& host, uint32_t hBM, const char* name) {
    return SaveAs(host, hBM, name, kImageTypeBMP);
}
uint32_t SavePNG(Host& host, uint32_t hBM, const char* name) {
    return SaveAs(host, hBM, name, kImageTypePNG);
}

void CmdLoadBM(Host& host, VmAddr args) {
    CommandArgs a(host, args, "SYS_LOADBM");
    const char* name = a.String(a.Word(1));
    if (!a.ok()) return a.Refuse();
    // Copied: the name may lie in a freed heap block that the new bitmap reuses.
    std::string copy = name;
    SetResult32(host, LoadImage(host, copy.c_str()));
}

void CmdSaveBM(Host& host, VmAddr args) {
    CommandArgs a(host, args, "SYS_SAVEBM");
    uint32_t hBM = a.Word(1);
    const char* name = a.String(a.Word(2));
    uint32_t type = a.Word(3);
    if (!a.ok()) return a.Refuse();
    SetResult32(host, SaveImage(host, hBM, name, type));
}

bool SaveScreenshotPNG(Host& host, const std::string& path, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    const HostBitmap& screen = host.gfx.screen;
    if (!screen.pixels) return fail("there is no screen yet");
    // What the player sees: the part of the screen bitmap the view shows, from its top left.
    uint32_t w = host.shell.viewWidth, h = host.shell.viewHeight;
    if (host.platform.HasMainWindow()) {
        Frame v = host.platform.GetViewFrame();
        w = uint32_t(std::max(v.width, 0));
        h = uint32_t(std::max(v.height, 0));
    }
    w = std::min<uint32_t>(w, uint32_t(screen.info.width));
    h = std::min<uint32_t>(h, uint32_t(screen.info.height));
    std::vector<uint8_t> file;
    if (w == 0 || h == 0 || !EncodePNG(screen.pixels.get(), w, h, screen.info.pitch, file))
        return fail("the view is empty");
    // Written beside the target and renamed over it once complete.
    std::string temp = path + ".velm-tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail(std::strerror(errno));
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = std::fclose(f) == 0 && ok;
    int error = ok ? 0 : errno;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        return fail(std::strerror(error));
    }
    return true;
}

}  // namespace velm
