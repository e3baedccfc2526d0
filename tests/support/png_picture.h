// Pictures as RGBA8 rows, read from and written to PNG files: for the tests that compare what
// the host drew with a checked-in picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// False when the file is missing or not a PNG.
bool ReadPng(const std::string& path, Picture& out);
bool WritePng(const std::string& path, const Picture& p);

}  // namespace velm::test
