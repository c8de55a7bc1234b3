// The desktop's top-level windows through EWMH and ICCCM. Window handles are the X ids of the client windows
// (the windows the programs made, not the window manager's frames).
//
// - foreground: _NET_ACTIVE_WINDOW; without an EWMH window manager the input focus, walked up to the client
//   window that has WM_STATE.
// - text: _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it has.
// - process_id: _NET_WM_PID, else the X-Resource extension's client pid; process_image_name: the file name of
//   /proc/<pid>/exe, else /proc/<pid>/comm (no extension: "zenity").
// - set_foreground: the EWMH activation request (source: a pager), else raise and focus; true once the
//   focus is on the window, false when the window does not exist or the focus has not moved within a second.
// - enumerate_top_level: _NET_CLIENT_LIST_STACKING reversed (front first), else the root's children with
//   WM_STATE (without any window manager: the shown application windows), front first.
// - is_visible: viewable and not _NET_WM_STATE_HIDDEN. class_name: WM_CLASS's class.
// - window_rect: the frame in root coordinates (the client plus _NET_FRAME_EXTENTS); client_rect: 0, 0 and
//   the client's size.
// - style: WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS, with WS_VISIBLE when visible and WS_MINIMIZE when minimised
//   (WM_STATE iconic, or _NET_WM_STATE_HIDDEN); never WS_CHILD.
//   ex_style: WS_EX_WINDOWEDGE, with WS_EX_TOOLWINDOW for the utility, dock, toolbar, menu, splash, desktop,
//   notification, tooltip, combo and drag-and-drop types and for _NET_WM_STATE_SKIP_TASKBAR.
// - last_error (per thread): 1400 when a call found no such window, 87 for another refusal of the server.
#pragma once

#include <memory>

#include "platform/windows.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

class X11Windows : public DesktopWindows {
public:
    explicit X11Windows(std::unique_ptr<Connection> connection);
    ~X11Windows() override;
    WindowHandle foreground() override;
    std::u16string text(WindowHandle window, size_t max_units) override;
    uint32_t process_id(WindowHandle window) override;
    bool set_foreground(WindowHandle window) override;
    bool enumerate_top_level(const std::function<bool(WindowHandle)>& visit) override;
    bool is_visible(WindowHandle window) override;
    size_t text_length(WindowHandle window) override;
    std::u16string class_name(WindowHandle window, size_t max_units) override;
    std::optional<std::u16string> process_image_name(WindowHandle window) override;
    std::optional<WindowRect> window_rect(WindowHandle window) override;
    std::optional<WindowRect> client_rect(WindowHandle window) override;
    uint32_t style(WindowHandle window) override;
    uint32_t ex_style(WindowHandle window) override;
    uint32_t current_process_id() override;
    uint32_t last_error() override;
    std::string error_message(uint32_t code) override;

private:
    WindowHandle foreground_locked();
    // The client window of a child of the root: the one with WM_STATE, else the child itself when it is a
    // shown application window; 0 for none.
    Window client_of_locked(Window top);
    std::u16string title_locked(WindowHandle window);
    std::optional<XWindowAttributes> attributes_locked(WindowHandle window);
    bool has_state_locked(Window window, const char* state);
    bool wm_present_locked();
    Time server_time_locked();

    std::unique_ptr<Connection> connection_;
    Window helper_ = 0;  // an input-only window of ours, for the server's time
};

}  // namespace tw::platform::x11
