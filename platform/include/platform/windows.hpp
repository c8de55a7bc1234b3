// Top-level windows of the desktop as the window system reports them: handles, captions (UTF-16), owning
// processes, their state and rectangles, and the foreground window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// What the recorders and the window list look at in a window.
struct WindowState {
    bool visible = false;    // shown on the screen
    bool minimised = false;  // iconified: it keeps its place in the window list but shows nothing
    bool tool = false;       // a palette, panel, menu or other helper window, not one a user picks
    bool child = false;      // a window inside another program's window
    bool operator==(const WindowState&) const = default;
};

// Why a window call failed.
enum class WindowErrorKind {
    Gone,         // the handle names no window (any longer)
    Refused,      // the window system refused the call for this window
    Unavailable,  // the window system itself could not answer
    Unexplained,  // the call failed and the window system gave no reason
};

// A failed window call: its kind and the backend's own words for it, whole (what a user reads after
// "window width: " or "Failed to enumerate windows: ").
struct WindowError {
    WindowErrorKind kind = WindowErrorKind::Unexplained;
    std::string message;
};

// A window call's value or its error.
template <class T>
class [[nodiscard]] WindowResult {
public:
    WindowResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    WindowResult(WindowError error) : v_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const WindowError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, WindowError> v_;
};

template <>
class [[nodiscard]] WindowResult<void> {
public:
    WindowResult() = default;
    WindowResult(WindowError error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const WindowError& error() const { return *error_; }

private:
    std::optional<WindowError> error_;
};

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
    // Brings the window to the front and gives it the focus; the error says why the system did not (its
    // message the reason alone, e.g. "the window is gone", for a sentence about the window).
    virtual WindowResult<void> set_foreground(WindowHandle window) = 0;

    // Calls `visit` for each top-level window in the system's enumeration order (front to back) until it
    // returns false or the windows run out. An error when the system cannot list them; windows visited
    // before it stay visited.
    virtual WindowResult<void> enumerate_top_level(const std::function<bool(WindowHandle)>& visit) = 0;
    // Whether the window is shown; false for a window that does not exist.
    virtual bool is_visible(WindowHandle window) = 0;
    // The caption's length in UTF-16 units; 0 when it has none or cannot be read.
    virtual size_t text_length(WindowHandle window) = 0;
    // The window's class (the application's id for its windows) cut to its first `max_units - 1` UTF-16
    // units; empty when it cannot be read.
    virtual std::u16string class_name(WindowHandle window, size_t max_units) = 0;
    // The file name of the owning process's program, in the letter case the system reports (with the
    // extension where the system's programs have one); none when the process cannot be opened or named.
    virtual std::optional<std::u16string> process_image_name(WindowHandle window) = 0;

    // The window's rectangle on the screen, its frame included.
    virtual WindowResult<WindowRect> window_rect(WindowHandle window) = 0;
    // The area inside the frame, left and top 0. A failure of kind Unexplained is possible, where the system
    // fails the call without a reason.
    virtual WindowResult<WindowRect> client_rect(WindowHandle window) = 0;
    // Whether it is shown, minimised, a tool window, a child window; Gone when the window does not exist.
    virtual WindowResult<WindowState> state(WindowHandle window) = 0;
    // This program's own process id as the window system knows it.
    virtual uint32_t current_process_id() = 0;
};

}  // namespace tw::platform
