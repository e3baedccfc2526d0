// Program symbols: the MAIN.GX.sym text format and lookups by address, name and source line.
#include "vm/symbols.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace velm {

namespace {
constexpr const char kFormatLine[] = "velm symbols 1";
}

void SymbolTable::AddLabel(const std::string& name, uint32_t address) {
    labels[name] = address;
    // emplace keeps an entry that is already there: with "a" and then "b" added at 0x200, both
    // names resolve through `labels`, while LabelAt(0x200) goes on giving "a".
    labelAt.emplace(address, name);
}

const std::string* SymbolTable::LabelAt(uint32_t address) const {
    auto it = labelAt.find(address);
    return it == labelAt.end() ? nullptr : &it->second;
}

std::string SymbolTable::Describe(uint32_t address) const {
    // upper_bound finds the first label above the address, so the entry before it is the nearest
    // one at or below. With labels at 0x200 and 0x240, address 0x21C steps back to 0x200 and gives
    // "name+0x1C".
    auto it = labelAt.upper_bound(address);
    if (it == labelAt.begin()) return "";
    --it;
    if (it->first == address) return it->second;
    char b[24];
    std::snprintf(b, sizeof b, "+0x%X", address - it->first);
    return it->second + b;
}

std::string SymbolTable::LineText(uint32_t address) const {
    auto it = lines.find(address);
    if (it == lines.end() || it->second.file >= files.size()) return "";
    return files[it->second.file] + ":" + std::to_string(it->second.line);
}

bool SymbolTable::FindLine(const std::string& file, uint32_t line, uint32_t& address) const {
    auto matches = [&](const std::string& path) {
        if (path == file) return true;
        // The slash keeps "game.s" from matching "src/mygame.s". The size test comes first so that
        // the index cannot wrap below zero.
        return path.size() > file.size() && path[path.size() - file.size() - 1] == '/' &&
               path.compare(path.size() - file.size(), file.size(), file) == 0;
    };
    // The map is ordered by address, so the first hit is the lowest address of that line.
    for (const auto& [addr, where] : lines)
        if (where.line == line && where.file < files.size() && matches(files[where.file])) {
            address = addr;
            return true;
        }
    return false;
}

std::string FormatSymbols(const SymbolTable& t) {
    std::string out = std::string(kFormatLine) + "\n";
    char b[64];
    // Files go out first and in index order: ParseSymbols takes a file record only when its index
    // equals the number read so far, and a line record only for a file it already has.
    for (size_t k = 0; k < t.files.size(); ++k) out += "F " + std::to_string(k) + " " + t.files[k] + "\n";
    for (const auto& [name, addr] : t.labels) {
        std::snprintf(b, sizeof b, "S %08X ", addr);
        out += b + name + "\n";
    }
    for (const auto& [addr, where] : t.lines) {
        std::snprintf(b, sizeof b, "L %08X %u %u\n", addr, where.file, where.line);
        out += b;
    }
    return out;
}

bool ParseSymbols(const std::string& text, SymbolTable& t, std::string& error) {
    t = SymbolTable{};
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // Empties the table as well as setting the error, so a rejected text leaves no half-read
    // symbols behind.
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(n) + ": " + what;
        t = SymbolTable{};
        return false;
    };
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            if (line != kFormatLine) return fail("not a symbol file");
            continue;
        }
        if (line.empty()) continue;
        char kind = line[0];
        const char* p = line.c_str() + 1;
        char* end = nullptr;
        errno = 0;
        // A file index is decimal, an address hexadecimal. strtoul reports overflow through errno,
        // which is why it is cleared first; the explicit limit is for hosts whose unsigned long is
        // wider than 32 bits.
        unsigned long a = std::strtoul(p, &end, kind == 'F' ? 10 : 16);
        if (end == p || *end != ' ' || errno || a > 0xFFFFFFFFul) return fail("bad number");
        p = end + 1;
        if (kind == 'F') {
            if (a != t.files.size()) return fail("files out of order");
            t.files.emplace_back(p);
        } else if (kind == 'S') {
            if (!*p) return fail("label without a name");
            t.AddLabel(p, uint32_t(a));
        } else if (kind == 'L') {
            unsigned long f = std::strtoul(p, &end, 10);
            if (end == p || *end != ' ') return fail("bad file index");
            p = end + 1;
            unsigned long l = std::strtoul(p, &end, 10);
            if (end == p || *end || f >= t.files.size() || l > 0xFFFFFFFFul) return fail("bad line record");
            t.lines[uint32_t(a)] = {uint32_t(f), uint32_t(l)};
        } else {
            return fail("unknown record");
        }
    }
    if (n == 0) return fail("empty");
    return true;
}

bool LoadSymbolFile(const std::string& path, SymbolTable& t, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened leaves `t` as it was; one that fails to parse leaves it empty.
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    std::string why;
    if (!ParseSymbols(text, t, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace velm
