#include "dictate/paste.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <functional>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "dictate/typing.hpp"

namespace tw::dictate {

Result<ForegroundSnapshot> capture_foreground(platform::DesktopWindows& windows) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    uint64_t ms = now.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    platform::WindowHandle h = windows.foreground();
    if (h == 0) return err("No foreground window");
    ForegroundSnapshot s;
    std::u16string caption = windows.text(h, 256);
    if (!caption.empty()) s.title = utf16_to_utf8(caption);
    s.pid = static_cast<int32_t>(windows.process_id(h));
    s.hwnd = h;
    s.captured_at_ms = ms;
    return s;
}

Result<void> restore_foreground(platform::DesktopWindows& windows, const ForegroundSnapshot& snapshot) {
    if (!snapshot.hwnd) return err("Snapshot has no hwnd");
    const auto focused = windows.set_foreground(*snapshot.hwnd);
    if (focused) return {};
    return err("Cannot restore focus to '" + snapshot.title.value_or("(unknown)") + "' — " + focused.error().message);
}

namespace {

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Sends the chord: its modifiers pressed in order, a click of its key, the modifiers released in reverse; the
// step that failed, when one did. The synthesiser releases what it holds when it goes.
std::optional<std::string> send_paste_chord(platform::Keyboard& keyboard, PasteChord chord = PasteChord::ControlV) {
    using platform::Key;
    using platform::KeyAction;
    using platform::Modifier;
    std::vector<Modifier> modifiers = {Modifier::Control};
    Key key = Key::ch(U'v');
    std::string key_step = "v click: ";
    if (chord == PasteChord::ControlShiftV) modifiers.push_back(Modifier::Shift);
    if (chord == PasteChord::ShiftInsert) {
        modifiers = {Modifier::Shift};
        key = Key::key(platform::NamedKey::Insert);
        key_step = "Insert click: ";
    }
    auto synth = keyboard.create();
    if (!synth) return "keyboard: " + synth.error();
    auto& k = **synth;
    for (Modifier m : modifiers)
        if (auto r = k.key(Key::mod(m), KeyAction::Press); !r) return "modifier press: " + r.error();
    if (auto r = k.key(key, KeyAction::Click); !r) return key_step + r.error();
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        if (auto r = k.key(Key::mod(*m), KeyAction::Release); !r) return "modifier release: " + r.error();
    return std::nullopt;
}

// Runs the clipboard's return at `at` on the services' owner of returns (at once when it stops first), or
// before this returns when the services name none.
void return_clipboard_at(const PasteServices& services, std::chrono::steady_clock::time_point at,
                         std::function<void()> give_back) {
    if (services.returns) {
        (void)services.returns->jobs.run_at(at, std::move(give_back));
        return;
    }
    ThreadGroup now("clipboard returns");
    now.stop();
    (void)now.run_at(at, std::move(give_back));
}

// The snapshot's window, as a paste's error names it: 'caption', or a description when it had none.
std::string window_words(const ForegroundSnapshot& snapshot, bool sentence_start) {
    if (snapshot.title) return "'" + *snapshot.title + "'";
    return sentence_start ? "The window you dictated into" : "the window you dictated into";
}

// Whether the snapshot's window still exists and belongs to the process it belonged to (an id may name a
// new window of another program later).
bool still_there(platform::DesktopWindows& windows, const ForegroundSnapshot& snapshot) {
    const platform::WindowHandle window = *snapshot.hwnd;
    if (!windows.state(window)) return false;
    const auto pid = static_cast<int32_t>(windows.process_id(window));
    return snapshot.pid == 0 || pid == 0 || pid == snapshot.pid;
}

PasteResult paste_lent(const PasteServices& services, const std::string& text, const ForegroundSnapshot& snapshot,
                       uint64_t restore_ms, std::chrono::steady_clock::time_point start) {
    using std::chrono::steady_clock;
    PasteResult result;
    auto& windows = *services.windows;
    const platform::WindowHandle target = snapshot.hwnd.value_or(0);
    const PasteChord chord = target ? paste_chord_for(windows.class_name(target, 256)) : PasteChord::ControlV;
    auto lent = services.clipboard->lend(text, chord == PasteChord::ShiftInsert);
    if (!lent) {
        result.error = "Failed to write clipboard: " + lent.error();
        return result;
    }
    std::shared_ptr<platform::ClipboardLoan> loan = std::move(*lent);
    result.clipboard_saved = loan->held_text();
    // No keys for a window the user did not dictate into; the text stays on the clipboard, not lost.
    auto unpasted = [&](const std::string& why) {
        result.error = why + ", so nothing was pasted; the dictated text is on the clipboard";
        return result;
    };
    auto closed = [&] { return window_words(snapshot, true) + " has closed"; };
    if (!target) return unpasted("The dictation names no window to paste into");
    if (!still_there(windows, snapshot)) return unpasted(closed());
    services.keyboard->wait_modifiers_released(kModifierPatience);
    if (!windows.set_foreground(target)) {
        if (!still_there(windows, snapshot)) return unpasted(closed());
        return unpasted("The focus could not be given back to " + window_words(snapshot, false));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (windows.foreground() != target) {
        if (!still_there(windows, snapshot)) return unpasted(closed());
        return unpasted("The focus left " + window_words(snapshot, false) + " before the paste");
    }
    loan->watch();
    if (auto failed = send_paste_chord(*services.keyboard, chord)) {
        (void)loan->give_back();
        result.error = "Failed to synthesize paste: " + *failed;
        return result;
    }
    const auto sent = steady_clock::now();
    result.latency_ms = elapsed_ms(start);
    if (!loan->wait_taken(sent + services.take_patience)) {
        if (auto r = loan->give_back(); !r) log_line("[dictate/paste]", "failed to restore clipboard: " + r.error());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(services.take_patience).count();
        result.error = window_words(snapshot, true) + " did not ask for the text within " + std::to_string(seconds) +
                       " s of the paste keys, so it was not pasted; the clipboard is back as it was";
        log_line("[dictate/paste]", *result.error);
        return result;
    }
    const auto give_back_at =
        std::max(sent + std::chrono::milliseconds(restore_ms), steady_clock::now() + kGiveBackGrace);
    return_clipboard_at(services, give_back_at, [loan] {
        if (auto r = loan->give_back(); !r) log_line("[dictate/paste]", "failed to restore clipboard: " + r.error());
    });
    result.pasted = true;
    return result;
}

}  // namespace

PasteChord paste_chord_for(std::u16string_view window_class) {
    std::string name;
    for (char16_t c : window_class) name += c < 0x80 ? static_cast<char>(std::tolower(c)) : '?';
    // Terminals, where Ctrl+V sends ^V: the ones whose own paste is Ctrl+Shift+V (measured: GNOME Terminal,
    // Konsole, Xfce Terminal; the other VTE terminals and the newer ones share it) ...
    static const std::set<std::string> control_shift_v = {
        "gnome-terminal", "konsole",   "xfce4-terminal", "mate-terminal", "tilix",  "terminator",
        "lxterminal",     "qterminal", "guake",          "tilda",         "sakura", "kgx",
        "alacritty",      "kitty",     "foot",           "org.wezfurlong.wezterm",
    };
    // ... and those that paste only the primary selection from the keyboard (measured: xterm).
    static const std::set<std::string> shift_insert = {"xterm", "uxterm", "urxvt", "rxvt", "st-256color", "st"};
    if (control_shift_v.count(name)) return PasteChord::ControlShiftV;
    if (shift_insert.count(name)) return PasteChord::ShiftInsert;
    return PasteChord::ControlV;
}

PasteResult paste_text(PasteServices services, std::string text, ForegroundSnapshot snapshot, uint64_t restore_ms) {
    auto start = std::chrono::steady_clock::now();
    PasteResult result;
    std::string trimmed(trim_unicode(text));
    if (trimmed.empty()) {
        result.error = "No text to paste";
        return result;
    }
    if (services.clipboard->lends()) return paste_lent(services, trimmed, snapshot, restore_ms, start);
    std::optional<std::string> saved;
    if (auto old = services.clipboard->read_text(); old && *old) saved = std::move(**old);
    result.clipboard_saved = saved.has_value();
    if (auto w = services.clipboard->write_text(trimmed); !w) {
        result.error = "Failed to write clipboard: " + w.error();
        return result;
    }
    std::optional<std::string> focus_error;
    if (auto r = restore_foreground(*services.windows, snapshot); !r) focus_error = r.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (auto failed = send_paste_chord(*services.keyboard)) {
        if (saved) (void)services.clipboard->write_text(*saved);
        result.error = "Failed to synthesize paste: " + *failed;
        return result;
    }
    result.latency_ms = elapsed_ms(start);
    if (saved)
        return_clipboard_at(services, std::chrono::steady_clock::now() + std::chrono::milliseconds(restore_ms),
                            [clipboard = services.clipboard, saved = std::move(*saved)] {
                                if (auto r = clipboard->write_text(saved); !r)
                                    log_line("[dictate/paste]", "failed to restore clipboard: " + r.error());
                            });
    result.pasted = true;
    result.error = focus_error;
    return result;
}

}  // namespace tw::dictate
