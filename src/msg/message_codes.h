// The message codes the host delivers to the game program (the code word of a Message), in one
// list that delivery, the input and window code, the assembler and the tests all read.
#pragma once
#include <cstdint>
#include <string_view>

namespace velm {

// X(NAME, code, what it means; p1, p2, p3)                            ORDER MSG: by code
#define VELM_MESSAGE_CODES(X)                                                                       \
    X(MSG_STARTUP1, 1, "start-up, first message (ForceMsg); 0, 0, 0")                               \
    X(MSG_STARTUP2, 2, "start-up, second message (ForceMsg); 0, 0, 0")                              \
    X(MSG_CLOSE, 3, "close or quit requested (ForceMsg), a nonzero Result allows it; 0, 0, 0")      \
    X(MSG_END, 4, "the program ends (ForceMsg); 0, 0, 0")                                           \
    X(MSG_MINIMISE, 7, "window minimised or restored; 1 minimised / 0 restored, 0, 0")              \
    X(MSG_WINPOS, 8, "window position; x, y, 0")                                                    \
    X(MSG_VIEWSIZE, 9, "view size; width, height, 0 windowed / 2 full screen / 3 left full screen") \
    X(MSG_MUSICEND, 10, "music reached its end; 0, 0, 0")                                           \
    X(MSG_TICK, 11, "tick; 0, 0, 0")                                                                \
    X(MSG_KEYDOWN, 12, "key, modifier, mouse button or wheel step pressed; code, ..., ...")         \
    X(MSG_KEYUP, 13, "key, modifier or mouse button released; code, ..., ...")                      \
    X(MSG_TEXT, 14, "text of a key press; UTF-8 bytes 0-3, bytes 4-7, 0")                           \
    X(MSG_MOUSE, 15, "mouse position; x, y, button and modifier state")                             \
    X(MSG_PAINTED, 16, "the view has drawn after WAITPAINT; 0, 0, 0")

// The second column becomes the enumerator's value and the third is dropped, so the row for
// MSG_TICK expands to MSG_TICK = 11. Codes 5 and 6 have no row, so a Message's code word can hold
// values that no enumerator names.
enum class MsgCode : uint32_t {
#define VELM_X(name, code, what) name = code,
    VELM_MESSAGE_CODES(VELM_X)
#undef VELM_X
};

// Both views point at string literals from the list, so entries can be copied and kept without
// owning any text.
struct MessageCodeInfo {
    std::string_view name;
    uint32_t code;
    std::string_view meaning;
};
// The gap after 4 means an index is not a code: MSG_MINIMISE, code 7, sits at index 4.
constexpr MessageCodeInfo kMessageCodes[] = {
#define VELM_X(name, code, what) {#name, code, what},
    VELM_MESSAGE_CODES(VELM_X)
#undef VELM_X
};
constexpr unsigned kMessageCodeCount = sizeof(kMessageCodes) / sizeof(kMessageCodes[0]);

// Searches from the front, so if two rows shared a code the first would win. Codes such as 0, 5
// and 17 give nullptr, which callers must test for.
constexpr const MessageCodeInfo* FindMessageCode(uint32_t code) {
    for (const MessageCodeInfo& m : kMessageCodes)
        if (m.code == code) return &m;
    return nullptr;
}

// Pins three codes and the row count: 4 rows for codes 1 to 4 and 10 for 7 to 16. Adding a row
// stops the build until the 14 is raised.
static_assert(uint32_t(MsgCode::MSG_END) == 4 && uint32_t(MsgCode::MSG_TICK) == 11 &&
                  uint32_t(MsgCode::MSG_PAINTED) == 16 && kMessageCodeCount == 14,
              "message codes");

}  // namespace velm
