// The simulated keyboard input: synthesisers send key events into one system input queue, which delivers them
// to the focused simulated window. Ctrl+V pastes the simulated clipboard's text there, Win+H toggles the
// system's voice typing, and every other key that makes a character types it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.hpp"
#include "sim/desktop.hpp"
#include "sim/windows.hpp"

namespace tw::platform::sim {

// The system's virtual-key codes of the keys the simulation tells apart.
inline constexpr uint16_t kVkTab = 0x09;
inline constexpr uint16_t kVkReturn = 0x0D;
inline constexpr uint16_t kVkShift = 0x10;
inline constexpr uint16_t kVkControl = 0x11;
inline constexpr uint16_t kVkMenu = 0x12;  // Alt
inline constexpr uint16_t kVkInsert = 0x2D;
inline constexpr uint16_t kVkLeftWin = 0x5B;
inline constexpr uint16_t kVkRightWin = 0x5C;

// The virtual key of a modifier or a named key (Control: 0x11, Super: the left Windows key 0x5B, Insert:
// 0x2D, ...); none for a character, whose key the layout gives (`layout_key`).
std::optional<uint16_t> virtual_key(const Key& key);

// One event of the system's input queue: a virtual key, or (virtual_key 0) one UTF-16 unit sent as a Unicode
// character event.
struct KeyEvent {
    uint16_t virtual_key = 0;
    char16_t unit = 0;
    bool down = true;
    bool operator==(const KeyEvent&) const = default;
};

// The keyboard layout of every simulated window: the virtual key of a character, when the layout has one
// without a modifier (a-z, 0-9, space); otherwise the character goes as Unicode events.
std::optional<uint16_t> layout_key(char32_t character);

struct KeyboardState;

class SimKeyboard : public Keyboard {
public:
    SimKeyboard(std::shared_ptr<SimWindows> windows, std::shared_ptr<SimClipboard> clipboard);
    Result<std::unique_ptr<KeySynth>> create() override;

    // Every event the system took, oldest first (releases made by a discarded synthesiser included).
    std::vector<KeyEvent> events();
    // Keys pressed and not released, by any synthesiser, in the order they went down.
    std::vector<KeyEvent> held();
    // How often Win+H reached the system (each one opens or closes its voice typing).
    size_t voice_typing_toggles();
    // How often Ctrl+V reached the system.
    size_t pastes();

    // The n-th key event from now on (1: the next one) fails with the text and is not delivered.
    void fail_event(size_t n, std::string text);
    // Every event of the key fails with the text; a character names the key the layout gives it.
    void fail_key(Key key, std::string text);
    void clear_failures();

private:
    std::shared_ptr<KeyboardState> state_;
};

// One synthesiser created by SimKeyboard. Its key events go into the input queue one at a time, a text's as
// one batch that no other input interleaves.
class SimKeySynth : public KeySynth {
public:
    explicit SimKeySynth(std::shared_ptr<KeyboardState> state) : state_(std::move(state)) {}
    ~SimKeySynth() override;
    Result<void> key(Key key, KeyAction action) override;
    // Tab is typed as the Tab key and line feed as the Enter key; every other character as Unicode events,
    // one press and one release per UTF-16 unit. A text with U+0000 is refused before anything is sent.
    Result<void> text(std::string_view utf8) override;

private:
    std::shared_ptr<KeyboardState> state_;
    std::vector<KeyEvent> pressed_;  // keys this synthesiser holds, in press order
};

}  // namespace tw::platform::sim
