// The simulated desktop's top-level windows: handles, UTF-16 captions, owning processes, a z-order and the
// keyboard focus. Each window keeps the text that was typed or pasted into it, so tests can see what landed
// where.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.hpp"

namespace tw::platform::sim {

struct SimWindow {
    std::u16string title{};
    std::string class_name{};
    std::string process{};  // image name of the owning process, e.g. "notepad.exe"
    uint32_t pid = 0;       // 0: the owner cannot be determined
    bool visible = true;
    bool minimised = false;
    WindowRect rect{0, 0, 800, 600};
    // A window of a process with higher rights: the system refuses to bring it to the front.
    bool refuses_focus = false;
    // What was typed or pasted into the window.
    std::u16string text{};
    // A browser window's tab items, as the automation layer names them, in its order.
    std::vector<std::u16string> tabs{};
    // The window's style and extended style bits (WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS;
    // WS_EX_WINDOWEDGE). Its state's `minimised`, `child` and `tool` are WS_MINIMIZE, WS_CHILD and
    // WS_EX_TOOLWINDOW of these; `visible` is the field above. (`minimised` above only moves the rectangles to
    // the system's iconic ones.)
    uint32_t style = 0x16CF0000;
    uint32_t ex_style = 0x100;
    // Last-error codes with which the window's rectangle / its client area fail to be read; none: they succeed.
    std::optional<uint32_t> rect_fails{};
    std::optional<uint32_t> client_rect_fails{};
    // The marker colour a capture shows it in (0xAARRGGBB); none: the default of its handle.
    std::optional<uint32_t> colour{};
};

// The style bits that the window's state reads.
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsMinimize = 0x20000000;
inline constexpr uint32_t kWsExToolWindow = 0x80;
// The system's last-error codes the window calls set.
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// The system's message for a last-error code ("Invalid window handle."); empty for a code it does not know.
std::string window_error_message(uint32_t code);
// A failed window call as the system words it: "A Windows API call failed: " with the code's message and
// the code in hexadecimal ("Invalid window handle. (0x00000578)"), or the code alone without a message. Its
// kind: Gone for 1400, Unexplained for 0, Refused for every other code.
WindowError window_error(uint32_t code);
// The reason a refused focus change gives: the system does not say why, and a window of a process with
// higher rights is the likely one.
inline constexpr const char* kFocusRefused = "likely an elevated window";

// The process id the simulated window system gives this program, unless the world says otherwise.
inline constexpr uint32_t kSimOwnProcessId = 7000;

// UTF-8 as UTF-16; malformed bytes become U+FFFD as `utf8_lossy` replaces them.
std::u16string to_utf16(std::string_view utf8);

class SimWindows : public DesktopWindows {
public:
    WindowHandle foreground() override;
    std::u16string text(WindowHandle window, size_t max_units) override;
    uint32_t process_id(WindowHandle window) override;
    // Refused (kFocusRefused) for a window that refuses the focus and for a handle that names none, as the
    // system refuses both alike.
    WindowResult<void> set_foreground(WindowHandle window) override;
    // Visits the open windows front first, from a copy of the z-order taken when the enumeration begins. A
    // failed enumeration is worded from the calling thread's last error as it stands.
    WindowResult<void> enumerate_top_level(const std::function<bool(WindowHandle)>& visit) override;
    bool is_visible(WindowHandle window) override;
    size_t text_length(WindowHandle window) override;
    std::u16string class_name(WindowHandle window, size_t max_units) override;
    // The window's `process`; none when its pid is 0 or the name is empty.
    std::optional<std::u16string> process_image_name(WindowHandle window) override;
    // Each failure sets the calling thread's last error, from which it is worded (window_error).
    WindowResult<WindowRect> window_rect(WindowHandle window) override;
    WindowResult<WindowRect> client_rect(WindowHandle window) override;
    WindowResult<WindowState> state(WindowHandle window) override;
    uint32_t current_process_id() override;
    // The style bits as the system answers them; 0 (and last error 1400) when the window does not exist.
    uint32_t style(WindowHandle window);
    uint32_t ex_style(WindowHandle window);
    // The calling thread's last error, as the window calls above left it.
    uint32_t last_error();
    void set_current_process_id(uint32_t pid);
    // Moves and sizes the window. False when there is no such window.
    bool set_rect(WindowHandle window, WindowRect rect);

    // Opens a window on top of the others, without the focus. Handles are 65552, 65568, ... in order of
    // opening and are never reused.
    WindowHandle add(SimWindow window);
    // Closes the window; a closed window that had the focus leaves the desktop without one. False when there
    // is no such window.
    bool close(WindowHandle window);
    // The user (or the world) focuses the window, refusing or not; 0 leaves no window focused. False when
    // there is no such window.
    bool focus(WindowHandle window);
    std::optional<SimWindow> window(WindowHandle window);
    // Open windows, front first.
    std::vector<WindowHandle> z_order();
    // The frontmost window with this caption (UTF-8); 0 when there is none.
    WindowHandle find(std::string_view title);
    bool set_title(WindowHandle window, std::u16string title);
    bool set_visible(WindowHandle window, bool visible);
    // The window's tab items; none when there is no such window.
    std::optional<std::vector<std::u16string>> tabs(WindowHandle window);
    bool set_tabs(WindowHandle window, std::vector<std::u16string> tabs);
    // Makes every later enumeration fail before it visits a window (false: succeed again).
    void fail_enumeration(bool fail);
    // The window's typed and pasted text as UTF-8; empty when there is no such window.
    std::string contents(WindowHandle window);
    // Every handle that `set_foreground` was called with, refused or not, oldest first.
    std::vector<WindowHandle> foreground_requests();

    // Keyboard input reaching the focused window: the units are appended to its text. False (and nothing
    // kept) when no window has the focus.
    bool insert_at_focus(std::u16string_view units);

private:
    void raise_locked(WindowHandle window);

    std::mutex mutex_;
    std::map<WindowHandle, SimWindow> windows_;
    std::vector<WindowHandle> z_order_;  // front first
    WindowHandle focus_ = 0;
    WindowHandle next_handle_ = 0x10010;
    std::vector<WindowHandle> foreground_requests_;
    bool enumeration_fails_ = false;
    uint32_t own_pid_ = kSimOwnProcessId;
};

}  // namespace tw::platform::sim
