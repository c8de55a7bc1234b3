// The desktop's top-level windows through EWMH and ICCCM. Window handles are the X ids of the client windows
// (the windows the programs made, not the window manager's frames).
//
// - foreground: _NET_ACTIVE_WINDOW; without an EWMH window manager the input focus, walked up to the client
//   window that has WM_STATE.
// - text: _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it has.
// - process_id: _NET_WM_PID, else the X-Resource extension's client pid; process_image_name: the file name of
//   /proc/<pid>/exe, else /proc/<pid>/comm (no extension: "zenity").
// - set_foreground: the EWMH activation request (source: a pager), else raise and focus; done once the
//   focus is on the window, refused when the window does not exist or the focus has not moved within a second.
// - enumerate_top_level: _NET_CLIENT_LIST_STACKING reversed (front first), else the root's children with
//   WM_STATE (without any window manager: the shown application windows), front first.
// - is_visible: viewable and not _NET_WM_STATE_HIDDEN. class_name: WM_CLASS's class.
// - window_rect: the frame in root coordinates (the client plus _NET_FRAME_EXTENTS); client_rect: 0, 0 and
//   the client's size.
// - state: visible as is_visible; minimised when WM_STATE is iconic or _NET_WM_STATE_HIDDEN is set; a tool
//   window for the utility, dock, toolbar, menu, splash, desktop, notification, tooltip, combo and
//   drag-and-drop types and for _NET_WM_STATE_SKIP_TASKBAR; never a child (the handles are top-level clients).
// - errors: Gone when the server no longer knows the window (BadWindow), Refused for another X error, named by
//   the server; Unavailable when the server does not list its windows.
#pragma once

#include <memory>
#include <string_view>

#include "platform/windows.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

// A failed window call's error from the X error code that a trap caught; `server_text` is the server's name
// for the code (XGetErrorText), empty when it has none.
WindowError window_error_of(int x_error, std::string_view server_text);

class X11Windows : public DesktopWindows {
public:
    explicit X11Windows(std::unique_ptr<Connection> connection);
    ~X11Windows() override;
    WindowHandle foreground() override;
    std::u16string text(WindowHandle window, size_t max_units) override;
    uint32_t process_id(WindowHandle window) override;
    WindowResult<void> set_foreground(WindowHandle window) override;
    WindowResult<void> enumerate_top_level(const std::function<bool(WindowHandle)>& visit) override;
    bool is_visible(WindowHandle window) override;
    size_t text_length(WindowHandle window) override;
    std::u16string class_name(WindowHandle window, size_t max_units) override;
    std::optional<std::u16string> process_image_name(WindowHandle window) override;
    WindowResult<WindowRect> window_rect(WindowHandle window) override;
    WindowResult<WindowRect> client_rect(WindowHandle window) override;
    WindowResult<WindowState> state(WindowHandle window) override;
    uint32_t current_process_id() override;

private:
    WindowHandle foreground_locked();
    // The client window of a child of the root: the one with WM_STATE, else the child itself when it is a
    // shown application window; 0 for none.
    Window client_of_locked(Window top);
    std::u16string title_locked(WindowHandle window);
    WindowResult<XWindowAttributes> attributes_locked(WindowHandle window);
    // The error of an X error code, named by the server.
    WindowError error_locked(int x_error);
    bool has_state_locked(Window window, const char* state);
    bool wm_present_locked();
    Time server_time_locked();

    std::unique_ptr<Connection> connection_;
    Window helper_ = 0;  // an input-only window of ours, for the server's time
};

}  // namespace tw::platform::x11
