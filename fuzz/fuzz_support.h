// Shared pieces of the fuzz targets: a fresh headless Host per input over machine memory of a
// chosen size (ControlBlock, stack, heap), with a save folder and a resource folder that live for
// the whole run and are emptied before each input, and a reader of the input's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/headless/headless_platform.h"
#include "host/host.h"
#include "vm/heap.h"

namespace velm::fuzz {

// Two folders under the temporary folder, made once per process.
struct FuzzFolders {
    std::string save;      // ends in "/"
    std::string resource;  // ends in "/"
    static FuzzFolders& Get();
    // Removes every file the previous input left behind.
    void Clear() const;
};

// A headless host with its alerts recorded, not printed. With heapSize > 0 the machine memory is
// laid out as the loader would: ControlBlock and data up to heapBase, the stack below it, then
// the heap, with handle 0 allocated.
struct FuzzHost {
    explicit FuzzHost(uint32_t heapBase = 0, uint32_t heapSize = 0);
    HeadlessPlatform platform;
    std::unique_ptr<Host> host;
};

// Writes the input's bytes as the file at `path`.
void WriteInputFile(const std::string& path, const uint8_t* data, size_t size);

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t U8() { return n_ ? (--n_, *p_++) : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
    // Up to `max` bytes (fewer at the end of the input).
    std::string Bytes(size_t max) {
        size_t k = max < n_ ? max : n_;
        std::string s(reinterpret_cast<const char*>(p_), k);
        p_ += k;
        n_ -= k;
        return s;
    }
    std::string Rest() { return Bytes(n_); }

private:
    const uint8_t* p_;
    size_t n_;
};

}  // namespace velm::fuzz
