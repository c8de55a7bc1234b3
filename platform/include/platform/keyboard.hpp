// Keyboard input synthesis: key presses, releases and clicks of modifiers, named keys or characters, and text
// entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// The modifier keys, each its left-hand key.
enum class Modifier : uint8_t { Shift, Control, Alt, Super };

// The keys that type no character, by name.
enum class NamedKey : uint8_t {
    Tab,
    Enter,
    Backspace,
    Escape,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Up,
    Right,
    Down,
};

// One key: a modifier, a named key, or the key of a character.
struct Key {
    enum class Kind : uint8_t { Modifier, Named, Character } kind = Kind::Character;
    Modifier modifier = Modifier::Shift;  // for Modifier
    NamedKey named = NamedKey::Tab;       // for Named
    char32_t character = 0;               // for Character: mapped through the focused window's keyboard layout
    static Key mod(Modifier m) { return Key{Kind::Modifier, m, NamedKey::Tab, 0}; }
    static Key key(NamedKey k) { return Key{Kind::Named, Modifier::Shift, k, 0}; }
    static Key ch(char32_t c) { return Key{Kind::Character, Modifier::Shift, NamedKey::Tab, c}; }
    bool operator==(const Key&) const = default;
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
