// Text typed into the focused window key by key, without the clipboard, and the system's own voice typing
// opened or closed with Win+H.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_write.hpp"
#include "base/result.hpp"
#include "platform/keyboard.hpp"

namespace tw::dictate {

// The outcome of one typing request. This platform has no secure input mode and never skips its own window.
struct TypeResult {
    bool typed = false;
    bool secure_input = false;
    bool skipped_self = false;
    std::optional<std::string> error;

    static constexpr const char* json_name = "TypeResult";
    static constexpr auto json_fields() {
        using T = TypeResult;
        return std::tuple{json::field("typed", &T::typed), json::field("secure_input", &T::secure_input),
                          json::field("skipped_self", &T::skipped_self), json::field("error", &T::error)};
    }
    bool operator==(const TypeResult&) const = default;

    static TypeResult success() { return TypeResult{true, false, false, std::nullopt}; }
    static TypeResult failure(std::string text) { return TypeResult{false, false, false, std::move(text)}; }
};

inline constexpr const char* kTypeFailed = "Failed to type text: ";
inline constexpr const char* kNoKeyboard = "keyboard input is not available on this system";
inline constexpr const char* kNoSystemVoiceTyping =
    "This desktop has no voice typing of its own: choose the Standard or the Cloud engine";

// How long typing and a paste wait for the user to let go of the modifier keys (the hotkey's Shift and Control,
// say) before their keys go out; they go out after that in any case.
inline constexpr std::chrono::milliseconds kModifierPatience{3000};

// Types the text, unchanged, into the window that has the focus, as one batch of key events of the
// synthesiser's text entry (which also refuses a text holding U+0000), once the user holds no modifier key
// (`Keyboard::wait_modifiers_released`, at most kModifierPatience). An empty text types nothing and creates no
// synthesiser. Fails with "Failed to type text: " and the synthesiser's error. Blocking.
Result<void> type_text(platform::Keyboard& keyboard, std::string_view text);

// Presses Win+H: the left Windows key down, a click of "h", the Windows key up. Fails with the synthesiser's
// error text at the first step that fails; the Windows key is released in every case.
Result<bool> native_toggle(platform::Keyboard& keyboard);

}  // namespace tw::dictate
