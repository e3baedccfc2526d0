// Program symbols: the labels of a MAIN.GX and the source file and line of each instruction, as
// gxasm writes them beside its output in MAIN.GX.sym. gxdis, the tracer and the debugger read
// them when the file is there; a run without it shows plain addresses.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velm {

struct SourceLine {
    uint32_t file = 0;  // index into SymbolTable::files
    uint32_t line = 0;
};

struct SymbolTable {
    std::vector<std::string> files;
    std::map<std::string, uint32_t> labels;        // name -> address
    std::map<uint32_t, std::string> labelAt;        // address -> the first label defined there
    std::map<uint32_t, SourceLine> lines;           // instruction address -> its source line

    bool empty() const { return labels.empty() && lines.empty(); }
    void AddLabel(const std::string& name, uint32_t address);
    // The label at exactly `address`, or nullptr.
    const std::string* LabelAt(uint32_t address) const;
    // "name" at a label, "name+0x1C" inside one (the nearest label below), "" with none below.
    std::string Describe(uint32_t address) const;
    // "game.s:12" for an instruction address, "" when unknown.
    std::string LineText(uint32_t address) const;
    // The address of the first instruction of FILE:LINE (FILE matches a whole name or its last
    // path component); false when no instruction has that line.
    bool FindLine(const std::string& file, uint32_t line, uint32_t& address) const;
};

// The text of MAIN.GX.sym: a first line naming the format, then one record per line:
//   F INDEX PATH       a source file (PATH runs to the end of the line)
//   S ADDRESS NAME     a label (ADDRESS in hexadecimal)
//   L ADDRESS FILE LINE  an instruction's source line
std::string FormatSymbols(const SymbolTable& t);
// False with `error` ("line 3: ...") when the text is not a symbol file.
bool ParseSymbols(const std::string& text, SymbolTable& t, std::string& error);
// Reads PATH; false with `error` naming the file and the reason.
bool LoadSymbolFile(const std::string& path, SymbolTable& t, std::string& error);
// The symbol file that belongs to a program file: "MAIN.GX" -> "MAIN.GX.sym".
inline std::string SymbolFileFor(const std::string& programPath) { return programPath + ".sym"; }

}  // namespace velm
