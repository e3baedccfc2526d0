// The tools of one velm run: option parsing, files and symbols, and attaching to the Host.
#include "dev_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "debugger.h"
#include "host/folders.h"
#include "host/host.h"
#include "tracer.h"

namespace velm {

namespace {
// True only for a regular file: a path that is missing, cannot be examined or is a directory gives
// false.
bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Base 0 lets the prefix choose the radix: 0x200 equals 512, and 010 is 8. strtoull alone would
// take leading blanks or a sign and wrap -1 round, so the first character must be a digit. `out`
// changes only on success; Prepare looks up failed text such as 12ab as a label.
bool ParseAddress(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end || errno || v > 0xFFFFFFFFull || !(text[0] >= '0' && text[0] <= '9')) return false;
    out = uint32_t(v);
    return true;
}
FILE* OpenOutput(const std::string& path, std::string& error) {
    if (path == "-") return stdout;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) error = "cannot write " + path + ": " + std::strerror(errno);
    return f;
}
}  // namespace

bool ParseDevOption(int argc, char** argv, int& i, DevOptions& o, std::string& error) {
    const std::string arg = argv[i];
    // Moves the caller's i onto the value it takes; with no argument left, i stays put and null
    // comes back.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--trace" || arg == "--trace-sys") {
        const char* v = value();
        if (!v || !*v) error = arg + " needs a file name (- for standard output)";
        else (arg == "--trace" ? o.traceFile : o.traceSysFile) = v;
        return true;
    }
    if (arg == "--trace-from") {
        const char* v = value();
        if (!v || !*v) error = "--trace-from needs an address or a label";
        else o.traceFrom = v;
        return true;
    }
    if (arg == "--trace-count") {
        const char* v = value();
        char* end = nullptr;
        // The comma expression stores the count and then tests for leftover text, so 12x is an
        // error although traceCount now holds 12. The minus check is needed because strtoull turns
        // -1 into UINT64_MAX, the value that means no count was given.
        if (!v || !*v || (o.traceCount = std::strtoull(v, &end, 10), *end) || v[0] == '-')
            error = "--trace-count needs a number of instructions";
        return true;
    }
    if (arg == "--debug") {
        o.debug = true;
        return true;
    }
    return false;
}

std::string SymbolFileOfGame(const std::string& gamePath, const std::string& saveDir) {
    const Folders f = InitFolders(gamePath, saveDir);
    if (IsFile(f.saveFolder + "MAIN.GX")) return SymbolFileFor(f.saveFolder + "MAIN.GX");
    return SymbolFileFor(f.resourceFolder + "MAIN.GX");
}

DevSession::DevSession(DevOptions options) : o_(std::move(options)) {}

// Standard output is not owned here. When both options name one file, calls_ equals steps_ and
// must be closed only once.
DevSession::~DevSession() {
    if (steps_ && steps_ != stdout) std::fclose(steps_);
    if (calls_ && calls_ != stdout && calls_ != steps_) std::fclose(calls_);
}

bool DevSession::Prepare(const HostOptions& options, std::string& error) {
    if (!o_.any()) {
        if (!o_.traceFrom.empty() || o_.traceCount != UINT64_MAX) {
            error = "--trace-from and --trace-count need --trace";
            return false;
        }
        return true;
    }
    const std::string symPath = SymbolFileOfGame(options.gamePath, options.saveDir);
    if (IsFile(symPath)) {
        std::string why;
        haveSymbols_ = LoadSymbolFile(symPath, symbols_, why);
        if (!haveSymbols_) std::fprintf(stderr, "velm: ignoring the symbols: %s\n", why.c_str());
    }
    // Repeats the test above for runs with only --trace-sys or --debug, where any() is true but
    // there is no instruction trace to limit.
    if ((!o_.traceFrom.empty() || o_.traceCount != UINT64_MAX) && o_.traceFile.empty()) {
        error = "--trace-from and --trace-count need --trace";
        return false;
    }
    TraceSettings t;
    if (!o_.traceFrom.empty()) {
        t.haveFrom = true;
        if (!ParseAddress(o_.traceFrom, t.from)) {
            auto it = symbols_.labels.find(o_.traceFrom);
            if (it == symbols_.labels.end()) {
                error = "--trace-from: no label '" + o_.traceFrom + "'" +
                        (haveSymbols_ ? " in " + symPath : " (no symbol file " + symPath + ")");
                return false;
            }
            t.from = it->second;
        }
    }
    t.count = o_.traceCount;
    if (!o_.traceFile.empty() && !(steps_ = OpenOutput(o_.traceFile, error))) return false;
    if (!o_.traceSysFile.empty()) {
        // One name must mean one FILE: opening it twice in "w" mode would give two write
        // positions, each overwriting the other's lines.
        calls_ = o_.traceSysFile == o_.traceFile ? steps_ : OpenOutput(o_.traceSysFile, error);
        if (!calls_) return false;
    }
    t.steps = steps_;
    t.calls = calls_;
    if (steps_ || calls_) tracer_ = std::make_unique<Tracer>(t, symbols());
    if (o_.debug) debugger_ = std::make_unique<Debugger>(symbols());
    return true;
}

// The tracer goes first because the debugger puts itself in front of the observers it finds.
void DevSession::Attach(Host& host) {
    if (tracer_) tracer_->Attach(host);
    if (debugger_) debugger_->Attach(host);  // the debugger sees everything; it passes calls on
}

}  // namespace velm
