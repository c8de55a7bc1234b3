#include "sim/keyboard.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace tw::platform::sim {

namespace {

KeyEvent down_of(KeyEvent e) {
    e.down = true;
    return e;
}

// The UTF-16 units of a character sent as Unicode events.
std::u16string units_of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xd800 + (c >> 10)), static_cast<char16_t>(0xdc00 + (c & 0x3ff))};
}

// The events that stand for one key: its virtual key, or the Unicode units of a character the layout lacks.
Result<std::vector<KeyEvent>> resolve(const Key& key) {
    if (auto vk = virtual_key(key)) return std::vector<KeyEvent>{KeyEvent{*vk, 0, true}};
    if (key.character > 0x10ffff) return err("the character is not a Unicode scalar value");
    if (auto vk = layout_key(key.character)) return std::vector<KeyEvent>{KeyEvent{*vk, 0, true}};
    std::vector<KeyEvent> out;
    for (char16_t u : units_of(key.character)) out.push_back(KeyEvent{0, u, true});
    return out;
}

}  // namespace

std::optional<uint16_t> virtual_key(const Key& key) {
    switch (key.kind) {
        case Key::Kind::Character: return std::nullopt;
        case Key::Kind::Modifier:
            switch (key.modifier) {
                case Modifier::Shift: return kVkShift;
                case Modifier::Control: return kVkControl;
                case Modifier::Alt: return kVkMenu;
                case Modifier::Super: return kVkLeftWin;
            }
            return std::nullopt;
        case Key::Kind::Named:
            switch (key.named) {
                case NamedKey::Tab: return kVkTab;
                case NamedKey::Enter: return kVkReturn;
                case NamedKey::Backspace: return 0x08;
                case NamedKey::Escape: return 0x1B;
                case NamedKey::Insert: return kVkInsert;
                case NamedKey::Delete: return 0x2E;
                case NamedKey::Home: return 0x24;
                case NamedKey::End: return 0x23;
                case NamedKey::PageUp: return 0x21;
                case NamedKey::PageDown: return 0x22;
                case NamedKey::Left: return 0x25;
                case NamedKey::Up: return 0x26;
                case NamedKey::Right: return 0x27;
                case NamedKey::Down: return 0x28;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint16_t> layout_key(char32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || c == ' ') return static_cast<uint16_t>(c);
    return std::nullopt;
}

struct KeyboardState {
    KeyboardState(std::shared_ptr<SimWindows> w, std::shared_ptr<SimClipboard> c)
        : windows(std::move(w)), clipboard(std::move(c)) {}

    std::shared_ptr<SimWindows> windows;
    std::shared_ptr<SimClipboard> clipboard;

    std::mutex mutex;  // the input queue: one event, or one batch, at a time
    std::vector<KeyEvent> events;
    std::vector<std::pair<KeyEvent, int>> held;  // key (as its press) and how many presses are outstanding
    size_t toggles = 0;
    size_t pastes = 0;
    size_t sent = 0;                               // events offered by synthesisers so far
    std::map<size_t, std::string> failing_events;  // by the number `sent` reaches with them
    std::vector<std::pair<KeyEvent, std::string>> failing_keys;

    // Offers one event to the system. Releases made while discarding a synthesiser are not `checked`: they
    // always go through.
    Result<void> send_locked(KeyEvent e, bool checked) {
        if (checked) {
            ++sent;
            if (auto it = failing_events.find(sent); it != failing_events.end()) {
                std::string text = std::move(it->second);
                failing_events.erase(it);
                return err(std::move(text));
            }
            for (const auto& [key, text] : failing_keys)
                if (key == down_of(e)) return err(text);
        }
        deliver_locked(e);
        return {};
    }

    bool is_held_locked(uint16_t vk) const {
        return std::any_of(held.begin(), held.end(),
                           [&](const auto& h) { return h.first.virtual_key == vk; });
    }
    bool any_held_locked(std::initializer_list<uint16_t> vks) const {
        return std::any_of(vks.begin(), vks.end(), [&](uint16_t vk) { return is_held_locked(vk); });
    }

    void deliver_locked(KeyEvent e) {
        events.push_back(e);
        KeyEvent id = down_of(e);
        auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == id; });
        if (!e.down) {
            if (it != held.end() && --it->second == 0) held.erase(it);
            return;
        }
        act_on_press_locked(e);
        if (it != held.end())
            ++it->second;
        else
            held.emplace_back(id, 1);
    }

    // What the focused window and the shell do with a key going down.
    void act_on_press_locked(KeyEvent e) {
        if (e.virtual_key == 0) {
            windows->insert_at_focus(std::u16string_view(&e.unit, 1));
            return;
        }
        bool control = any_held_locked({kVkControl, 0xA2, 0xA3});
        bool win = any_held_locked({kVkLeftWin, kVkRightWin});
        bool alt = any_held_locked({kVkMenu, 0xA4, 0xA5});
        bool shift = any_held_locked({kVkShift, 0xA0, 0xA1});
        uint16_t vk = e.virtual_key;
        if (vk == 'V' && control && !win && !alt) {
            ++pastes;
            auto text = clipboard->read_text();
            if (text && *text) windows->insert_at_focus(to_utf16(**text));
            return;
        }
        if (vk == 'H' && win) {
            ++toggles;
            return;
        }
        if (control || win || alt) return;
        char16_t c = 0;
        if (vk >= 'A' && vk <= 'Z')
            c = static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
        else if ((vk >= '0' && vk <= '9') || vk == ' ')
            c = static_cast<char16_t>(vk);
        else if (vk == kVkTab)
            c = u'\t';
        else if (vk == kVkReturn)
            c = u'\n';
        if (c != 0) windows->insert_at_focus(std::u16string_view(&c, 1));
    }
};

SimKeyboard::SimKeyboard(std::shared_ptr<SimWindows> windows, std::shared_ptr<SimClipboard> clipboard)
    : state_(std::make_shared<KeyboardState>(std::move(windows), std::move(clipboard))) {}

Result<std::unique_ptr<KeySynth>> SimKeyboard::create() {
    return std::unique_ptr<KeySynth>(std::make_unique<SimKeySynth>(state_));
}

std::vector<KeyEvent> SimKeyboard::events() {
    std::lock_guard lk(state_->mutex);
    return state_->events;
}

std::vector<KeyEvent> SimKeyboard::held() {
    std::lock_guard lk(state_->mutex);
    std::vector<KeyEvent> out;
    for (const auto& h : state_->held) out.push_back(h.first);
    return out;
}

size_t SimKeyboard::voice_typing_toggles() {
    std::lock_guard lk(state_->mutex);
    return state_->toggles;
}

size_t SimKeyboard::pastes() {
    std::lock_guard lk(state_->mutex);
    return state_->pastes;
}

void SimKeyboard::fail_event(size_t n, std::string text) {
    std::lock_guard lk(state_->mutex);
    state_->failing_events[state_->sent + n] = std::move(text);
}

void SimKeyboard::fail_key(Key key, std::string text) {
    auto events = resolve(key);
    if (!events) return;
    std::lock_guard lk(state_->mutex);
    for (const auto& e : *events) state_->failing_keys.emplace_back(e, text);
}

void SimKeyboard::clear_failures() {
    std::lock_guard lk(state_->mutex);
    state_->failing_events.clear();
    state_->failing_keys.clear();
}

SimKeySynth::~SimKeySynth() {
    std::lock_guard lk(state_->mutex);
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) {
        KeyEvent up = *it;
        up.down = false;
        (void)state_->send_locked(up, false);
    }
}

Result<void> SimKeySynth::key(Key key, KeyAction action) {
    auto events = resolve(key);
    if (!events) return std::move(events).take_error();
    std::lock_guard lk(state_->mutex);
    auto press = [&](KeyEvent e) -> Result<void> {
        auto r = state_->send_locked(e, true);
        if (r) pressed_.push_back(e);
        return r;
    };
    auto release = [&](KeyEvent e) -> Result<void> {
        KeyEvent up = e;
        up.down = false;
        auto r = state_->send_locked(up, true);
        if (r)
            if (auto it = std::find(pressed_.begin(), pressed_.end(), e); it != pressed_.end())
                pressed_.erase(it);
        return r;
    };
    for (const KeyEvent& e : *events) {
        if (action != KeyAction::Release)
            if (auto r = press(e); !r) return r;
        if (action != KeyAction::Press)
            if (auto r = release(e); !r) return r;
    }
    return {};
}

Result<void> SimKeySynth::text(std::string_view utf8) {
    std::u16string units = to_utf16(utf8);
    if (units.find(u'\0') != std::u16string::npos) return err("the text contained a null byte");
    std::vector<KeyEvent> batch;
    batch.reserve(units.size());
    for (char16_t u : units) {
        if (u == u'\t')
            batch.push_back(KeyEvent{kVkTab, 0, true});
        else if (u == u'\n')
            batch.push_back(KeyEvent{kVkReturn, 0, true});
        else
            batch.push_back(KeyEvent{0, u, true});
    }
    std::lock_guard lk(state_->mutex);
    for (KeyEvent e : batch) {
        if (auto r = state_->send_locked(e, true); !r) return r;
        pressed_.push_back(e);
        KeyEvent up = e;
        up.down = false;
        if (auto r = state_->send_locked(up, true); !r) return r;
        pressed_.pop_back();
    }
    return {};
}

}  // namespace tw::platform::sim
