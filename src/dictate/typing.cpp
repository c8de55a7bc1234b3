#include "dictate/typing.hpp"

namespace tw::dictate {

Result<void> type_text(platform::Keyboard& keyboard, std::string_view text) {
    if (text.empty()) return {};
    keyboard.wait_modifiers_released(kModifierPatience);
    auto synth = keyboard.create();
    if (!synth) return err(kTypeFailed + synth.error());
    // Tab, line feed, surrogate pairs and the refusal of U+0000 are the synthesiser's text entry.
    if (auto typed = (*synth)->text(text); !typed) return err(kTypeFailed + typed.error());
    return {};
}

Result<bool> native_toggle(platform::Keyboard& keyboard) {
    using platform::Key;
    using platform::KeyAction;
    auto synth = keyboard.create();
    if (!synth) return std::move(synth).take_error();
    // Should a step fail, discarding the synthesiser releases the Super key (the Windows key) it still holds.
    auto& k = **synth;
    if (auto r = k.key(Key::mod(platform::Modifier::Super), KeyAction::Press); !r) return std::move(r).take_error();
    if (auto r = k.key(Key::ch(U'h'), KeyAction::Click); !r) return std::move(r).take_error();
    if (auto r = k.key(Key::mod(platform::Modifier::Super), KeyAction::Release); !r)
        return std::move(r).take_error();
    return true;
}

}  // namespace tw::dictate
