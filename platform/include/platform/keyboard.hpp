// Keyboard input synthesis: key presses, releases and clicks of virtual keys or characters, and text entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

inline constexpr uint16_t kVkShift = 0x10;
inline constexpr uint16_t kVkControl = 0x11;
inline constexpr uint16_t kVkInsert = 0x2D;
inline constexpr uint16_t kVkLeftWin = 0x5B;

struct Key {
    enum class Kind { Virtual, Character } kind = Kind::Virtual;
    uint16_t virtual_key = 0;  // for Virtual
    char32_t character = 0;    // for Character: mapped through the foreground window's keyboard layout
    static Key vk(uint16_t code) { return Key{Kind::Virtual, code, 0}; }
    static Key ch(char32_t c) { return Key{Kind::Character, 0, c}; }
};

enum class KeyAction { Press, Release, Click };

// One synthesiser. Destroying it releases every key it pressed and did not release.
class KeySynth {
public:
    virtual ~KeySynth() = default;
    virtual Result<void> key(Key key, KeyAction action) = 0;
    // Enters the text as one batch of Unicode key events.
    virtual Result<void> text(std::string_view utf8) = 0;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual Result<std::unique_ptr<KeySynth>> create() = 0;
    // Waits until the user holds no modifier key (Shift, Control, Alt, Super, AltGr), at most `limit`: keys sent
    // while one is held arrive with it (the hotkey's Shift turns a paste chord into another one). True once none
    // is held; a keyboard that cannot tell answers true at once.
    virtual bool wait_modifiers_released(std::chrono::milliseconds limit) {
        (void)limit;
        return true;
    }
};

}  // namespace tw::platform
