// Keyboard and mouse state: InputState (held buttons and modifiers) and what the translation of
// keys and clicks remembers between events.
#pragma once
#include <cstdint>

namespace velm {

struct InputState {
    uint32_t bits = 0;  // InputState
};

}  // namespace velm
