// Keyboard input through XTest, on one connection that every synthesiser of the keyboard shares.
//
// The keymap is read once and again only after the server's news of a change. A virtual key is pressed as
// the key of its keysym (Control 0x11 -> Control_L, left Windows 0x5B -> Super_L,
// 'A' -> the key of a, ...). A character is typed with the key that has it in the current keymap, with Shift
// when it sits at the shift level; a character that no key has there (é on a US keymap, ✓, an emoji) is
// bound, by its keysym, to a spare keycode (one the keymap leaves empty). Bindings are kept and reused for
// the same keysym, and a spare keycode is bound again to another keysym only once its last events are long
// past (clients read a key event with the keymap they fetch after the mapping changed, so a rebinding while
// events of the old binding may be unread would change what they mean); a text that needs more spare keycodes
// at once than there are is sent in parts with a pause between them. The bindings are undone when the
// keyboard is destroyed. While Caps Lock is locked, it is unlocked around the synthesiser's own events, so
// that it does not change what they type; Num Lock does not matter (no character is typed with a keypad key).
#pragma once

#include <memory>

#include "platform/keyboard.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

struct KeyboardState;

class X11Keyboard : public Keyboard {
public:
    explicit X11Keyboard(std::unique_ptr<Connection> connection);
    ~X11Keyboard() override;
    Result<std::unique_ptr<KeySynth>> create() override;

private:
    std::shared_ptr<KeyboardState> state_;
};

}  // namespace tw::platform::x11
