// SDL input translation: scancodes to key positions, SDL's modifier state to the held
// modifiers, SDL's text input to typed text, and mouse and wheel events in SDL's window
// coordinates (top-left origin) to view coordinates (bottom-left origin). No rule of its own.
#include "host/sdl/sdl_input.h"

#include <array>
#include <charconv>
#include <string>

#include "host/keyboard.h"
#include "host/mouse.h"

namespace velm {

namespace {

// One row of the translation table. Several scancodes may share a position, as RETURN and RETURN2
// do, but a scancode given two rows would keep only the later one.
struct ScancodeRow {
    SDL_Scancode scancode;
    KeyPosition key;
};

// SDL scancode -> key position. Scancodes name physical keys, so the program key code a key
// gives does not depend on the layout.
constexpr ScancodeRow kScancodes[] = {
    {SDL_SCANCODE_A, KeyPosition::A}, {SDL_SCANCODE_B, KeyPosition::B}, {SDL_SCANCODE_C, KeyPosition::C},
    {SDL_SCANCODE_D, KeyPosition::D}, {SDL_SCANCODE_E, KeyPosition::E}, {SDL_SCANCODE_F, KeyPosition::F},
    {SDL_SCANCODE_G, KeyPosition::G}, {SDL_SCANCODE_H, KeyPosition::H}, {SDL_SCANCODE_I, KeyPosition::I},
    {SDL_SCANCODE_J, KeyPosition::J}, {SDL_SCANCODE_K, KeyPosition::K}, {SDL_SCANCODE_L, KeyPosition::L},
    {SDL_SCANCODE_M, KeyPosition::M}, {SDL_SCANCODE_N, KeyPosition::N}, {SDL_SCANCODE_O, KeyPosition::O},
    {SDL_SCANCODE_P, KeyPosition::P}, {SDL_SCANCODE_Q, KeyPosition::Q}, {SDL_SCANCODE_R, KeyPosition::R},
    {SDL_SCANCODE_S, KeyPosition::S}, {SDL_SCANCODE_T, KeyPosition::T}, {SDL_SCANCODE_U, KeyPosition::U},
    {SDL_SCANCODE_V, KeyPosition::V}, {SDL_SCANCODE_W, KeyPosition::W}, {SDL_SCANCODE_X, KeyPosition::X},
    {SDL_SCANCODE_Y, KeyPosition::Y}, {SDL_SCANCODE_Z, KeyPosition::Z},
    {SDL_SCANCODE_1, KeyPosition::Digit1}, {SDL_SCANCODE_2, KeyPosition::Digit2},
    {SDL_SCANCODE_3, KeyPosition::Digit3}, {SDL_SCANCODE_4, KeyPosition::Digit4},
    {SDL_SCANCODE_5, KeyPosition::Digit5}, {SDL_SCANCODE_6, KeyPosition::Digit6},
    {SDL_SCANCODE_7, KeyPosition::Digit7}, {SDL_SCANCODE_8, KeyPosition::Digit8},
    {SDL_SCANCODE_9, KeyPosition::Digit9}, {SDL_SCANCODE_0, KeyPosition::Digit0},
    {SDL_SCANCODE_RETURN, KeyPosition::Return}, {SDL_SCANCODE_RETURN2, KeyPosition::Return},
    {SDL_SCANCODE_ESCAPE, KeyPosition::Escape}, {SDL_SCANCODE_BACKSPACE, KeyPosition::Backspace},
    {SDL_SCANCODE_TAB, KeyPosition::Tab}, {SDL_SCANCODE_SPACE, KeyPosition::Space},
    {SDL_SCANCODE_MINUS, KeyPosition::Minus}, {SDL_SCANCODE_EQUALS, KeyPosition::Equals},
    {SDL_SCANCODE_LEFTBRACKET, KeyPosition::LeftBracket}, {SDL_SCANCODE_RIGHTBRACKET, KeyPosition::RightBracket},
    {SDL_SCANCODE_BACKSLASH, KeyPosition::Backslash}, {SDL_SCANCODE_NONUSHASH, KeyPosition::Backslash},
    {SDL_SCANCODE_SEMICOLON, KeyPosition::Semicolon}, {SDL_SCANCODE_APOSTROPHE, KeyPosition::Quote},
    {SDL_SCANCODE_GRAVE, KeyPosition::Grave}, {SDL_SCANCODE_COMMA, KeyPosition::Comma},
    {SDL_SCANCODE_PERIOD, KeyPosition::Period}, {SDL_SCANCODE_SLASH, KeyPosition::Slash},
    {SDL_SCANCODE_NONUSBACKSLASH, KeyPosition::NonUSBackslash}, {SDL_SCANCODE_CAPSLOCK, KeyPosition::CapsLock},
    {SDL_SCANCODE_F1, KeyPosition::F1}, {SDL_SCANCODE_F2, KeyPosition::F2}, {SDL_SCANCODE_F3, KeyPosition::F3},
    {SDL_SCANCODE_F4, KeyPosition::F4}, {SDL_SCANCODE_F5, KeyPosition::F5}, {SDL_SCANCODE_F6, KeyPosition::F6},
    {SDL_SCANCODE_F7, KeyPosition::F7}, {SDL_SCANCODE_F8, KeyPosition::F8}, {SDL_SCANCODE_F9, KeyPosition::F9},
    {SDL_SCANCODE_F10, KeyPosition::F10}, {SDL_SCANCODE_F11, KeyPosition::F11},
    {SDL_SCANCODE_F12, KeyPosition::F12}, {SDL_SCANCODE_F13, KeyPosition::F13},
    {SDL_SCANCODE_F14, KeyPosition::F14}, {SDL_SCANCODE_F15, KeyPosition::F15},
    {SDL_SCANCODE_F16, KeyPosition::F16}, {SDL_SCANCODE_F17, KeyPosition::F17},
    {SDL_SCANCODE_F18, KeyPosition::F18}, {SDL_SCANCODE_F19, KeyPosition::F19},
    {SDL_SCANCODE_F20, KeyPosition::F20}, {SDL_SCANCODE_PRINTSCREEN, KeyPosition::PrintScreen},
    {SDL_SCANCODE_SCROLLLOCK, KeyPosition::ScrollLock}, {SDL_SCANCODE_PAUSE, KeyPosition::Pause},
    {SDL_SCANCODE_INSERT, KeyPosition::Insert}, {SDL_SCANCODE_HELP, KeyPosition::Insert},
    {SDL_SCANCODE_HOME, KeyPosition::Home}, {SDL_SCANCODE_PAGEUP, KeyPosition::PageUp},
    {SDL_SCANCODE_DELETE, KeyPosition::Delete}, {SDL_SCANCODE_END, KeyPosition::End},
    {SDL_SCANCODE_PAGEDOWN, KeyPosition::PageDown}, {SDL_SCANCODE_RIGHT, KeyPosition::Right},
    {SDL_SCANCODE_LEFT, KeyPosition::Left}, {SDL_SCANCODE_DOWN, KeyPosition::Down},
    {SDL_SCANCODE_UP, KeyPosition::Up}, {SDL_SCANCODE_NUMLOCKCLEAR, KeyPosition::NumLock},
    {SDL_SCANCODE_CLEAR, KeyPosition::NumLock}, {SDL_SCANCODE_KP_DIVIDE, KeyPosition::KPDivide},
    {SDL_SCANCODE_KP_MULTIPLY, KeyPosition::KPMultiply}, {SDL_SCANCODE_KP_MINUS, KeyPosition::KPMinus},
    {SDL_SCANCODE_KP_PLUS, KeyPosition::KPPlus}, {SDL_SCANCODE_KP_ENTER, KeyPosition::KPEnter},
    {SDL_SCANCODE_KP_1, KeyPosition::KP1}, {SDL_SCANCODE_KP_2, KeyPosition::KP2},
    {SDL_SCANCODE_KP_3, KeyPosition::KP3}, {SDL_SCANCODE_KP_4, KeyPosition::KP4},
    {SDL_SCANCODE_KP_5, KeyPosition::KP5}, {SDL_SCANCODE_KP_6, KeyPosition::KP6},
    {SDL_SCANCODE_KP_7, KeyPosition::KP7}, {SDL_SCANCODE_KP_8, KeyPosition::KP8},
    {SDL_SCANCODE_KP_9, KeyPosition::KP9}, {SDL_SCANCODE_KP_0, KeyPosition::KP0},
    {SDL_SCANCODE_KP_PERIOD, KeyPosition::KPPeriod}, {SDL_SCANCODE_KP_EQUALS, KeyPosition::KPEquals},
    {SDL_SCANCODE_KP_COMMA, KeyPosition::KPComma}, {SDL_SCANCODE_APPLICATION, KeyPosition::Menu},
    {SDL_SCANCODE_MENU, KeyPosition::Menu}, {SDL_SCANCODE_VOLUMEUP, KeyPosition::VolumeUp},
    {SDL_SCANCODE_VOLUMEDOWN, KeyPosition::VolumeDown}, {SDL_SCANCODE_MUTE, KeyPosition::Mute},
    {SDL_SCANCODE_INTERNATIONAL1, KeyPosition::Ro}, {SDL_SCANCODE_INTERNATIONAL3, KeyPosition::Yen},
    {SDL_SCANCODE_LANG1, KeyPosition::Kana}, {SDL_SCANCODE_LANG2, KeyPosition::Eisu},
    {SDL_SCANCODE_LSHIFT, KeyPosition::Shift}, {SDL_SCANCODE_RSHIFT, KeyPosition::RightShift},
    {SDL_SCANCODE_LCTRL, KeyPosition::Control}, {SDL_SCANCODE_RCTRL, KeyPosition::RightControl},
    {SDL_SCANCODE_LALT, KeyPosition::Alt}, {SDL_SCANCODE_RALT, KeyPosition::RightAlt},
    {SDL_SCANCODE_LGUI, KeyPosition::Super}, {SDL_SCANCODE_RGUI, KeyPosition::RightSuper},
};

// Turns the rows into an array indexed by scancode, at compile time, so a key press costs one
// lookup instead of a search. Scancodes without a row keep the enum's zero value from map{}.
constexpr std::array<KeyPosition, SDL_NUM_SCANCODES> BuildScancodeMap() {
    std::array<KeyPosition, SDL_NUM_SCANCODES> map{};
    for (const ScancodeRow& row : kScancodes) map[size_t(row.scancode)] = row.key;
    return map;
}
constexpr std::array<KeyPosition, SDL_NUM_SCANCODES> kScancodeMap = BuildScancodeMap();

// The unsigned index makes one comparison enough for both ends: a negative scancode would become a
// huge number and give None as well.
KeyPosition PositionOf(SDL_Scancode scancode) {
    size_t i = size_t(scancode);
    return i < kScancodeMap.size() ? kScancodeMap[i] : KeyPosition::None;
}

// SDL's KMOD_SHIFT, KMOD_CTRL and KMOD_ALT each cover the left and the right key, so either side
// sets the bit. Control becomes kModCommand and Alt kModOption; left Shift with right Control
// gives kModShift | kModCommand. Other state, such as Caps Lock or the GUI keys, is dropped.
uint32_t ModifiersOf(Uint16 mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCommand;
    if (mod & KMOD_ALT) m |= kModOption;
    return m;
}

// The text SDL's text input made of this press: the SDL_TEXTINPUT queued right behind it.
std::string TakeTypedText() {
    SDL_Event next;
    // The peek spans all event types so that it sees the very next event. Asking for SDL_TEXTINPUT
    // alone could find text further back that belongs to a later press. SDL_PeepEvents does not
    // pump, so only events already queued are seen.
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) return "";
    if (next.type != SDL_TEXTINPUT) return "";
    // Removes the event just seen. If it stayed queued, HandleSdlInputEvent would pass the same
    // text to insertText and the character would arrive twice.
    if (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) != 1) return "";
    return next.text.text;
}

// Sends one key event down one of three paths: keys whose role is not KeyRole::Key report the
// modifier state, releases go to keyUp, and presses go to keyDown together with their typed text
// and layout character.
void HandleKey(Host& host, const SDL_KeyboardEvent& key, bool down) {
    KeyPosition position = PositionOf(key.keysym.scancode);
    uint32_t modifiers = ModifiersOf(key.keysym.mod);
    if (KeyInfoOf(position).role != KeyRole::Key) {
        // Press and release both end here. The handler gets the whole set of held modifiers rather
        // than the key or its direction.
        flagsChanged(host, modifiers);
        return;
    }
    KeyEvent event;
    event.key = position;
    event.modifiers = modifiers;
    // Releases leave before TakeTypedText, so text queued behind a release stays in the queue and
    // arrives through insertText.
    if (!down) {
        keyUp(host, event);
        return;
    }
    event.text = TakeTypedText();
    // The keycode follows the current layout, unlike the scancode. For a key that makes a
    // character it is that character, 97 for "a". Keys without one, such as F1, carry
    // SDLK_SCANCODE_MASK, and their layoutChar is left at its default.
    SDL_Keycode base = SDL_GetKeyFromScancode(key.keysym.scancode);
    if (!(base & SDLK_SCANCODE_MASK)) event.layoutChar = uint32_t(base);
    keyDown(host, event);
}

// The view's height in points: the whole points of the window's client area.
double ViewHeightOf(Uint32 windowID, const ZoomMap& zoom) {
    SDL_Window* window = SDL_GetWindowFromID(windowID);
    // If the event's window id no longer names a window, the window under the pointer stands in.
    // With neither, h stays 0.
    if (!window) window = SDL_GetMouseFocus();
    int w = 0, h = 0;
    // The size is asked for in pixels because PointsInPixels converts from pixels; SDL's plain
    // window size can be in other units on a high-density display.
    if (window) SDL_GetWindowSizeInPixels(window, &w, &h);
    return double(PointsInPixels(zoom, h));
}

// The point under the pointer, given to the handlers as a whole point in view coordinates.
MouseEvent MouseAt(Uint32 windowID, double x, double y, const ZoomMap& zoom) {
    MouseEvent event;
    // Set before y, which is measured from it.
    event.viewHeight = ViewHeightOf(windowID, zoom);
    event.x = PointAtUnits(zoom, x);
    // Flips the axis: with a view 480 points high, a pointer 100 points below the top gets y =
    // 380.
    event.y = event.viewHeight - PointAtUnits(zoom, y);
    return event;
}

// SDL's buttons as the platform's button numbers: 0 left, 1 right, 2 middle, then the extra ones.
int32_t ButtonNumberOf(Uint8 button) {
    // SDL numbers the middle button 2 and the right one 3, the reverse of the order here, so these
    // are spelled out. The extra buttons only shift down by one.
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return int32_t(button) - 1;  // X1 is 3, X2 is 4, ...
    }
}

// SDL's precise wheel amounts are floats; the handler works in doubles. Going through the
// float's shortest decimal form keeps 0.7 as 0.7, not 0.699999988 (which would lose a step).
double PreciseAmount(float amount) {
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, amount);
    // The plain conversion is the fallback: from_chars leaves value untouched when it fails.
    // to_chars writes no terminator, so written.ptr marks where the text ends.
    double value = double(amount);
    std::from_chars(text, written.ptr, value);
    return value;
}

}  // namespace

// Gives code outside this file the same lookup that HandleKey uses, so the two cannot differ.
KeyPosition SdlKeyPosition(SDL_Scancode scancode) {
    return PositionOf(scancode);
}

uint32_t SdlModifiers(Uint16 mod) {
    return ModifiersOf(mod);
}

// Returns true when the event was consumed as input and false when the caller still has to deal
// with it. Pointer events carry their window id, which MouseAt needs for the view height.
bool HandleSdlInputEvent(Host& host, const SDL_Event& event, const ZoomMap& zoom) {
    switch (event.type) {
    case SDL_KEYDOWN: HandleKey(host, event.key, true); return true;
    case SDL_KEYUP: HandleKey(host, event.key, false); return true;
    case SDL_TEXTINPUT: insertText(host, event.text.text); return true;  // not behind a key press
    case SDL_TEXTEDITING: return true;  // composition in progress; its result comes as text
    // Press and release share the position, button number and click count; only the handler called
    // at the end differs.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        MouseEvent m = MouseAt(event.button.windowID, event.button.x, event.button.y, zoom);
        m.buttonNumber = ButtonNumberOf(event.button.button);
        // SDL's count for quick repeated clicks: 1 for a single click, 2 for a double click.
        m.clickCount = event.button.clicks;
        if (event.type == SDL_MOUSEBUTTONDOWN) MouseButtonPressed(host, m);
        else MouseButtonReleased(host, m);
        return true;
    }
    // Motion passes the position alone; the button and wheel fields keep their defaults.
    case SDL_MOUSEMOTION: MouseMovedTo(host, MouseAt(event.motion.windowID, event.motion.x, event.motion.y, zoom)); return true;
    case SDL_MOUSEWHEEL: {
        // SDL counts horizontal amounts positive to the right; the handler's deltaX is positive
        // to the left. A "flipped" wheel already carries the player's choice of direction.
        MouseEvent m = MouseAt(event.wheel.windowID, event.wheel.mouseX, event.wheel.mouseY, zoom);
        m.deltaY = PreciseAmount(event.wheel.preciseY);
        // The sign is turned after the conversion, so 0.7 to the right arrives as exactly -0.7.
        m.deltaX = -PreciseAmount(event.wheel.preciseX);
        scrollWheel(host, m);
        return true;
    }
    case SDL_WINDOWEVENT:
        // Gaining focus is passed on, yet the result is still false, so the caller also gets to
        // handle this window event like the others.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) applicationWillBecomeActive(host);
        return false;
    default: return false;
    }
}

}  // namespace velm
