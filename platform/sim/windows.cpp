#include "sim/windows.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace tw::platform::sim {

std::u16string to_utf16(std::string_view bytes) { return utf8_to_utf16(bytes); }

WindowHandle SimWindows::foreground() {
    std::lock_guard lk(mutex_);
    return focus_;
}

std::u16string SimWindows::text(WindowHandle window, size_t max_units) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || max_units == 0) return {};
    return it->second.title.substr(0, max_units - 1);
}

uint32_t SimWindows::process_id(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? 0 : it->second.pid;
}

WindowResult<void> SimWindows::set_foreground(WindowHandle window) {
    std::lock_guard lk(mutex_);
    foreground_requests_.push_back(window);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.refuses_focus)
        return WindowError{WindowErrorKind::Refused, kFocusRefused};
    raise_locked(window);
    focus_ = window;
    return {};
}

bool SimWindows::is_visible(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.visible;
}

size_t SimWindows::text_length(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? 0 : it->second.title.size();
}

std::u16string SimWindows::class_name(WindowHandle window, size_t max_units) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || max_units == 0) return {};
    return to_utf16(it->second.class_name).substr(0, max_units - 1);
}

std::optional<std::u16string> SimWindows::process_image_name(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.pid == 0 || it->second.process.empty()) return std::nullopt;
    return to_utf16(it->second.process);
}

WindowHandle SimWindows::add(SimWindow window) {
    std::lock_guard lk(mutex_);
    WindowHandle handle = next_handle_;
    next_handle_ += 0x10;
    windows_.emplace(handle, std::move(window));
    z_order_.insert(z_order_.begin(), handle);
    return handle;
}

bool SimWindows::close(WindowHandle window) {
    std::lock_guard lk(mutex_);
    if (!windows_.erase(window)) return false;
    std::erase(z_order_, window);
    if (focus_ == window) focus_ = 0;
    return true;
}

bool SimWindows::focus(WindowHandle window) {
    std::lock_guard lk(mutex_);
    if (window != 0 && !windows_.count(window)) return false;
    if (window != 0) raise_locked(window);
    focus_ = window;
    return true;
}

std::optional<SimWindow> SimWindows::window(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<WindowHandle> SimWindows::z_order() {
    std::lock_guard lk(mutex_);
    return z_order_;
}

WindowHandle SimWindows::find(std::string_view title) {
    std::u16string wanted = to_utf16(title);
    std::lock_guard lk(mutex_);
    for (WindowHandle h : z_order_)
        if (windows_.at(h).title == wanted) return h;
    return 0;
}

bool SimWindows::set_title(WindowHandle window, std::u16string title) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    it->second.title = std::move(title);
    return true;
}

bool SimWindows::set_visible(WindowHandle window, bool visible) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    it->second.visible = visible;
    return true;
}

std::optional<std::vector<std::u16string>> SimWindows::tabs(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    return it->second.tabs;
}

bool SimWindows::set_tabs(WindowHandle window, std::vector<std::u16string> tabs) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    it->second.tabs = std::move(tabs);
    return true;
}

void SimWindows::fail_enumeration(bool fail) {
    std::lock_guard lk(mutex_);
    enumeration_fails_ = fail;
}

std::string SimWindows::contents(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? std::string() : utf16_to_utf8(it->second.text);
}

std::vector<WindowHandle> SimWindows::foreground_requests() {
    std::lock_guard lk(mutex_);
    return foreground_requests_;
}

bool SimWindows::insert_at_focus(std::u16string_view units) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(focus_);
    if (it == windows_.end()) return false;
    it->second.text += units;
    return true;
}

void SimWindows::raise_locked(WindowHandle window) {
    std::erase(z_order_, window);
    z_order_.insert(z_order_.begin(), window);
}

namespace {
thread_local uint32_t t_last_error = 0;

WindowError fail(uint32_t code) {
    t_last_error = code;
    return window_error(code);
}
}  // namespace

std::string window_error_message(uint32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case kErrorAccessDenied: return "Access is denied.";
        case kErrorInvalidParameter: return "The parameter is incorrect.";
        case kErrorInvalidWindowHandle: return "Invalid window handle.";
        default: return "";
    }
}

WindowError window_error(uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    const std::string message = window_error_message(code);
    const WindowErrorKind kind = code == kErrorInvalidWindowHandle ? WindowErrorKind::Gone
                                 : code == 0                       ? WindowErrorKind::Unexplained
                                                                   : WindowErrorKind::Refused;
    return {kind, "A Windows API call failed: " + (message.empty() ? hex : message + " (" + hex + ")")};
}

WindowResult<void> SimWindows::enumerate_top_level(const std::function<bool(WindowHandle)>& visit) {
    std::vector<WindowHandle> order;
    {
        std::lock_guard lk(mutex_);
        if (enumeration_fails_) return window_error(t_last_error);
        order = z_order_;
    }
    for (WindowHandle h : order)
        if (!visit(h)) break;
    return {};
}

WindowResult<WindowRect> SimWindows::window_rect(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail(kErrorInvalidWindowHandle);
    if (it->second.rect_fails) return fail(*it->second.rect_fails);
    const auto& w = it->second;
    // A minimised window sits far off the screen at the system's iconic size.
    if (w.minimised) return WindowRect{-32000, -32000, -32000 + 160, -32000 + 28};
    return w.rect;
}

WindowResult<WindowRect> SimWindows::client_rect(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail(kErrorInvalidWindowHandle);
    if (it->second.client_rect_fails) return fail(*it->second.client_rect_fails);
    const auto& w = it->second;
    if (w.minimised) return WindowRect{0, 0, 0, 0};
    return WindowRect{0, 0, std::max(0, w.rect.right - w.rect.left), std::max(0, w.rect.bottom - w.rect.top)};
}

uint32_t SimWindows::style(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    return it->second.style;
}

uint32_t SimWindows::ex_style(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    return it->second.ex_style;
}

WindowResult<WindowState> SimWindows::state(WindowHandle window) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail(kErrorInvalidWindowHandle);
    const SimWindow& w = it->second;
    return WindowState{w.visible, (w.style & kWsMinimize) != 0, (w.ex_style & kWsExToolWindow) != 0,
                       (w.style & kWsChild) != 0};
}

uint32_t SimWindows::current_process_id() {
    std::lock_guard lk(mutex_);
    return own_pid_;
}

void SimWindows::set_current_process_id(uint32_t pid) {
    std::lock_guard lk(mutex_);
    own_pid_ = pid;
}

uint32_t SimWindows::last_error() { return t_last_error; }

bool SimWindows::set_rect(WindowHandle window, WindowRect rect) {
    std::lock_guard lk(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    it->second.rect = rect;
    return true;
}

}  // namespace tw::platform::sim
