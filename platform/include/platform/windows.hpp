// Top-level windows of the desktop as the window system reports them: handles, captions (UTF-16), owning
// processes and the foreground window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw::platform {

// A window handle's value; 0 names no window.
using WindowHandle = int64_t;

// Screen rectangle in physical pixels; right and bottom are exclusive.
struct WindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

// Window styles the recorders look at.
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsMinimize = 0x20000000;
inline constexpr uint32_t kWsExToolWindow = 0x80;
// The system's last-error codes the window calls set.
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorInvalidParameter = 87;

// The system's message for a last-error code the window calls leave, as every backend words it; empty for a
// code it does not know.
std::string window_error_message(uint32_t code);

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // The window that has the keyboard focus; 0 when there is none.
    virtual WindowHandle foreground() = 0;
    // The caption, cut to its first `max_units - 1` UTF-16 units (the buffer keeps room for a terminating zero);
    // empty when the window has none or cannot be read.
    virtual std::u16string text(WindowHandle window, size_t max_units) = 0;
    // The id of the process that owns the window; 0 when it cannot be determined.
    virtual uint32_t process_id(WindowHandle window) = 0;
    // Brings the window to the front and gives it the focus; false when the system refuses.
    virtual bool set_foreground(WindowHandle window) = 0;

    // Calls `visit` for each top-level window in the system's enumeration order (front to back) until it
    // returns false or the windows run out. False when the system reports a failure; windows visited before
    // it stay visited.
    virtual bool enumerate_top_level(const std::function<bool(WindowHandle)>& visit) = 0;
    // Whether the window is shown; false for a window that does not exist.
    virtual bool is_visible(WindowHandle window) = 0;
    // The caption's length in UTF-16 units; 0 when it has none or cannot be read.
    virtual size_t text_length(WindowHandle window) = 0;
    // The window's class name cut to its first `max_units - 1` UTF-16 units; empty when it cannot be read.
    virtual std::u16string class_name(WindowHandle window, size_t max_units) = 0;
    // The image file name of the owning process with its extension ("chrome.exe"), in the letter case the
    // system reports; none when the process cannot be opened or named.
    virtual std::optional<std::u16string> process_image_name(WindowHandle window) = 0;

    // GetWindowRect: the window's rectangle on the screen; none when it cannot be read (the calling thread's
    // last error then says why).
    virtual std::optional<WindowRect> window_rect(WindowHandle window) = 0;
    // GetClientRect: the client area, left and top 0; none on failure, with the last error set (a failure with
    // last error 0 is possible, as on the real system).
    virtual std::optional<WindowRect> client_rect(WindowHandle window) = 0;
    // GetWindowLongPtrW with GWL_STYLE / GWL_EXSTYLE; 0 when the window does not exist.
    virtual uint32_t style(WindowHandle window) = 0;
    virtual uint32_t ex_style(WindowHandle window) = 0;
    // GetCurrentProcessId: this program's own process id as the window system knows it.
    virtual uint32_t current_process_id() = 0;
    // GetLastError of the calling thread, as the window calls above left it.
    virtual uint32_t last_error() = 0;
    // The system's message for an error code (FormatMessage, trailing line break removed); empty when it has none.
    virtual std::string error_message(uint32_t code) = 0;
};

}  // namespace tw::platform
