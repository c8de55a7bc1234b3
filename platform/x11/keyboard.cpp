#include "x11/keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace tw::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long after its last events a spare keycode's level may be bound to another keysym: clients have read
// those events by then (a guess no client can confirm; generous for a loaded machine).
constexpr auto kRebindPause = std::chrono::milliseconds(300);
// The most levels a spare keycode carries: plain, Shift, AltGr (level three) and Shift+AltGr.
constexpr int kMaxSlots = 4;
// How often a wait for the modifiers' release looks again.
constexpr auto kModifierPoll = std::chrono::milliseconds(5);

// The keysym of a modifier (its left-hand key) or of a named key.
KeySym keysym_of_modifier(Modifier m) {
    switch (m) {
        case Modifier::Shift: return XK_Shift_L;
        case Modifier::Control: return XK_Control_L;
        case Modifier::Alt: return XK_Alt_L;
        case Modifier::Super: return XK_Super_L;
    }
    return NoSymbol;
}

KeySym keysym_of_named(NamedKey k) {
    switch (k) {
        case NamedKey::Tab: return XK_Tab;
        case NamedKey::Enter: return XK_Return;
        case NamedKey::Backspace: return XK_BackSpace;
        case NamedKey::Escape: return XK_Escape;
        case NamedKey::Insert: return XK_Insert;
        case NamedKey::Delete: return XK_Delete;
        case NamedKey::Home: return XK_Home;
        case NamedKey::End: return XK_End;
        case NamedKey::PageUp: return XK_Prior;
        case NamedKey::PageDown: return XK_Next;
        case NamedKey::Left: return XK_Left;
        case NamedKey::Up: return XK_Up;
        case NamedKey::Right: return XK_Right;
        case NamedKey::Down: return XK_Down;
    }
    return NoSymbol;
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

// The keyboard as the server's keyboard extension describes it: per keycode its groups, their key types
// and symbols, the modifier map and which parts of a key were set explicitly.
class XkbMap {
public:
    static std::optional<XkbMap> fetch(Display* d) {
        XkbDescPtr desc = XkbGetMap(
            d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbExplicitComponentsMask, XkbUseCoreKbd);
        if (!desc || !desc->map || !desc->server) {
            if (desc) XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
            return std::nullopt;
        }
        return XkbMap(desc);
    }
    XkbMap(XkbMap&& other) noexcept : desc_(std::exchange(other.desc_, nullptr)) {}
    XkbMap& operator=(XkbMap&& other) noexcept {
        std::swap(desc_, other.desc_);
        return *this;
    }
    XkbMap(const XkbMap&) = delete;
    XkbMap& operator=(const XkbMap&) = delete;
    ~XkbMap() {
        if (desc_) XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
    }

    XkbDescPtr desc() const { return desc_; }
    int min() const { return desc_->min_key_code; }
    int max() const { return desc_->max_key_code; }
    bool empty_at(int code) const { return XkbKeyNumGroups(desc_, code) == 0; }

    // The group a key uses while the keyboard's group is `group`: a key with fewer groups wraps, clamps or
    // redirects the group as it says; -1 for a key without any.
    int group_of(int code, int group) const {
        const int groups = XkbKeyNumGroups(desc_, code);
        if (groups == 0) return -1;
        if (group < groups) return group;
        const unsigned info = XkbKeyGroupInfo(desc_, code);
        switch (XkbOutOfRangeGroupAction(info)) {
            case XkbRedirectIntoRange: {
                const int to = XkbOutOfRangeGroupNumber(info);
                return to < groups ? to : 0;
            }
            case XkbClampIntoRange: return groups - 1;
            default: return group % groups;
        }
    }
    // The level of a type that the modifiers select (the first active entry whose modifiers match exactly
    // within the type's own; level one when none does).
    static int level_of(const XkbKeyTypeRec& type, unsigned mods) {
        for (int i = 0; i < type.map_count; ++i) {
            const XkbKTMapEntryRec& entry = type.map[i];
            if (entry.active && (mods & type.mods.mask) == entry.mods.mask) return entry.level;
        }
        return 0;
    }
    // What the key types with the modifiers in the group (a key's own group, from group_of).
    KeySym sym(int code, int key_group, unsigned mods) const {
        const int level = level_of(*XkbKeyKeyType(desc_, code, key_group), mods);
        if (level >= XkbKeyGroupWidth(desc_, code, key_group)) return NoSymbol;
        return XkbKeySymEntry(desc_, code, level, key_group);
    }

private:
    explicit XkbMap(XkbDescPtr desc) : desc_(desc) {}
    XkbDescPtr desc_;
};

// One key as the keyboard presses it: a keycode, with the modifiers (Shift, level three) held around it, and
// the level of a spare keycode it uses (-1 for a key of the keymap).
struct Stroke {
    KeyCode code = 0;
    unsigned mods = 0;
    int slot = -1;
};

// One level of a spare keycode: the keysym bound there, when its events last went out, and how many
// synthesisers hold it down.
struct Slot {
    KeySym sym = NoSymbol;
    Clock::time_point last_sent{};
    int held = 0;
};

// Spare keycodes are bound by level: a level may take another keysym once its last events are past, while the
// key's other levels keep theirs.
struct SlotRef {
    KeyCode code = 0;
    int slot = 0;
    bool operator<(const SlotRef& o) const { return std::pair(code, slot) < std::pair(o.code, o.slot); }
};

}  // namespace

struct KeyboardState {
    explicit KeyboardState(std::unique_ptr<Connection> c) : connection(std::move(c)) {
        std::lock_guard lk(connection->mutex());
        watching = connection->watch_keymap();
        if (XkbMap* map = current_map())
            for (int code = map->min(); code <= map->max(); ++code)
                if (map->empty_at(code)) spares.push_back(static_cast<KeyCode>(code));
    }

    // The keyboard description as the server has it, with the connection's mutex held: fetched once and again
    // only after the server announced a change (this connection reads no other event); the news that arrived
    // is read without a round trip. Null when the server has no keyboard extension.
    XkbMap* current_map() {
        Display* d = connection->display();
        while (!connection->lost() && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (connection->keymap_changed(event)) map.reset();
        }
        if (!map || !watching) map = XkbMap::fetch(d);
        return map ? &*map : nullptr;
    }

    ~KeyboardState() {
        std::lock_guard lk(connection->mutex());
        if (bound.empty()) return;
        // The last events that used a binding may still be unread: undo it only once they are long past.
        Clock::time_point latest{};
        for (const auto& [code, slots] : bound)
            for (const Slot& slot : slots) latest = std::max(latest, slot.last_sent);
        std::this_thread::sleep_until(latest + kRebindPause);
        XkbMap* map = current_map();
        if (!map) return;
        XkbDescPtr desc = map->desc();
        int lo = 255, hi = 0;
        for (const auto& [code, slots] : bound) {
            // A spare another client has bound since is left as it is.
            if (!owned(*map, code)) continue;
            int none[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
            XkbChangeTypesOfKey(desc, code, 0, XkbAllGroupsMask, none, nullptr);
            desc->server->c_explicit[code] &= static_cast<unsigned char>(~XkbExplicitKeyTypesMask);
            lo = std::min<int>(lo, code);
            hi = std::max<int>(hi, code);
        }
        if (lo <= hi) change_keys(*map, lo, hi);
        XSync(connection->display(), False);
    }

    // Whether the spare keycode holds the keysyms this keyboard bound there, or nothing (another client may
    // have bound it since, or a new keymap given it a key).
    bool owned(const XkbMap& map, KeyCode code) const {
        if (map.empty_at(code)) return true;
        auto it = bound.find(code);
        if (it == bound.end() || XkbKeyNumGroups(map.desc(), code) != 1) return false;
        const int width = XkbKeyGroupWidth(map.desc(), code, 0);
        for (int level = 0; level < kMaxSlots; ++level) {
            const KeySym there = level < width ? XkbKeySymEntry(map.desc(), code, level, 0) : NoSymbol;
            if (there != it->second[static_cast<size_t>(level)].sym) return false;
        }
        return true;
    }

    // Sends the keys lo..hi of the description (symbols, types and explicit parts) to the server.
    void change_keys(XkbMap& map, int lo, int hi) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask | XkbExplicitComponentsMask;
        changes.first_key_sym = static_cast<KeyCode>(lo);
        changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
        changes.first_key_explicit = static_cast<KeyCode>(lo);
        changes.num_key_explicit = static_cast<unsigned char>(hi - lo + 1);
        XkbChangeMap(connection->display(), map.desc(), &changes);
    }

    std::unique_ptr<Connection> connection;
    std::optional<bool> xtest;    // whether the server has XTEST, once asked
    bool watching = false;        // the server sends news of keymap changes
    std::optional<XkbMap> map;    // see current_map()
    std::vector<KeyCode> spares;  // keycodes the keymap left empty when the keyboard opened
    std::map<KeyCode, std::array<Slot, kMaxSlots>> bound;  // spare keycodes bound by us, level by level
};

namespace {

// The key events of one call, sent as one batch (or, when it needs more spare levels at once than there are,
// as several with a pause between them), for the keyboard's group and locked modifiers at the call. Used with
// the connection's mutex held.
class Batch {
public:
    Batch(KeyboardState& state, XkbMap& map) : s_(state), d_(state.connection->display()), map_(map) {
        XkbStateRec xkb{};
        if (XkbGetState(d_, XkbUseCoreKbd, &xkb) == Success) {
            group_ = xkb.group;
            caps_locked_ = xkb.locked_mods & LockMask;
            // Caps Lock is unlocked around the events; Num Lock stays and counts for the keypad's levels.
            locked_ = xkb.locked_mods & ~LockMask;
        }
        XkbDescPtr desc = map_.desc();
        for (int code = map_.min(); code <= map_.max(); ++code) {
            const int g = map_.group_of(code, group_);
            if (g < 0 || XkbKeyGroupWidth(desc, code, g) < 1) continue;
            const KeySym sym = XkbKeySymEntry(desc, code, 0, g);
            const unsigned mods = desc->map->modmap[code];
            if (!shift_ && (sym == XK_Shift_L || sym == XK_Shift_R) && (mods & ShiftMask))
                shift_ = static_cast<KeyCode>(code);
            if (!level3_ && sym == XK_ISO_Level3_Shift && mods != 0 && !(mods & (ShiftMask | LockMask))) {
                level3_ = static_cast<KeyCode>(code);
                level3_mask_ = mods;
            }
        }
        if (shift_) combos_.push_back(ShiftMask);
        if (level3_) combos_.push_back(level3_mask_);
        if (shift_ && level3_) combos_.push_back(ShiftMask | level3_mask_);
        // Shift or level three already down (a key another call pressed, or the user's) count for every key.
        held_ = (xkb.base_mods | xkb.latched_mods) & (ShiftMask | level3_mask_);
        choose_spare_type();
    }

    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // The stroke that types the keysym in the keyboard's group: a key that has it at a level that Shift and
    // level three reach, else a level of a spare keycode bound to it. An error when no spare level can ever
    // take it.
    Result<Stroke> stroke(KeySym sym, char32_t for_character) {
        const std::vector<KeyCode>& codes = spare_codes();
        for (KeyCode code : codes) {
            auto it = s_.bound.find(code);
            if (it == s_.bound.end()) continue;
            for (int slot = 0; slot < slots_; ++slot)
                if (reachable(slot) && it->second[static_cast<size_t>(slot)].sym == sym) {
                    part_slots_.insert({code, slot});
                    return spare_stroke(code, slot);
                }
        }
        if (auto found = on_keymap(sym)) return *found;
        if (codes.empty())
            return err("the keymap has no key for " + code_point_name(for_character) +
                       " and no spare keycode to bind it to");
        if (!any_slot_frees())
            return err("the keymap has no key for " + code_point_name(for_character) +
                       " and every spare keycode's level that the modifiers held down reach is held too");
        while (true) {
            if (auto free = free_slot()) {
                Slot& slot = s_.bound[free->code][static_cast<size_t>(free->slot)];
                slot.sym = sym;
                rebound_.insert(free->code);
                part_slots_.insert(*free);
                return spare_stroke(free->code, free->slot);
            }
            // Every spare level is in use by this part or was used too recently: send what there is and wait
            // until the oldest binding may change.
            send_part();
            XSync(d_, False);
            std::this_thread::sleep_until(oldest_free_time());
        }
    }

    void press(const Stroke& k) {
        if (k.mods & ShiftMask) events_.emplace_back(shift_, true);
        if (level3_ && (k.mods & level3_mask_)) events_.emplace_back(level3_, true);
        events_.emplace_back(k.code, true);
    }
    void release(const Stroke& k) {
        events_.emplace_back(k.code, false);
        if (level3_ && (k.mods & level3_mask_)) events_.emplace_back(level3_, false);
        if (k.mods & ShiftMask) events_.emplace_back(shift_, false);
    }

    void drop_events() { events_.clear(); }

    // Sends what is collected, bindings first, and flushes it to the server.
    void send_part() {
        if (!rebound_.empty()) {
            XkbDescPtr desc = map_.desc();
            int lo = 255, hi = 0;
            for (KeyCode code : rebound_) {
                int types[1] = {spare_type_};
                XkbChangeTypesOfKey(desc, code, 1, XkbGroup1Mask, types, nullptr);
                KeySym* syms = XkbKeySymsPtr(desc, code);
                auto& slots = s_.bound[code];
                for (int slot = 0; slot < kMaxSlots; ++slot) {
                    // A key bound with more levels under an earlier keymap keeps the ones this type has.
                    if (slot >= slots_) slots[static_cast<size_t>(slot)].sym = NoSymbol;
                    else syms[slot] = slots[static_cast<size_t>(slot)].sym;
                }
                // The type stays this one when another client changes the key through the core protocol.
                desc->server->c_explicit[code] |= XkbExplicitKeyType1Mask;
                lo = std::min<int>(lo, code);
                hi = std::max<int>(hi, code);
            }
            s_.change_keys(map_, lo, hi);
            rebound_.clear();
        }
        if (!events_.empty()) {
            if (caps_locked_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
            for (const auto& [code, down] : events_) XTestFakeKeyEvent(d_, code, down ? True : False, CurrentTime);
            if (caps_locked_) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
        }
        XFlush(d_);
        const auto now = Clock::now();
        for (const SlotRef& ref : part_slots_) s_.bound[ref.code][static_cast<size_t>(ref.slot)].last_sent = now;
        events_.clear();
        part_slots_.clear();
    }

    // A spare level's synthesisers hold it down (or have let go of it).
    void hold(const Stroke& k, int delta) {
        auto it = s_.bound.find(k.code);
        if (it == s_.bound.end() || k.slot < 0) return;
        it->second[static_cast<size_t>(k.slot)].held += delta;
    }

private:
    // Whether the spare level is reached with the modifiers already down.
    bool reachable(int slot) const { return (slot_mods_[static_cast<size_t>(slot)] & held_) == held_; }
    Stroke spare_stroke(KeyCode code, int slot) const {
        return Stroke{code, slot_mods_[static_cast<size_t>(slot)] & ~held_, slot};
    }

    // The key type that spare keycodes take: four levels when Shift and level three reach them, else two, else
    // one, and which modifiers reach each level.
    void choose_spare_type() {
        XkbDescPtr desc = map_.desc();
        // Only Shift and level three choose the level: a type that Caps Lock or Num Lock shift as well would
        // type otherwise once they change.
        auto levels_match = [&](int index, const std::vector<unsigned>& mods) {
            const XkbKeyTypeRec& type = desc->map->types[index];
            if (type.num_levels != mods.size() || (type.mods.mask & ~(ShiftMask | level3_mask_)) != 0)
                return false;
            for (size_t level = 0; level < mods.size(); ++level)
                if (XkbMap::level_of(type, mods[level] | locked_) != static_cast<int>(level)) return false;
            return true;
        };
        std::vector<std::vector<unsigned>> wanted;
        if (shift_ && level3_) wanted.push_back({0, ShiftMask, level3_mask_, ShiftMask | level3_mask_});
        if (shift_) wanted.push_back({0, ShiftMask});
        for (const auto& mods : wanted)
            for (int index = 0; index < desc->map->num_types; ++index)
                if (levels_match(index, mods)) {
                    spare_type_ = index;
                    slots_ = static_cast<int>(mods.size());
                    std::copy(mods.begin(), mods.end(), slot_mods_.begin());
                    return;
                }
        spare_type_ = XkbOneLevelIndex;
        slots_ = 1;
    }

    // The key of the keymap (not a spare) that types the keysym in the group, with the fewest modifiers.
    std::optional<Stroke> on_keymap(KeySym sym) {
        if (!index_) {
            index_.emplace();
            std::set<KeyCode> spare(s_.spares.begin(), s_.spares.end());
            std::vector<unsigned> all = {0};
            all.insert(all.end(), combos_.begin(), combos_.end());
            for (unsigned mods : all) {
                if ((mods & held_) != held_) continue;
                for (int code = map_.min(); code <= map_.max(); ++code) {
                    if (spare.count(static_cast<KeyCode>(code))) continue;
                    const int g = map_.group_of(code, group_);
                    if (g < 0) continue;
                    const KeySym there = map_.sym(code, g, mods | locked_);
                    if (there != NoSymbol)
                        index_->try_emplace(there, Stroke{static_cast<KeyCode>(code), mods & ~held_});
                }
            }
        }
        auto it = index_->find(sym);
        if (it == index_->end()) return std::nullopt;
        return it->second;
    }

    // The spare keycodes this batch may bind: those still empty or holding what this keyboard bound there.
    const std::vector<KeyCode>& spare_codes() {
        if (!spare_codes_) {
            spare_codes_.emplace();
            for (KeyCode code : s_.spares)
                if (!s_.owned(map_, code)) {
                    s_.bound.erase(code);
                } else {
                    // A keymap loaded since (setxkbmap) has emptied the key: its levels hold nothing now.
                    if (map_.empty_at(code))
                        if (auto it = s_.bound.find(code); it != s_.bound.end())
                            for (Slot& slot : it->second) slot.sym = NoSymbol;
                    spare_codes_->push_back(code);
                }
        }
        return *spare_codes_;
    }
    bool usable(const SlotRef& ref, Clock::time_point now) const {
        if (part_slots_.count(ref)) return false;
        auto it = s_.bound.find(ref.code);
        if (it == s_.bound.end()) return true;
        const Slot& slot = it->second[static_cast<size_t>(ref.slot)];
        return slot.held == 0 && (slot.sym == NoSymbol || slot.last_sent + kRebindPause <= now);
    }

    // A spare level that may be bound now: an empty one, else the one whose events are the oldest.
    std::optional<SlotRef> free_slot() {
        const auto now = Clock::now();
        std::optional<SlotRef> best;
        Clock::time_point best_time{};
        for (KeyCode code : spare_codes())
            for (int slot = 0; slot < slots_; ++slot) {
                const SlotRef ref{code, slot};
                if (!reachable(slot) || !usable(ref, now)) continue;
                auto it = s_.bound.find(code);
                if (it == s_.bound.end() || it->second[static_cast<size_t>(slot)].sym == NoSymbol) return ref;
                const auto when = it->second[static_cast<size_t>(slot)].last_sent;
                if (!best || when < best_time) {
                    best = ref;
                    best_time = when;
                }
            }
        return best;
    }

    // Whether some spare level the held modifiers reach is not held down (so it frees once its pause is over).
    bool any_slot_frees() {
        for (KeyCode code : spare_codes()) {
            auto it = s_.bound.find(code);
            for (int slot = 0; slot < slots_; ++slot)
                if (reachable(slot) && (it == s_.bound.end() || it->second[static_cast<size_t>(slot)].held == 0))
                    return true;
        }
        return false;
    }

    Clock::time_point oldest_free_time() {
        Clock::time_point oldest = Clock::now() + kRebindPause;
        for (KeyCode code : spare_codes()) {
            auto it = s_.bound.find(code);
            if (it == s_.bound.end()) continue;
            for (int slot = 0; slot < slots_; ++slot) {
                const Slot& s = it->second[static_cast<size_t>(slot)];
                if (reachable(slot) && s.held == 0) oldest = std::min(oldest, s.last_sent + kRebindPause);
            }
        }
        return oldest;
    }

    KeyboardState& s_;
    Display* d_;
    XkbMap& map_;  // the kept description, with this batch's bindings written into it as they are sent
    int group_ = 0;
    unsigned locked_ = 0;
    bool caps_locked_ = false;
    KeyCode shift_ = 0, level3_ = 0;
    unsigned level3_mask_ = 0;
    unsigned held_ = 0;             // Shift and level three as down when the batch began
    std::vector<unsigned> combos_;  // the modifier sets beyond none that reach a level: Shift, level three, both
    int spare_type_ = XkbOneLevelIndex;
    int slots_ = 1;
    std::array<unsigned, kMaxSlots> slot_mods_{};
    std::optional<std::unordered_map<KeySym, Stroke>> index_;  // the keymap's keysyms in the group, once asked
    std::optional<std::vector<KeyCode>> spare_codes_;
    std::set<KeyCode> rebound_;                       // spare keycodes to write before this part's events
    std::vector<std::pair<KeyCode, bool>> events_;    // keycode, down
    std::set<SlotRef> part_slots_;                    // bound spare levels this part's events use
};

Result<KeySym> keysym_of(const Key& key) {
    if (key.kind == Key::Kind::Modifier) return keysym_of_modifier(key.modifier);
    if (key.kind == Key::Kind::Named) return keysym_of_named(key.named);
    if (key.character > 0x10ffff || (key.character >= 0xd800 && key.character <= 0xdfff))
        return err("the character is not a Unicode scalar value");
    return keysym_of_character(key.character);
}

constexpr const char* kNoKeyboardExtension = "the X server has no keyboard extension (XKB) to type with";

class X11KeySynth : public KeySynth {
public:
    explicit X11KeySynth(std::shared_ptr<KeyboardState> state) : state_(std::move(state)) {}

    ~X11KeySynth() override {
        if (held_.empty()) return;
        std::lock_guard lk(state_->connection->mutex());
        XkbMap* map = state_->current_map();
        if (!map) return;
        Batch batch(*state_, *map);
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) release_held_locked(batch, it->second);
        batch.send_part();
    }

    Result<void> key(Key key, KeyAction action) override {
        auto sym = keysym_of(key);
        if (!sym) return std::move(sym).take_error();
        std::lock_guard lk(state_->connection->mutex());
        XkbMap* map = state_->current_map();
        if (!map) return err(kNoKeyboardExtension);
        Batch batch(*state_, *map);
        switch (action) {
            case KeyAction::Press: {
                auto stroke = batch.stroke(*sym, key.character);
                if (!stroke) return std::move(stroke).take_error();
                batch.press(*stroke);
                batch.hold(*stroke, 1);
                held_.emplace_back(key, *stroke);
                break;
            }
            case KeyAction::Release: {
                auto it = std::find_if(held_.rbegin(), held_.rend(),
                                       [&](const auto& h) { return h.first == key; });
                if (it != held_.rend()) {
                    release_held_locked(batch, it->second);
                    held_.erase(std::next(it).base());
                } else {
                    auto stroke = batch.stroke(*sym, key.character);
                    if (!stroke) return std::move(stroke).take_error();
                    batch.release(Stroke{stroke->code, 0});
                }
                break;
            }
            case KeyAction::Click: {
                auto stroke = batch.stroke(*sym, key.character);
                if (!stroke) return std::move(stroke).take_error();
                batch.press(*stroke);
                batch.release(*stroke);
                break;
            }
        }
        batch.send_part();
        return check_locked();
    }

    Result<void> text(std::string_view utf8) override {
        if (utf8.find('\0') != std::string_view::npos) return err("the text contained a null byte");
        std::lock_guard lk(state_->connection->mutex());
        XkbMap* map = state_->current_map();
        if (!map) return err(kNoKeyboardExtension);
        Batch batch(*state_, *map);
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
        batch.hold(stroke, -1);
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

bool X11Keyboard::wait_modifiers_released(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (true) {
        {
            std::lock_guard lk(state_->connection->mutex());
            Display* d = state_->connection->display();
            XkbStateRec xkb{};
            if (state_->connection->lost() || XkbGetState(d, XkbUseCoreKbd, &xkb) != Success) return true;
            // The modifiers of keys held down, but Caps Lock's and Num Lock's, whose keys lock rather than
            // shift (the held key of a lock sets it while down).
            unsigned locks = LockMask;
            if (XkbMap* map = state_->current_map())
                for (int code = map->min(); code <= map->max(); ++code) {
                    const int g = map->group_of(code, xkb.group);
                    if (g >= 0 && XkbKeyGroupWidth(map->desc(), code, g) > 0 &&
                        XkbKeySymEntry(map->desc(), code, 0, g) == XK_Num_Lock)
                        locks |= map->desc()->map->modmap[code];
                }
            if ((xkb.base_mods & ~locks) == 0) return true;
        }
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(kModifierPoll);
    }
}

}  // namespace tw::platform::x11
