// Keyboard input through XTest, on one connection that every synthesiser of the keyboard shares.
//
// The keyboard extension's description of the keys (groups, key types, symbols, modifier map) is read once
// and again only after the server's news of a change; the keyboard's group (the layout in use: the second of
// "us,ru", say) and its locked modifiers are read at each call, and what a key types is what it types in that
// group with those modifiers. A modifier or a named key is pressed as the key of its keysym (Control ->
// Control_L, Super -> Super_L, Insert -> Insert, Enter -> Return, ...). A character is typed with the key that has it in
// the current group at a level that Shift, level three (AltGr: ISO_Level3_Shift) or both reach, holding them
// around it; a character that no key has there (é on a US layout, Latin letters while a Cyrillic layout is in
// use, ✓, an emoji) is bound, by its keysym, to a level of a spare keycode (one the keymap leaves empty),
// whose key type gives it four levels where Shift and level three reach them (two, or one, elsewhere).
// Bindings are kept and reused for the same keysym, and a spare level is bound again to another keysym only
// once its last events are long past (clients read a key event with the keymap they fetch after the mapping
// changed, so a rebinding while events of the old binding may be unread would change what they mean); a text
// that needs more spare levels at once than there are is sent in parts with a pause between them. The
// bindings are undone when the keyboard is destroyed. Nothing changes the group or the layout. While Caps Lock
// is locked, it is unlocked around the synthesiser's own events, so that it does not change what they type;
// Num Lock counts as it is (no character is typed with a keypad key).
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
    // Polls the keyboard extension's state: the modifiers of the keys held down on any keyboard (the locks'
    // own keys aside).
    bool wait_modifiers_released(std::chrono::milliseconds limit) override;

private:
    std::shared_ptr<KeyboardState> state_;
};

}  // namespace tw::platform::x11
