#include "x11/keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/text.hpp"

namespace tw::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long after its last events a spare keycode may be bound to another keysym: clients have read those
// events by then (a guess no client can confirm; generous for a loaded machine).
constexpr auto kRebindPause = std::chrono::milliseconds(300);

// The keysym of a virtual key; 0 for one without.
KeySym keysym_of_virtual_key(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1 to F24
    switch (vk) {
        case 0x08: return XK_BackSpace;
        case 0x09: return XK_Tab;
        case 0x0D: return XK_Return;
        case 0x10: return XK_Shift_L;
        case 0x11: return XK_Control_L;
        case 0x12: return XK_Alt_L;
        case 0x13: return XK_Pause;
        case 0x14: return XK_Caps_Lock;
        case 0x1B: return XK_Escape;
        case 0x20: return XK_space;
        case 0x21: return XK_Prior;
        case 0x22: return XK_Next;
        case 0x23: return XK_End;
        case 0x24: return XK_Home;
        case 0x25: return XK_Left;
        case 0x26: return XK_Up;
        case 0x27: return XK_Right;
        case 0x28: return XK_Down;
        case 0x2C: return XK_Print;
        case 0x2D: return XK_Insert;
        case 0x2E: return XK_Delete;
        case 0x5B: return XK_Super_L;
        case 0x5C: return XK_Super_R;
        case 0x5D: return XK_Menu;
        case 0x90: return XK_Num_Lock;
        case 0xA0: return XK_Shift_L;
        case 0xA1: return XK_Shift_R;
        case 0xA2: return XK_Control_L;
        case 0xA3: return XK_Control_R;
        case 0xA4: return XK_Alt_L;
        case 0xA5: return XK_Alt_R;
        default: return 0;
    }
}

// The keysym of a character: Latin-1 characters are their own keysyms, every other one has its Unicode
// keysym.
KeySym keysym_of_character(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

std::string code_point_name(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// The core keyboard mapping as the server has it now.
struct Keymap {
    int min = 0, max = 0, per = 0;
    std::vector<KeySym> syms;
    KeySym at(int code, int level) const {
        return level < per ? syms[static_cast<size_t>((code - min) * per + level)] : NoSymbol;
    }
    void set(int code, KeySym sym) {
        for (int level = 0; level < per; ++level)
            syms[static_cast<size_t>((code - min) * per + level)] = level < 2 ? sym : NoSymbol;
    }
    bool empty_at(int code) const {
        for (int level = 0; level < per; ++level)
            if (at(code, level) != NoSymbol) return false;
        return true;
    }
};

Keymap fetch_keymap(Display* d) {
    Keymap map;
    XDisplayKeycodes(d, &map.min, &map.max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(map.min), map.max - map.min + 1, &map.per);
    if (syms) {
        map.syms.assign(syms, syms + static_cast<size_t>((map.max - map.min + 1) * map.per));
        XFree(syms);
    } else {
        map.per = 0;
    }
    return map;
}

// One key as the keyboard presses it: a keycode, with Shift or not.
struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

}  // namespace

struct KeyboardState {
    explicit KeyboardState(std::unique_ptr<Connection> c) : connection(std::move(c)) {
        std::lock_guard lk(connection->mutex());
        watching = connection->watch_keymap();
        const Keymap& map = current_keymap();
        for (int code = map.min; code <= map.max && map.per > 0; ++code)
            if (map.empty_at(code)) spares.push_back(static_cast<KeyCode>(code));
    }

    // The keymap as the server has it, with the connection's mutex held: fetched once and again only after
    // the server announced a change (this connection reads no other event); the news that arrived is read
    // without a round trip. Without the news (no keyboard extension) it is fetched every time.
    Keymap& current_keymap() {
        Display* d = connection->display();
        while (!connection->lost() && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (connection->keymap_changed(event)) keymap.reset();
        }
        if (!keymap || !watching) keymap = fetch_keymap(d);
        return *keymap;
    }

    ~KeyboardState() {
        std::lock_guard lk(connection->mutex());
        if (bound.empty()) return;
        // The last events that used a binding may still be unread: undo it only once they are long past.
        Clock::time_point latest{};
        for (const auto& [code, when] : last_sent) latest = std::max(latest, when);
        std::this_thread::sleep_until(latest + kRebindPause);
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const auto& [code, sym] : bound) XChangeKeyboardMapping(connection->display(), code, 2, none, 1);
        XSync(connection->display(), False);
    }

    std::unique_ptr<Connection> connection;
    std::optional<bool> xtest;        // whether the server has XTEST, once asked
    bool watching = false;            // the server sends news of keymap changes
    std::optional<Keymap> keymap;     // see current_keymap()
    std::vector<KeyCode> spares;      // keycodes the keymap left empty when the keyboard opened
    std::map<KeyCode, KeySym> bound;  // spare keycodes bound by us, and to what
    std::map<KeyCode, Clock::time_point> last_sent;  // when the last events with a bound spare went out
    std::map<KeyCode, int> held;                     // spare keycodes that a synthesiser holds down
};

namespace {

// The key events of one call, sent as one batch (or, when it needs more spare keycodes at once than there
// are, as several with a pause between them). Used with the connection's mutex held.
class Batch {
public:
    explicit Batch(KeyboardState& state)
        : s_(state), d_(state.connection->display()), map_(state.current_keymap()) {
        for (int code = map_.min; code <= map_.max && shift_ == 0; ++code)
            if (map_.at(code, 0) == XK_Shift_L) shift_ = static_cast<KeyCode>(code);
        XkbStateRec xkb{};
        caps_locked_ = XkbGetState(d_, XkbUseCoreKbd, &xkb) == Success && (xkb.locked_mods & LockMask);
    }

    ~Batch() {
        // Bindings written into the kept keymap but never sent: the server's keymap is read again.
        if (!bindings_.empty()) s_.keymap.reset();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // The stroke that types the keysym; binds a spare keycode when no key has it. An error when there is no
    // spare keycode at all.
    Result<Stroke> stroke(KeySym sym, char32_t for_character) {
        for (int level = 0; level < 2; ++level)
            for (int code = map_.min; code <= map_.max; ++code)
                if (map_.at(code, level) == sym) {
                    if (s_.bound.count(static_cast<KeyCode>(code)))
                        part_spares_.insert(static_cast<KeyCode>(code));
                    return Stroke{static_cast<KeyCode>(code), level == 1 && shift_ != 0};
                }
        const bool any_free = std::any_of(s_.spares.begin(), s_.spares.end(),
                                          [&](KeyCode code) { return !s_.held.count(code); });
        if (!any_free)
            return err("the keymap has no key for " + code_point_name(for_character) +
                       " and no spare keycode to bind it to");
        while (true) {
            if (auto code = free_spare()) {
                bindings_.emplace_back(*code, sym);
                map_.set(*code, sym);
                s_.bound[*code] = sym;
                part_spares_.insert(*code);
                return Stroke{*code, false};
            }
            // Every spare keycode is in use by this part or was used too recently: send what there is and
            // wait until the oldest binding may change.
            send_part();
            XSync(d_, False);
            std::this_thread::sleep_until(oldest_free_time());
        }
    }

    void press(const Stroke& k) {
        if (k.shift) events_.emplace_back(shift_, true);
        events_.emplace_back(k.code, true);
    }
    void release(const Stroke& k) {
        events_.emplace_back(k.code, false);
        if (k.shift) events_.emplace_back(shift_, false);
    }

    void drop_events() { events_.clear(); }

    // Sends what is collected, and flushes it to the server.
    void send_part() {
        Display* d = d_;
        for (const auto& [code, sym] : bindings_) {
            KeySym pair[2] = {sym, sym};  // on both levels: neither Shift nor Caps Lock changes it
            XChangeKeyboardMapping(d, code, 2, pair, 1);
        }
        if (!events_.empty()) {
            if (caps_locked_) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            for (const auto& [code, down] : events_)
                XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
            if (caps_locked_) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
        }
        XFlush(d);
        const auto now = Clock::now();
        for (KeyCode code : part_spares_) s_.last_sent[code] = now;
        bindings_.clear();
        events_.clear();
        part_spares_.clear();
    }

private:
    bool usable(KeyCode code, Clock::time_point now) const {
        if (part_spares_.count(code) || s_.held.count(code)) return false;
        auto it = s_.last_sent.find(code);
        return it == s_.last_sent.end() || it->second + kRebindPause <= now;
    }

    // A spare keycode that may be bound now: one never bound, else the one whose events are the oldest.
    std::optional<KeyCode> free_spare() const {
        const auto now = Clock::now();
        std::optional<KeyCode> best;
        for (KeyCode code : s_.spares) {
            if (!usable(code, now)) continue;
            if (!s_.bound.count(code)) return code;
            if (!best || s_.last_sent.at(code) < s_.last_sent.at(*best)) best = code;
        }
        return best;
    }

    Clock::time_point oldest_free_time() const {
        Clock::time_point oldest = Clock::now() + kRebindPause;
        for (KeyCode code : s_.spares) {
            if (s_.held.count(code)) continue;
            auto it = s_.last_sent.find(code);
            if (it != s_.last_sent.end()) oldest = std::min(oldest, it->second + kRebindPause);
        }
        return oldest;
    }

    KeyboardState& s_;
    Display* d_;
    Keymap& map_;  // the kept keymap, with this batch's bindings written into it as they are made
    KeyCode shift_ = 0;
    bool caps_locked_ = false;
    std::vector<std::pair<KeyCode, KeySym>> bindings_;  // to make before this part's events
    std::vector<std::pair<KeyCode, bool>> events_;      // keycode, down
    std::set<KeyCode> part_spares_;                     // bound spare keycodes this part's events use
};

Result<KeySym> keysym_of(const Key& key) {
    if (key.kind == Key::Kind::Virtual) {
        KeySym sym = keysym_of_virtual_key(key.virtual_key);
        if (sym == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%02X", key.virtual_key);
            return err(std::string("the virtual key ") + buf + " has no key on this desktop");
        }
        return sym;
    }
    if (key.character > 0x10ffff || (key.character >= 0xd800 && key.character <= 0xdfff))
        return err("the character is not a Unicode scalar value");
    return keysym_of_character(key.character);
}

bool same_key(const Key& a, const Key& b) {
    return a.kind == b.kind && a.virtual_key == b.virtual_key && a.character == b.character;
}

class X11KeySynth : public KeySynth {
public:
    explicit X11KeySynth(std::shared_ptr<KeyboardState> state) : state_(std::move(state)) {}

    ~X11KeySynth() override {
        if (held_.empty()) return;
        std::lock_guard lk(state_->connection->mutex());
        Batch batch(*state_);
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) release_held_locked(batch, it->second);
        batch.send_part();
    }

    Result<void> key(Key key, KeyAction action) override {
        auto sym = keysym_of(key);
        if (!sym) return std::move(sym).take_error();
        std::lock_guard lk(state_->connection->mutex());
        Batch batch(*state_);
        auto stroke = batch.stroke(*sym, key.character);
        if (!stroke) return std::move(stroke).take_error();
        switch (action) {
            case KeyAction::Press:
                batch.press(*stroke);
                held_.emplace_back(key, *stroke);
                if (state_->bound.count(stroke->code)) ++state_->held[stroke->code];
                break;
            case KeyAction::Release: {
                auto it = std::find_if(held_.rbegin(), held_.rend(),
                                       [&](const auto& h) { return same_key(h.first, key); });
                if (it != held_.rend()) {
                    release_held_locked(batch, it->second);
                    held_.erase(std::next(it).base());
                } else {
                    batch.release(Stroke{stroke->code, false});
                }
                break;
            }
            case KeyAction::Click:
                batch.press(*stroke);
                batch.release(*stroke);
                break;
        }
        batch.send_part();
        return check_locked();
    }

    Result<void> text(std::string_view utf8) override {
        if (utf8.find('\0') != std::string_view::npos) return err("the text contained a null byte");
        std::lock_guard lk(state_->connection->mutex());
        Batch batch(*state_);
        for (char32_t c : utf8_to_utf32(utf8)) {
            const KeySym sym = c == U'\t' ? XK_Tab : c == U'\n' ? XK_Return : keysym_of_character(c);
            auto stroke = batch.stroke(sym, c);
            if (!stroke) {
                // Nothing of this part is typed (a part sent before is).
                batch.drop_events();
                batch.send_part();
                return std::move(stroke).take_error();
            }
            batch.press(*stroke);
            batch.release(*stroke);
        }
        batch.send_part();
        return check_locked();
    }

private:
    void release_held_locked(Batch& batch, const Stroke& stroke) {
        batch.release(stroke);
        auto it = state_->held.find(stroke.code);
        if (it != state_->held.end() && --it->second == 0) state_->held.erase(it);
    }

    Result<void> check_locked() {
        if (state_->connection->lost()) return err("the connection to the X server is lost");
        return {};
    }

    std::shared_ptr<KeyboardState> state_;
    std::vector<std::pair<Key, Stroke>> held_;  // pressed and not released, in press order
};

}  // namespace

X11Keyboard::X11Keyboard(std::unique_ptr<Connection> connection)
    : state_(std::make_shared<KeyboardState>(std::move(connection))) {}

X11Keyboard::~X11Keyboard() = default;

Result<std::unique_ptr<KeySynth>> X11Keyboard::create() {
    {
        std::lock_guard lk(state_->connection->mutex());
        // Asked once: a server does not gain or lose an extension while a client is connected.
        if (!state_->xtest) {
            int event_base = 0, error_base = 0, major = 0, minor = 0;
            state_->xtest = XTestQueryExtension(state_->connection->display(), &event_base, &error_base, &major,
                                                &minor) != False;
        }
        if (!*state_->xtest) return err("the X server has no XTEST extension for synthetic input");
    }
    return std::unique_ptr<KeySynth>(std::make_unique<X11KeySynth>(state_));
}

}  // namespace tw::platform::x11
