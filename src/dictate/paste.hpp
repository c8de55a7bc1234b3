// The window that had the focus, and text delivered into it through the clipboard and Ctrl+V.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread_group.hpp"
#include "dictate/session.hpp"
#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"

namespace tw::dictate {

// A snapshot of the foreground window; "No foreground window" when there is none.
Result<ForegroundSnapshot> capture_foreground(platform::DesktopWindows& windows);
// Brings the snapshot's window back to the front.
Result<void> restore_foreground(platform::DesktopWindows& windows, const ForegroundSnapshot& snapshot);

struct PasteResult {
    bool pasted = false;
    bool secure_input = false;
    bool clipboard_saved = false;
    uint64_t latency_ms = 0;
    std::optional<std::string> error;

    static constexpr const char* json_name = "PasteResult";
    static constexpr auto json_fields() {
        using P = PasteResult;
        return std::tuple{json::field("pasted", &P::pasted), json::field("secure_input", &P::secure_input),
                          json::field("clipboard_saved", &P::clipboard_saved),
                          json::field("latency_ms", &P::latency_ms), json::field("error", &P::error)};
    }
    bool operator==(const PasteResult&) const = default;
};

inline constexpr uint64_t kDefaultRestoreClipboardMs = 500;
// Where the clipboard is lent (below): how long a paste waits for the window's program to ask for the text
// after the paste keys, and how long what the clipboard held stays aside at least once it has.
inline constexpr std::chrono::milliseconds kTakePatience{5000};
inline constexpr std::chrono::milliseconds kGiveBackGrace{200};

// The pastes' returns of the clipboard, the delayed jobs that put back what it held: owned by the
// application, which stops them at its end, and a stop puts every clipboard back at once (what the user had
// copied is never lost to a quit).
struct ClipboardReturns {
    ThreadGroup jobs{"clipboard returns"};
};

struct PasteServices {
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::DesktopWindows> windows;
    std::shared_ptr<platform::Keyboard> keyboard;
    std::chrono::milliseconds take_patience = kTakePatience;
    // Where the return of the clipboard waits for its time; none: it is put back before the paste returns.
    std::shared_ptr<ClipboardReturns> returns = nullptr;
};

// The keys that paste in a program's window, by the window's class (WM_CLASS's class on X11, any letter
// case). Measured: Ctrl+V pastes the clipboard in GTK, Qt and Chromium fields and sends ^V in terminals;
// Ctrl+Shift+V pastes the clipboard in GNOME Terminal, Konsole, Xfce Terminal and Chromium but nothing in
// xterm, GTK or Qt fields; Shift+Insert pastes the primary selection in xterm and Xfce Terminal (VTE) and the
// clipboard in Konsole, GTK, Qt and Chromium fields.
enum class PasteChord { ControlV, ControlShiftV, ShiftInsert };
PasteChord paste_chord_for(std::u16string_view window_class);

// Pastes the trimmed text into the snapshot's window and puts the old clipboard back afterwards.
//
// Where the clipboard cannot be lent: the clipboard's text is saved, Ctrl+V is sent to whatever has the focus
// once the snapshot's window was asked to take it, and the saved text is written back after `restore_ms`.
//
// Where it can (a desktop whose programs read the clipboard only when they handle the paste keys): the
// clipboard is lent with the text (and the primary selection too for the terminals that paste it); no keys
// are sent unless the snapshot's window is still there and has the focus again, and the text then stays on
// the clipboard; the keys are those of `paste_chord_for`, sent once the user holds no modifier key; the paste
// counts (`pasted`) once the window's program has asked for the text, within `take_patience` of the keys, and
// the clipboard is given back `restore_ms` after the keys at the earliest and `kGiveBackGrace` after the
// program asked; when it does not ask in time the clipboard is given back at once and the error says so.
// Blocks for at least 80 ms; run it on a blocking worker.
PasteResult paste_text(PasteServices services, std::string text, ForegroundSnapshot snapshot, uint64_t restore_ms);

}  // namespace tw::dictate
