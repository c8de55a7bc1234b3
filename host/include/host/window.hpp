// Windows: a label, the options they were created with, and their state on the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::host {

class AppCore;

// Creation options; sizes and positions in logical pixels. Defaults are the framework's.
struct WindowOptions {
    std::string label;
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    // The page shows a transparent window as a panel with corners rounded this much; where the desktop cannot
    // show a window's transparency (no compositing manager runs), the window is cut to that shape instead.
    double corner_radius = 0;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool incognito = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    std::vector<std::string> initialization_scripts;
};

// Where a window is and how it shows; position and size in physical pixels.
struct WindowState {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool always_on_top = false;
    bool dragging = false;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale_factor = 1.0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    // For CloseRequested: keep the window.
    void prevent_close() const { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    WindowEventKind kind_;
    mutable bool prevented_ = false;
};

struct WindowRecord;

// A handle to one window; cheap to copy. Requests on a closed window fail with "window not found".
class Window {
public:
    Window(std::shared_ptr<WindowRecord> rec, std::weak_ptr<AppCore> app);

    const std::string& label() const;
    const WindowOptions& options() const;
    WindowState state() const;

    Result<void> show();
    Result<void> hide();
    Result<void> set_focus();
    Result<void> minimize();
    Result<void> unminimize();
    Result<void> set_always_on_top(bool on);
    // Logical position; converted with the window's scale factor.
    Result<void> set_position(double x, double y);
    // Logical size, kept within the window's minimum and maximum sizes; converted with the window's scale factor.
    Result<void> set_size(double width, double height);
    // Fills the area (physical pixels: a monitor's bounds) and remembers where the window was; unmaximize puts
    // it back there. A maximized window keeps the place it first remembered.
    Result<void> maximize(int32_t x, int32_t y, uint32_t width, uint32_t height);
    Result<void> unmaximize();
    // A drag by the user: carried out at once on the loop thread, posted to it from any other thread.
    Result<void> start_dragging();
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;
    Result<bool> is_minimized() const;
    Result<double> scale_factor() const;

    // The window system changed the window by itself (the user moved or focused it, the window manager placed
    // it): the state follows without a request, and the web view hears of it as of any change. Taking the
    // focus takes it from every other window.
    Result<void> follow_system(const std::function<void(WindowState&)>& fn);

    // The user asks to close the window (close button); handlers may prevent it.
    Result<void> request_close();
    // Closes and destroys the window.
    Result<void> close();
    void on_window_event(std::function<void(const WindowEvent&)> handler);

    // Emits an event to this window alone.
    Result<void> emit(std::string_view event, std::string payload_json);
    // Sends a message to a callback of this window's page (a channel given as a command argument).
    Result<void> send_to_callback(uint32_t callback, std::string payload_json);

private:
    friend class AppCore;
    std::shared_ptr<WindowRecord> rec_;
    std::weak_ptr<AppCore> app_;
};

}  // namespace tw::host
