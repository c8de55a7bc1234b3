// System-wide hotkeys through passive key grabs on the root window. One thread of the service owns its own
// connection: it makes and drops the grabs (registration waits for its answer) and reads the key events,
// calling each hotkey's handler on that thread with Pressed and Released. Holding the keys gives one Pressed
// and one Released: the server reports auto-repeat without releases (detectable auto-repeat), and a press of
// a hotkey that is already down is dropped.
//
// Each hotkey is grabbed four times, also with Caps Lock and with Num Lock (the modifier the keymap gives
// Num_Lock), so that a lock key does not swallow it. When the keymap changes, a hotkey whose key or modifiers
// moved is grabbed again where they are now (one whose key the keymap lost, or that another client grabbed
// meanwhile, stays registered without a grab until a later change gives it one). A combination that another
// client has grabbed fails the registration with "HotKey already registered: " and the combination
// ("Ctrl+Shift+Space"), as does one registered here already. A kept hotkey (`keep_hotkey`) that has no grab,
// because another client holds its combination or the keymap has no key for it, is tried again every 500 ms
// (X tells no client when another lets a key go) and after every keymap change; its `held` callback hears
// when it got or lost its grab. Keys: "Space", "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F24", "Enter",
// "Escape", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "ArrowUp",
// "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
// "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash". Destroying the service drops every grab and
// joins its thread.
#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

class X11Hotkeys : public Hotkeys {
public:
    // Starts the thread; an error when it cannot be started.
    static Result<std::shared_ptr<X11Hotkeys>> start(std::unique_ptr<Connection> connection);
    ~X11Hotkeys() override;
    Result<void> register_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler) override;
    Result<void> unregister_hotkey(const Hotkey& hotkey) override;
    Result<void> keep_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler,
                             HotkeyHeld held) override;

    struct Loop;

private:
    explicit X11Hotkeys(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace tw::platform::x11
