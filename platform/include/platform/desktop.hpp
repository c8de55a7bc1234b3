// Desktop services of the operating system: clipboard, tray icons, notifications, the per-user registry, the
// handlers of URL schemes, global hotkeys, opening a URL with the user's handler, and start at login.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// The clipboard lent to one paste (`Clipboard::lend`): everything it held, in every format it offered, is kept
// aside, the text is put there in its place, and the desktop tells when a program has asked for that text.
// Dropping the loan leaves the text where it is.
class ClipboardLoan {
public:
    virtual ~ClipboardLoan() = default;
    // Whether the clipboard held text when it was lent.
    virtual bool held_text() const = 0;
    // From now on a program's request for the text counts as taking it; earlier ones (a clipboard manager's
    // copy, say) do not.
    virtual void watch() = 0;
    // Waits until a program has taken the text since `watch`, at most until the deadline; true once one has.
    virtual bool wait_taken(std::chrono::steady_clock::time_point deadline) = 0;
    // Puts back what the clipboard held (an empty clipboard too) unless another program has put something of
    // its own there since; the loan is over then, and a second call does nothing.
    virtual Result<void> give_back() = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text; nothing when it holds no text.
    virtual Result<std::optional<std::string>> read_text() = 0;
    virtual Result<void> write_text(const std::string& text) = 0;

    // Whether `lend` serves here: on desktops where a program reads the clipboard only when it handles the paste
    // keys, so that what the clipboard held may come back only once the program has asked, and whose clipboard
    // holds more than text. Elsewhere a paste saves and restores the clipboard's text itself.
    virtual bool lends() const { return false; }
    // Lends the clipboard with the text on it, and on the primary selection as well when `primary_too` (the
    // selection that terminals paste with Shift+Insert), whose content is kept and given back alike.
    virtual Result<std::shared_ptr<ClipboardLoan>> lend(const std::string& text, bool primary_too) {
        (void)text;
        (void)primary_too;
        return err("this desktop's clipboard cannot be lent");
    }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayIconSpec {
    std::string id;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string tooltip;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Shows an icon; events on it reach the handler on the platform's event thread.
    virtual Result<void> add(const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) = 0;
    virtual Result<void> set_tooltip(const std::string& id, const std::string& tooltip) = 0;
};

struct NotificationAction {
    std::string id;
    std::string title;
};

struct Notification {
    std::string title;
    std::string body;
    std::optional<std::string> action_type;
    std::optional<int64_t> id;
    // The buttons of the action type, as it was registered; empty when it has none or none was given.
    std::vector<NotificationAction> actions;
};

// The system's notification centre. An action the user picks on a notification comes back through the handler.
class Notifications {
public:
    virtual ~Notifications() = default;
    virtual bool permission_granted() = 0;
    virtual Result<void> show(const Notification& n) = 0;
    virtual void on_action(std::function<void(const Notification&, const std::string& action_id)> handler) = 0;
};

// The current user's part of the registry: string values under keys ("" names a key's default value).
class Registry {
public:
    virtual ~Registry() = default;
    virtual Result<void> set_string(const std::string& key, const std::string& name, const std::string& value) = 0;
    virtual Result<std::optional<std::string>> get_string(const std::string& key, const std::string& name) = 0;
};

// This user's handler of a URL scheme: a link of the scheme opened anywhere on the desktop starts the
// executable with the link as its one argument. The registration is written anew on every call.
class UrlSchemes {
  public:
    virtual ~UrlSchemes() = default;
    // `name` is what the desktop shows for the handler.
    virtual Result<void> register_handler(const std::string& scheme, const std::string& name,
                                          const std::filesystem::path& executable) = 0;
};

enum class KeyState { Pressed, Released };

struct Hotkey {
    bool control = false, shift = false, alt = false, super = false;
    std::string key;  // "Space", "KeyA", ...
    std::string to_string() const;
    bool operator==(const Hotkey&) const = default;
};

// What became of a kept hotkey (`Hotkeys::keep_hotkey`): nothing when the program holds it now, else why not
// (the text a registration would fail with, e.g. "HotKey already registered: Ctrl+Shift+Space").
using HotkeyHeld = std::function<void(const std::optional<std::string>& conflict)>;

// System-wide hotkeys; presses and releases reach the handler on the platform's event thread.
class Hotkeys {
public:
    virtual ~Hotkeys() = default;
    virtual Result<void> register_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler) = 0;
    virtual Result<void> unregister_hotkey(const Hotkey& hotkey) = 0;
    // Registers the hotkey as `register_hotkey` does and answers the same. Where the desktop can learn when a
    // hotkey is free again, a hotkey that another program holds (or that a later keymap change takes away) is
    // kept waiting and taken as soon as it is free: `held` tells of every change after this call, on the
    // platform's event thread. Where it cannot (the default), a failed registration stands and `held` is
    // never called.
    virtual Result<void> keep_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler,
                                     HotkeyHeld held) {
        (void)held;
        return register_hotkey(hotkey, std::move(handler));
    }
};

// Opens a URL or file with the user's default handler.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open(const std::string& target, const std::optional<std::string>& with) = 0;
};

// Whether and how the program starts when the user logs in.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<void> enable(const std::vector<std::string>& args) = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace tw::platform
