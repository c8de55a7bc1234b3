// The window that had the focus, and text delivered into it through the clipboard and Ctrl+V.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

struct PasteServices {
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::DesktopWindows> windows;
    std::shared_ptr<platform::Keyboard> keyboard;
};

// Pastes the trimmed text into the snapshot's window and puts the old clipboard text back after the delay.
// Blocks for at least 80 ms; run it on a blocking worker.
PasteResult paste_text(PasteServices services, std::string text, ForegroundSnapshot snapshot, uint64_t restore_ms);

}  // namespace tw::dictate
