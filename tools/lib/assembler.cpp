// gxasm's entry points: assembling a source text or file, and writing the output safely. The
// work is done by detail::Assembler (asm_program.h) and its parts: asm_lex, asm_expr,
// asm_statements, asm_values, asm_encode and asm_sys_pool.
#include "assembler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "asm_program.h"

namespace velm::gxasm {

// Control bytes in a name from the source (an include path, a string) are shown as \xHH, so an
// error line never carries them raw to the terminal.
std::string AsmError::Format() const {
    std::string out, raw = file + ":" + std::to_string(line) + ": error: " + text;
    for (char c : raw) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out;
}

std::string AsmResult::ErrorText() const {
    std::string out;
    for (const AsmError& e : errors) out += e.Format() + "\n";
    return out;
}

namespace detail {

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) {
        why = std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace detail

AsmResult Assemble(const std::string& source, const std::string& fileName, const AsmOptions& options) {
    detail::Assembler a(options);
    return a.Run(source, fileName);
}

AsmResult AssembleFile(const std::string& path, const AsmOptions& options) {
    std::string bytes, why;
    const bool ok = options.readFile ? options.readFile(path, bytes) : detail::ReadWholeFile(path, bytes, why);
    if (!ok) {
        AsmResult r;
        r.errors.push_back({path, 0, "cannot read the source file" + (why.empty() ? "" : ": " + why)});
        return r;
    }
    return Assemble(bytes, path, options);
}

// The temporary file is the writer's own business: errors name only the file asked for.
bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            error = "cannot create the folder " + parent.string() + ": " + ec.message();
            return false;
        }
    }
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace velm::gxasm
