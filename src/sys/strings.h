// The text work behind the string commands of group 3, over host bytes: SYS_PRTFMT's one-value
// formatter with its own directive parser, and SYS_STRUPR's Unicode upper-casing (ICU). The
// command glue in format_commands.cpp checks every guest extent before and after these run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// SYS_PRTFMT argument size codes (w3).
constexpr uint32_t kPrtfmtSize64 = 8;   // w4/w5: a 64-bit integer, or a double for e/f/g/a
constexpr uint32_t kPrtfmtSize32 = 4;   // w4: a 32-bit integer
constexpr uint32_t kPrtfmtSizeStr = 1;  // w4: the VmAddr of a string

struct PrtfmtValue {
    uint32_t sizeCode = kPrtfmtSize32;
    uint64_t bits = 0;          // codes 8 and 4 (zero-extended)
    std::string_view text;      // code 1: the string's bytes, without its NUL
};

enum class PrtfmtStatus {
    Ok,
    TooLong,  // the text would not fit in `limit` bytes; nothing is produced
};

// Formats `format` with exactly one value available. The format is parsed here, never by the
// C library: each directive is "%", flags from "-+ #0", a decimal width, "." and a decimal
// precision, a length modifier (hh h l ll j z t L) and a conversion from d i u o x X c s p e E
// f F g G a A, or "%%". Exactly one directive may take the value: the first well-formed one whose
// conversion and length modifier agree with the size code. That one directive, and only it, is
// handed to snprintf. Every other directive that would take a value (a second one, one that
// disagrees with the size code, "%n", a "*" width or precision, an unknown conversion) is copied
// into the text as its own literal bytes, so no value is ever read from anywhere else.
// Agreement: code 8 with l/ll/j/z/t on d i u o x X, with no modifier or l on the floating
// conversions, with none on c and p; code 4 with none, hh or h on d i u o x X (and the 64-bit
// modifiers, which see the value zero-extended), with none on c and p; code 1 with none on s.
PrtfmtStatus FormatOneValue(std::string_view format, const PrtfmtValue& value, size_t limit, std::string& out);

// SYS_STRUPR: the full, language-independent Unicode upper-case mapping of UTF-8 text (one
// character may become several: "ß" becomes "SS"). False, and `out` untouched, when `in` is not
// well-formed UTF-8.
bool UpperCaseUtf8(std::string_view in, std::string& out);

// The version of the Unicode library in use: "ICU 72.1".
std::string UnicodeLibraryVersion();

}  // namespace velm
