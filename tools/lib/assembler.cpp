// gxasm's entry points: assembling a source text or file, and writing the output safely. The
// work is done by detail::Assembler (asm_program.h) and its parts: asm_lex, asm_expr,
// asm_statements, asm_values, asm_encode and asm_sys_pool.
#include "assembler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "asm_program.h"

namespace velm::gxasm {

std::string AsmError::Format() const {
    return file + ":" + std::to_string(line) + ": error: " + text;
}

std::string AsmResult::ErrorText() const {
    std::string out;
    for (const AsmError& e : errors) out += e.Format() + "\n";
    return out;
}


AsmResult Assemble(const std::string& source, const std::string& fileName, const AsmOptions& options) {
    detail::Assembler a(options);
    return a.Run(source, fileName);
}

AsmResult AssembleFile(const std::string& path, const AsmOptions& options) {
    std::string bytes;
    bool ok;
    if (options.readFile)
        ok = options.readFile(path, bytes);
    else {
        std::ifstream f(path, std::ios::binary);
        ok = bool(f);
        if (ok) {
            std::ostringstream ss;
            ss << f.rdbuf();
            bytes = ss.str();
        }
    }
    if (!ok) {
        AsmResult r;
        r.errors.push_back({path, 0, "cannot read the source file"});
        return r;
    }
    return Assemble(bytes, path, options);
}

bool WriteOutputFile(const std::string& path, const std::string& bytes, std::string& error) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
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
        error = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace velm::gxasm
