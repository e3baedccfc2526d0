// The profile text editor: loading and indexing, the section walk by recorded lengths, the key
// search, the reading cursor, growing and shrinking the text with the cursors, and the save with
// checksums. Every scan is bounded by the text's end, and the key search and line reads by the
// current section's end, so no edit ever lands inside another section's header.
#include "sys/profile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "files/file_layer.h"
#include "host/host.h"
#include "vm/machine.h"

namespace velm {
namespace {

bool IsLineBreak(uint8_t c) { return c == 10 || c == 13; }
bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The terminating zero's position.
ProfilePos TextEnd(const ProfileState& p) { return ProfilePos(p.text.size()) - 1; }

uint32_t SectionLength(const ProfileState& p, ProfilePos s) { return LoadU32(&p.text[size_t(s) + 1]); }

void SetSectionLength(ProfileState& p, ProfilePos s, uint32_t length) {
    uint8_t* field = &p.text[size_t(s) + 1];
    for (int i = 0; i < 4; ++i) field[i] = uint8_t(length >> (8 * i));
    std::memset(field + 4, 0, 6);
}

ProfilePos SectionEnd(const ProfileState& p, ProfilePos s) { return s + ProfilePos(SectionLength(p, s)); }

// Whether a "[" at q has room for a header (checksum field and separator) before the end.
bool HeaderFits(const ProfileState& p, ProfilePos q) { return q + ProfilePos(kProfileHeaderName) <= TextEnd(p); }

bool IsSectionStart(const ProfileState& p, ProfilePos q) {
    return q >= 0 && q < TextEnd(p) && p.text[size_t(q)] == '[' && HeaderFits(p, q);
}

ProfilePos NextSection(const ProfileState& p, ProfilePos s) {
    ProfilePos e = SectionEnd(p, s);
    return e > s && IsSectionStart(p, e) ? e : kNoPos;
}

// The first byte after the section's header line and the line breaks that follow it.
ProfilePos BodyStart(const ProfileState& p, ProfilePos s) {
    ProfilePos se = SectionEnd(p, s);
    ProfilePos q = s + ProfilePos(kProfileHeaderName);
    while (q < se && !IsLineBreak(p.text[size_t(q)])) ++q;
    while (q < se && IsLineBreak(p.text[size_t(q)])) ++q;
    return q;
}

// Where the section that starts at s ends when the text is indexed: the first "[" after the
// separator byte that is outside quoted strings and has room for a header, or the end. Inside a
// quoted string a backslash makes the next byte literal, as for the reading commands, so a value
// ending in an escaped backslash does not hide the sections after it.
ProfilePos ScanSectionEnd(const ProfileState& p, ProfilePos s) {
    ProfilePos end = TextEnd(p);
    bool quoted = false;
    for (ProfilePos q = s + ProfilePos(kProfileHeaderName); q < end; ++q) {
        uint8_t c = p.text[size_t(q)];
        if (quoted) {
            if (c == '\\') ++q;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' && HeaderFits(p, q)) {
            return q;
        }
    }
    return end;
}

// Makes room for n bytes at `at` (their content is the caller's), moving the cursors beyond it.
bool ProfileInsert(ProfileState& p, ProfilePos at, size_t n) {
    if (n == 0) return true;
    int64_t used = int64_t(p.text.size());
    if (used + int64_t(n) > INT32_MAX) return false;
    if (p.growLimit >= 0 && used + int64_t(n) > p.growLimit) return false;
    if (used + int64_t(n) > p.cap) {
        int64_t cap = p.cap + int64_t(n) + kProfileEmptyCap;
        try {
            p.text.reserve(size_t(cap));
        } catch (const std::bad_alloc&) {
            return false;
        }
        p.cap = cap;
    }
    p.text.insert(p.text.begin() + at, n, 0);
    for (ProfilePos* c : {&p.curSection, &p.curKey, &p.firstSection})
        if (*c != kNoPos && *c > at) *c += ProfilePos(n);
    return true;
}

// Removes up to n bytes at `at` (never the terminating zero). Cursors after the removed bytes
// move down with their bytes; a cursor inside them comes to rest at `at`.
void ProfileDelete(ProfileState& p, ProfilePos at, size_t n) {
    ProfilePos k = std::min<ProfilePos>(ProfilePos(n), TextEnd(p) - at);
    if (k <= 0) return;
    p.text.erase(p.text.begin() + at, p.text.begin() + at + k);
    for (ProfilePos* c : {&p.curSection, &p.curKey, &p.firstSection}) {
        if (*c == kNoPos || *c <= at) continue;
        *c = *c >= at + k ? *c - k : at;
    }
}

void Write(ProfileState& p, ProfilePos at, std::string_view bytes) {
    std::memcpy(&p.text[size_t(at)], bytes.data(), bytes.size());
}

ProfilePos FindSection(const ProfileState& p, std::string_view name) {
    for (ProfilePos s = p.firstSection; s != kNoPos; s = NextSection(p, s)) {
        ProfilePos n = s + ProfilePos(kProfileHeaderName);
        ProfilePos se = SectionEnd(p, s);
        if (n + ProfilePos(name.size()) >= se) continue;
        if (std::memcmp(&p.text[size_t(n)], name.data(), name.size()) == 0 &&
            p.text[size_t(n) + name.size()] == ']')
            return s;
    }
    return kNoPos;
}

struct KeyLine {
    bool found = false;
    ProfilePos at = kNoPos;  // the key's first byte
    ProfilePos valueEnd = kNoPos;  // the first line-break byte after the value (or the section end)
    size_t length = 0;       // the key through the run of line breaks after the value
};

// FindKey inside CurSection; leaves CurKey on the key, or where the search ended (the section's
// end: the next "[" or the terminating zero).
KeyLine FindKey(ProfileState& p, std::string_view key) {
    KeyLine k;
    ProfilePos s = p.curSection;
    ProfilePos se = SectionEnd(p, s);
    ProfilePos q = BodyStart(p, s);
    for (;;) {
        while (q < se && (IsBlank(p.text[size_t(q)]) || IsLineBreak(p.text[size_t(q)]))) ++q;
        if (q >= se || p.text[size_t(q)] == '[') {
            p.curKey = std::min(q, se);
            return k;
        }
        ProfilePos lineStart = q;
        while (q < se && !IsLineBreak(p.text[size_t(q)])) ++q;
        bool match = lineStart + ProfilePos(key.size()) < q &&
                     std::memcmp(&p.text[size_t(lineStart)], key.data(), key.size()) == 0 &&
                     p.text[size_t(lineStart) + key.size()] == '=';
        if (!match) continue;
        k.found = true;
        k.at = lineStart;
        k.valueEnd = q;
        while (q < se && IsLineBreak(p.text[size_t(q)])) ++q;
        k.length = size_t(q - lineStart);
        p.curKey = lineStart;
        return k;
    }
}

void GrowSection(ProfileState& p, int64_t delta) {
    SetSectionLength(p, p.curSection, uint32_t(int64_t(SectionLength(p, p.curSection)) + delta));
}

// Puts `text` at the end of the key's value (ADDNUM, ADDSTR), or a new key line where the search
// ended. CurKey = none afterwards; false and nothing changed when the text cannot grow.
uint32_t AddToKey(ProfileState& p, std::string_view key, const std::string& text) {
    ProfilePos keep = p.curKey;
    KeyLine k = FindKey(p, key);
    std::string add;
    ProfilePos at;
    if (k.found) {
        // The text goes straight after the value, before its line breaks, so every value of
        // the list stays on the key's line whatever line breaks follow it.
        at = k.valueEnd;
        add = text;
        if (k.valueEnd == k.at + ProfilePos(k.length)) add += char(kProfileLineBreak);
    } else {
        at = p.curKey;
        add = std::string(key) + "=" + text + char(kProfileLineBreak);
    }
    if (!ProfileInsert(p, at, add.size())) {
        p.curKey = keep;
        return 0;
    }
    Write(p, at, add);
    GrowSection(p, int64_t(add.size()));
    p.curKey = kNoPos;
    return 1;
}

void SkipBlanks(const ProfileState& p, ProfilePos& q) {
    while (IsBlank(p.text[size_t(q)])) ++q;
}

bool HaveSection(const ProfileState& p) { return p.loaded && p.curSection != kNoPos; }
bool HaveKeyCursor(const ProfileState& p) { return p.loaded && p.curKey != kNoPos; }

void StoreEmpty(uint8_t* buf) { buf[0] = 0; }

size_t CopyLimit(int32_t size) { return size > 1 ? size_t(size) - 1 : 0; }

}  // namespace

uint32_t SectionChecksum(const uint8_t* section, size_t length) {
    auto byte = [&](size_t i) -> uint8_t { return i >= 1 && i <= 10 ? 0 : section[i]; };
    size_t whole = length - length % 4;
    uint32_t s = 0;
    for (size_t i = 0; i < whole; i += 4)
        s += uint32_t(byte(i)) | uint32_t(byte(i + 1)) << 8 | uint32_t(byte(i + 2)) << 16 | uint32_t(byte(i + 3)) << 24;
    uint32_t t = 0;
    for (size_t i = whole; i < length; ++i) t = t << 8 | uint32_t(int32_t(int8_t(byte(i))));
    return s + t;
}

bool ParseNumber(const ProfileState& p, ProfilePos& pos, uint32_t& value) {
    value = 0;
    auto at = [&](ProfilePos q) { return p.text[size_t(q)]; };
    ProfilePos q = pos;
    uint8_t c = at(q);
    if (c >= '1' && c <= '9') {
        while (at(q) >= '0' && at(q) <= '9') value = value * 10 + uint32_t(at(q++) - '0');
    } else if (c == '0' && (at(q + 1) == 'x' || at(q + 1) == 'X')) {
        q += 2;
        for (;;) {
            uint8_t d = at(q);
            uint32_t v;
            if (d >= '0' && d <= '9') v = d - '0';
            else if (d >= 'a' && d <= 'f') v = d - 'a' + 10;
            else if (d >= 'A' && d <= 'F') v = d - 'A' + 10;
            else break;
            value = value * 16 + v;
            ++q;
        }
    } else if (c == '0') {
        while (at(q) >= '0' && at(q) <= '7') value = value * 8 + uint32_t(at(q++) - '0');
    } else {
        return false;
    }
    pos = q;
    return true;
}

namespace {

// Indexes the sections of p.text: from the first "[" after leading blanks, each section's length
// goes into its checksum field.
void IndexSections(ProfileState& p) {
    p.firstSection = p.curSection = p.curKey = kNoPos;
    ProfilePos q = 0;
    while (IsBlank(p.text[size_t(q)]) || IsLineBreak(p.text[size_t(q)])) ++q;
    if (!IsSectionStart(p, q)) return;
    p.firstSection = p.curSection = q;
    for (ProfilePos s = q; s != kNoPos;) {
        ProfilePos e = ScanSectionEnd(p, s);
        SetSectionLength(p, s, uint32_t(e - s));
        s = IsSectionStart(p, e) ? e : kNoPos;
    }
}

// The first zero byte before the terminating one that lies outside every section's checksum
// field, or kNoPos. The field's ten bytes are not part of the text's content, so zeros there do
// not end it.
ProfilePos FirstLooseZero(const ProfileState& p) {
    auto zeroIn = [&](ProfilePos from, ProfilePos to) -> ProfilePos {
        for (ProfilePos q = from; q < to; ++q)
            if (p.text[size_t(q)] == 0) return q;
        return kNoPos;
    };
    ProfilePos from = 0;
    for (ProfilePos s = p.firstSection; s != kNoPos; s = NextSection(p, s)) {
        ProfilePos z = zeroIn(from, s + 1);
        if (z != kNoPos) return z;
        from = s + 1 + ProfilePos(kProfileChecksumBytes);
    }
    return zeroIn(from, TextEnd(p));
}

}  // namespace

void ProfileSetText(ProfileState& p, std::string bytes, int64_t cap) {
    // The text ends at its first zero byte outside the sections' checksum fields. Cutting it
    // there can leave the last "[" without room for its header, so the text is indexed again
    // until no such zero is left (each round only shortens it).
    size_t end = bytes.size();
    for (;;) {
        p.text.assign(bytes.begin(), bytes.begin() + ptrdiff_t(end));
        p.text.push_back(0);
        IndexSections(p);
        ProfilePos z = FirstLooseZero(p);
        if (z == kNoPos) break;
        end = size_t(z);
    }
    p.cap = std::max<int64_t>(cap, int64_t(p.text.size()));
    p.text.reserve(size_t(p.cap));
    p.loaded = true;
}

std::string ProfileSavedBytes(const ProfileState& p) {
    std::string out;
    for (ProfilePos s = p.firstSection; s != kNoPos; s = NextSection(p, s)) {
        size_t len = SectionLength(p, s);
        const uint8_t* bytes = &p.text[size_t(s)];
        char field[11];
        std::snprintf(field, sizeof field, "0x%8.8X", SectionChecksum(bytes, len));
        out += '[';
        out.append(field, 10);
        out.append(reinterpret_cast<const char*>(bytes) + 11, len - 11);
    }
    return out;
}

uint32_t ProfileLoad(Host& host, const char* name) {
    ProfileState& p = host.services.profile;
    ProfileFree(p);
    FileLayer& files = host.files;
    FileHandle h = FileOpen(files, name, kOpenModeRead);
    if (h == kNoFile) {
        ProfileSetText(p, "", kProfileEmptyCap);
        return 0;
    }
    uint32_t size = FileSeek(files, h, 0, 2);
    if (size == kFail32 || size < 10) {
        FileClose(files, h);
        ProfileSetText(p, "", kProfileEmptyCap);
        return 0;
    }
    std::string bytes;
    try {
        if (size >= uint32_t(INT32_MAX)) throw std::bad_alloc();
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        FileClose(files, h);  // no memory: no text is loaded
        return 0;
    }
    FileSeek(files, h, 0, 0);
    bytes.resize(FileRead(files, h, bytes.data(), size));
    FileClose(files, h);
    ProfileSetText(p, std::move(bytes), int64_t(size) + 1);
    return 1;
}

uint32_t ProfileSave(Host& host, const char* name) {
    ProfileState& p = host.services.profile;
    if (!p.loaded) return 0;
    // The new text goes to a temporary file renamed over the old one only once every byte is
    // on disk, so a failed save leaves the previous file whole.
    std::string bytes = ProfileSavedBytes(p);
    return SaveFileAtomic(host.files, name, bytes.data(), bytes.size()) ? 1 : 0;
}

void ProfileFree(ProfileState& p) {
    p.loaded = false;
    p.text.clear();
    p.text.shrink_to_fit();
    p.cap = 0;
    p.firstSection = p.curSection = p.curKey = kNoPos;
}

uint32_t ProfileSection(ProfileState& p, std::string_view name) {
    if (!p.loaded) return 0;
    p.curKey = kNoPos;
    p.curSection = FindSection(p, name);
    return p.curSection != kNoPos ? 1 : 0;
}

uint32_t ProfileKey(ProfileState& p, std::string_view key) {
    if (!HaveSection(p)) return 0;
    KeyLine k = FindKey(p, key);
    if (!k.found) return 0;
    p.curKey = k.at + ProfilePos(key.size()) + 1;
    return 1;
}

uint32_t ProfileGetNum(ProfileState& p, uint32_t& value, bool& stored) {
    stored = false;
    if (!HaveKeyCursor(p)) return 0;
    SkipBlanks(p, p.curKey);
    bool minus = p.text[size_t(p.curKey)] == '-';
    if (minus) ++p.curKey;
    bool number = ParseNumber(p, p.curKey, value);
    if (minus) value = 0u - value;
    stored = true;
    return number ? 1 : 0;
}

uint32_t ProfileGetStr(ProfileState& p, uint8_t* buf, int32_t size) {
    if (!HaveKeyCursor(p)) return StoreEmpty(buf), 0;
    SkipBlanks(p, p.curKey);
    ProfilePos q = p.curKey;
    if (p.text[size_t(q)] != '"') return StoreEmpty(buf), 0;
    ++q;
    size_t limit = CopyLimit(size), copied = 0;
    uint32_t result = kProfileCut;
    for (;;) {
        uint8_t c = p.text[size_t(q)];
        if (c == '"') {
            result = uint32_t(copied);
            ++q;
            break;
        }
        if (c == 0 || copied == limit) break;  // the end of the text, or the buffer is full
        if (c == '\\') {
            if (p.text[size_t(q) + 1] == 0) break;  // a backslash at the very end
            c = p.text[size_t(++q)];
        } else if (c < 0x20) {
            break;  // malformed: the cursor stays on this byte
        }
        buf[copied++] = c;
        ++q;
    }
    buf[copied] = 0;
    p.curKey = q;
    return result;
}

uint32_t ProfileAddSection(ProfileState& p, std::string_view name) {
    if (!p.loaded) return 0;
    ProfilePos found = FindSection(p, name);
    if (found != kNoPos) {
        p.curSection = found;
        p.curKey = kNoPos;
        return 1;
    }
    ProfilePos at = TextEnd(p);
    std::string header = "[" + std::string(10, '\0') + "=" + std::string(name) + "]" + char(kProfileLineBreak);
    if (!ProfileInsert(p, at, header.size())) return 0;
    Write(p, at, header);
    SetSectionLength(p, at, uint32_t(header.size()));
    p.curSection = at;
    p.curKey = kNoPos;
    if (p.firstSection == kNoPos) p.firstSection = at;
    return 1;
}

uint32_t ProfileSetLine(ProfileState& p, std::string_view key, std::string_view raw) {
    if (!HaveSection(p)) return 0;
    ProfilePos keep = p.curKey;
    std::string line = std::string(key) + "=" + std::string(raw) + char(kProfileLineBreak);
    KeyLine k = FindKey(p, key);
    ProfilePos at = k.found ? k.at : p.curKey;
    size_t old = k.found ? k.length : 0;
    if (line.size() > old) {
        if (!ProfileInsert(p, at + ProfilePos(old), line.size() - old)) {
            p.curKey = keep;
            return 0;
        }
    } else {
        ProfileDelete(p, at + ProfilePos(line.size()), old - line.size());
    }
    Write(p, at, line);
    GrowSection(p, int64_t(line.size()) - int64_t(old));
    p.curKey = at + ProfilePos(line.size());
    return 1;
}

void ProfileDelSection(ProfileState& p) {
    if (!HaveSection(p)) return;
    ProfilePos s = p.curSection;
    ProfileDelete(p, s, SectionLength(p, s));
    if (!IsSectionStart(p, p.firstSection)) p.firstSection = kNoPos;
    p.curSection = p.firstSection;
    p.curKey = kNoPos;
}

uint32_t ProfileDelKey(ProfileState& p, std::string_view key) {
    if (!HaveSection(p)) return 0;
    KeyLine k = FindKey(p, key);
    if (!k.found) return 0;
    ProfileDelete(p, k.at, k.length);
    GrowSection(p, -int64_t(k.length));
    p.curKey = k.at;
    return 1;
}

uint32_t ProfileNextSection(ProfileState& p, uint8_t* buf, int32_t size) {
    if (!HaveSection(p)) return StoreEmpty(buf), 0;
    p.curKey = kNoPos;
    p.curSection = NextSection(p, p.curSection);
    if (p.curSection == kNoPos) return StoreEmpty(buf), 0;
    ProfilePos q = p.curSection + ProfilePos(kProfileHeaderName);
    ProfilePos se = SectionEnd(p, p.curSection);
    size_t limit = CopyLimit(size), copied = 0;
    uint32_t result = kProfileCut;
    for (; q < se; ++q) {
        uint8_t c = p.text[size_t(q)];
        if (c == ']') {
            result = uint32_t(copied);
            break;
        }
        if (copied == limit) break;
        buf[copied++] = c;
    }
    buf[copied] = 0;
    return result;
}

void ProfileClear(ProfileState& p) {
    if (!p.loaded) return;
    p.text.assign(1, 0);
    p.firstSection = p.curSection = p.curKey = kNoPos;
}

uint32_t ProfileAtEnd(ProfileState& p) {
    if (!HaveKeyCursor(p)) return 1;
    SkipBlanks(p, p.curKey);
    uint8_t c = p.text[size_t(p.curKey)];
    return c == 0 || IsLineBreak(c) ? 1 : 0;
}

uint32_t ProfileAddNum(ProfileState& p, std::string_view key, uint32_t number, uint32_t format) {
    if (!HaveSection(p)) return 0;
    char text[24];
    if (format == 2) std::snprintf(text, sizeof text, " 0x%8.8X", number);
    else if (format == 1) std::snprintf(text, sizeof text, " 0%o", number);
    else std::snprintf(text, sizeof text, " %d", int32_t(number));
    return AddToKey(p, key, text);
}

uint32_t ProfileAddStr(ProfileState& p, std::string_view key, std::string_view s) {
    if (!HaveSection(p)) return 0;
    std::string text = " \"";
    for (char c : s) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += '"';
    return AddToKey(p, key, text);
}

uint32_t ProfileNextLine(ProfileState& p, uint8_t* buf, int32_t size) {
    if (!HaveSection(p)) return StoreEmpty(buf), 0;
    ProfilePos se = SectionEnd(p, p.curSection);
    auto atLineEnd = [&](ProfilePos q) { return q >= se || p.text[size_t(q)] == '[' || p.text[size_t(q)] == 0; };
    if (p.curKey == kNoPos) {
        p.curKey = BodyStart(p, p.curSection);
        if (atLineEnd(p.curKey)) {
            p.curSection = p.curKey = kNoPos;
            return 0;  // no lines; the buffer is not written
        }
    }
    ProfilePos q = p.curKey;
    size_t limit = CopyLimit(size), copied = 0;
    uint32_t result = kProfileCut;
    auto ended = [&](ProfilePos at) { return at >= se || p.text[size_t(at)] == 0; };
    while (!ended(q)) {
        uint8_t c = p.text[size_t(q)];
        if (IsLineBreak(c)) {
            result = uint32_t(copied);
            break;
        }
        if (copied == limit) break;
        if (c == '\\') {
            if (ended(q + 1)) break;  // a backslash at the very end
            c = p.text[size_t(++q)];
        }
        buf[copied++] = c;
        ++q;
    }
    buf[copied] = 0;
    // The rest of the line (an escaped line break belongs to it), then the run of line breaks.
    while (!ended(q) && !IsLineBreak(p.text[size_t(q)])) q += p.text[size_t(q)] == '\\' && !ended(q + 1) ? 2 : 1;
    while (!ended(q) && IsLineBreak(p.text[size_t(q)])) ++q;
    p.curKey = q;
    if (atLineEnd(q)) p.curSection = p.curKey = kNoPos;
    return result;
}

}  // namespace velm
