#include "dictate/paste.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"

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
    if (windows.set_foreground(*snapshot.hwnd)) return {};
    return err("Cannot restore focus to '" + snapshot.title.value_or("(unknown)") + "' — likely an elevated window");
}

namespace {

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Sends Ctrl+V; the step that failed, when one did. The synthesiser releases what it holds when it goes.
std::optional<std::string> send_paste_chord(platform::Keyboard& keyboard) {
    auto synth = keyboard.create();
    if (!synth) return "keyboard: " + synth.error();
    auto& k = **synth;
    if (auto r = k.key(platform::Key::vk(platform::kVkControl), platform::KeyAction::Press); !r)
        return "modifier press: " + r.error();
    if (auto r = k.key(platform::Key::ch(U'v'), platform::KeyAction::Click); !r) return "v click: " + r.error();
    if (auto r = k.key(platform::Key::vk(platform::kVkControl), platform::KeyAction::Release); !r)
        return "modifier release: " + r.error();
    return std::nullopt;
}

void restore_clipboard_later(std::shared_ptr<platform::Clipboard> clipboard, std::string saved, uint64_t delay_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (auto r = clipboard->write_text(saved); !r)
        log_line("[dictate/paste]", "failed to restore clipboard: " + r.error());
}

}  // namespace

PasteResult paste_text(PasteServices services, std::string text, ForegroundSnapshot snapshot, uint64_t restore_ms) {
    auto start = std::chrono::steady_clock::now();
    PasteResult result;
    std::string trimmed(trim_unicode(text));
    if (trimmed.empty()) {
        result.error = "No text to paste";
        return result;
    }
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
    if (saved) {
        try {
            std::thread(restore_clipboard_later, services.clipboard, std::move(*saved), restore_ms).detach();
        } catch (const std::system_error& e) {
            throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
        }
    }
    result.pasted = true;
    result.error = focus_error;
    return result;
}

}  // namespace tw::dictate
