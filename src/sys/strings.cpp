// SYS_PRTFMT's directive parser and one-value formatter, and SYS_STRUPR's upper-casing through
// ICU's root (language-independent) case mapping.
#include "sys/strings.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <unicode/ustring.h>
#include <unicode/uversion.h>

namespace velm {
namespace {

enum class Length { None, HH, H, L, LL, J, Z, T, BigL };

struct Directive {
    std::string flags;
    bool hasWidth = false;
    uint64_t width = 0;
    bool hasPrecision = false;
    uint64_t precision = 0;
    Length length = Length::None;
    char conversion = 0;
};

constexpr uint64_t kDigitCap = uint64_t(INT_MAX);  // larger widths saturate here

bool IsIntConversion(char c) { return std::strchr("diouxX", c) != nullptr; }
bool IsFloatConversion(char c) { return std::strchr("eEfFgGaA", c) != nullptr; }
bool Is64BitLength(Length l) {
    return l == Length::L || l == Length::LL || l == Length::J || l == Length::Z || l == Length::T;
}

// Parses the directive that starts at f[i] == '%'. Returns the index just past it, or the index
// of the first byte that cannot belong to a directive this formatter honours (a "*", "$", "n",
// an unknown conversion, the end of the format); `complete` says which.
size_t ParseDirective(std::string_view f, size_t i, Directive& d, bool& complete) {
    complete = false;
    ++i;  // the '%'
    while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i] != 0) d.flags += f[i++];
    auto digits = [&](uint64_t& v) {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            v = v * 10 + uint64_t(f[i++] - '0');
            if (v > kDigitCap) v = kDigitCap;
        }
    };
    if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
        d.hasWidth = true;
        digits(d.width);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        d.hasPrecision = true;
        digits(d.precision);
    }
    if (i < f.size()) {
        char c = f[i];
        char next = i + 1 < f.size() ? f[i + 1] : 0;
        if (c == 'h' && next == 'h') d.length = Length::HH, i += 2;
        else if (c == 'h') d.length = Length::H, ++i;
        else if (c == 'l' && next == 'l') d.length = Length::LL, i += 2;
        else if (c == 'l') d.length = Length::L, ++i;
        else if (c == 'j') d.length = Length::J, ++i;
        else if (c == 'z') d.length = Length::Z, ++i;
        else if (c == 't') d.length = Length::T, ++i;
        else if (c == 'L') d.length = Length::BigL, ++i;
    }
    if (i < f.size() && f[i] != 0 && std::strchr("diouxXcspeEfFgGaA", f[i])) {
        d.conversion = f[i++];
        complete = true;
    }
    return i;
}

// Whether the directive may take the one value of this size code.
bool Agrees(const Directive& d, uint32_t sizeCode) {
    char c = d.conversion;
    switch (sizeCode) {
    case kPrtfmtSize64:
        if (IsIntConversion(c)) return Is64BitLength(d.length);
        if (IsFloatConversion(c)) return d.length == Length::None || d.length == Length::L;
        return (c == 'c' || c == 'p') && d.length == Length::None;
    case kPrtfmtSize32:
        if (IsIntConversion(c)) return d.length != Length::BigL;
        return (c == 'c' || c == 'p') && d.length == Length::None;
    case kPrtfmtSizeStr:
        return c == 's' && d.length == Length::None;
    default:
        return false;
    }
}

// The directive as handed to snprintf: the program's flags, width and precision, with the
// length modifier that matches the C type the value is passed as.
std::string CDirective(const Directive& d, const char* lengthText, uint64_t precision) {
    std::string s = "%" + d.flags;
    if (d.hasWidth) s += std::to_string(d.width);
    if (d.hasPrecision) s += "." + std::to_string(precision);
    s += lengthText;
    s += d.conversion;
    return s;
}

template <typename T>
int Measure(const std::string& cDirective, T v) {
    return std::snprintf(nullptr, 0, cDirective.c_str(), v);
}

template <typename T>
void Emit(std::string& out, const std::string& cDirective, T v, int n) {
    size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    std::snprintf(&out[at], size_t(n) + 1, cDirective.c_str(), v);
    out.resize(at + size_t(n));
}

// Formats the one value with the C library. -1 when the library refuses the directive.
int FormatValue(const Directive& d, const PrtfmtValue& v, size_t room, std::string& out) {
    char c = d.conversion;
    bool wide = Is64BitLength(d.length);
    const char* lengthText = "";
    if (IsIntConversion(c) && !wide) lengthText = d.length == Length::HH ? "hh" : d.length == Length::H ? "h" : "";
    if (IsIntConversion(c) && wide) lengthText = "ll";
    std::string text;  // code 1: a NUL-terminated copy for %s
    uint64_t precision = d.precision;
    if (c == 's') {
        text.assign(v.text);
        if (precision > text.size()) precision = text.size();
    }
    std::string cDirective = CDirective(d, lengthText, precision);
    int n = -1;
    auto run = [&](auto value) {
        n = Measure(cDirective, value);
        if (n >= 0 && size_t(n) <= room) Emit(out, cDirective, value, n);
    };
    bool isSigned = c == 'd' || c == 'i';
    if (IsIntConversion(c) && wide) {
        if (isSigned) run(static_cast<long long>(v.bits));
        else run(static_cast<unsigned long long>(v.bits));
    } else if (IsIntConversion(c)) {
        if (isSigned) run(static_cast<int>(static_cast<uint32_t>(v.bits)));
        else run(static_cast<unsigned>(static_cast<uint32_t>(v.bits)));
    } else if (IsFloatConversion(c)) {
        double x;
        std::memcpy(&x, &v.bits, sizeof x);
        run(x);
    } else if (c == 'c') {
        run(static_cast<int>(static_cast<uint8_t>(v.bits)));
    } else if (c == 'p') {
        run(reinterpret_cast<void*>(static_cast<uintptr_t>(v.bits)));
    } else {
        run(text.c_str());
    }
    return n;
}

}  // namespace

PrtfmtStatus FormatOneValue(std::string_view f, const PrtfmtValue& value, size_t limit, std::string& out) {
    out.clear();
    bool valueTaken = false;
    size_t i = 0;
    auto literal = [&](std::string_view bytes) {
        if (out.size() + bytes.size() > limit) return false;
        out.append(bytes);
        return true;
    };
    while (i < f.size()) {
        if (f[i] != '%') {
            size_t next = f.find('%', i);
            if (next == std::string_view::npos) next = f.size();
            if (!literal(f.substr(i, next - i))) return PrtfmtStatus::TooLong;
            i = next;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            if (!literal("%")) return PrtfmtStatus::TooLong;
            i += 2;
            continue;
        }
        Directive d;
        bool complete = false;
        size_t end = ParseDirective(f, i, d, complete);
        if (!complete || valueTaken || !Agrees(d, value.sizeCode)) {
            // Not honoured: its bytes stand for themselves.
            if (!literal(f.substr(i, end - i))) return PrtfmtStatus::TooLong;
            i = end;
            continue;
        }
        valueTaken = true;
        size_t room = limit - out.size();
        // A field or a digit count wider than the room can never fit; stop before formatting it.
        if (d.width > room || (d.conversion != 's' && d.precision > room)) return PrtfmtStatus::TooLong;
        int n = FormatValue(d, value, room, out);
        if (n < 0) {
            if (!literal(f.substr(i, end - i))) return PrtfmtStatus::TooLong;
        } else if (size_t(n) > room) {
            return PrtfmtStatus::TooLong;
        }
        i = end;
    }
    return PrtfmtStatus::Ok;
}

bool UpperCaseUtf8(std::string_view in, std::string& out) {
    // ICU counts in int32_t; the mapping can triple the text in UTF-16.
    if (in.size() > size_t(INT32_MAX / 4)) return false;
    if (in.empty()) {
        out.clear();
        return true;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    u_strFromUTF8(nullptr, 0, &n16, in.data(), int32_t(in.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    std::u16string wide(size_t(n16), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), n16, nullptr, in.data(), int32_t(in.size()), &err);
    if (U_FAILURE(err)) return false;

    // "" is ICU's root locale: the mapping that does not depend on the user's language.
    err = U_ZERO_ERROR;
    int32_t nUpper = u_strToUpper(nullptr, 0, wide.data(), n16, "", &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    std::u16string upper(size_t(nUpper), u'\0');
    err = U_ZERO_ERROR;
    u_strToUpper(upper.data(), nUpper, wide.data(), n16, "", &err);
    if (U_FAILURE(err)) return false;

    err = U_ZERO_ERROR;
    int32_t n8 = 0;
    u_strToUTF8(nullptr, 0, &n8, upper.data(), nUpper, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    std::string result(size_t(n8), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(result.data(), n8, nullptr, upper.data(), nUpper, &err);
    if (U_FAILURE(err)) return false;
    out = std::move(result);
    return true;
}

std::string UnicodeLibraryVersion() {
    UVersionInfo v;
    u_getVersion(v);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(v, text);
    return std::string("ICU ") + text;
}

}  // namespace velm
