// Top-level windows of the desktop that each show one web page: what the real desktop's web-view windows do
// for the framework. The framework keeps every window's state itself; this layer makes a window of the window
// system follow it, and tells it what the user and the window manager did (close button, focus, moves).
//
// Every call may come from any thread and returns at once: the window system carries it out on its own thread.
// The events reach the handlers on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// A window's place on the screen in physical pixels: its outer top-left corner and its inner (page) size.
struct WebWindowPlacement {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const WebWindowPlacement&) const = default;
};

struct WebWindowSpec {
    std::string label;
    std::string title;
    // The page, with whatever the page needs to reach the program (its token).
    std::string url;
    // Navigation stays within this origin ("http://127.0.0.1:4711"); links elsewhere are refused.
    std::string origin;
    WebWindowPlacement placement;
    // Physical pixels; none: unbounded.
    std::optional<uint32_t> min_width, min_height, max_width, max_height;
    bool visible = true;
    bool focused = true;     // take the focus when shown at creation
    bool focusable = true;   // ever take the keyboard focus
    bool resizable = true;
    bool decorations = true;
    // A transparent window shows the desktop under it: through a compositing manager where one runs, else
    // through a still of the screen taken each time before the window is shown.
    bool transparent = false;
    // Physical pixels: a transparent window without a compositing manager is cut to a rectangle with corners
    // rounded this much (the page's panel); 0: not cut.
    uint32_t corner_radius = 0;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool maximized = false;
    // The page may record the microphone (audio alone), while it stays within `origin`; every other permission
    // request (camera, screen, location, notifications) is refused.
    bool microphone = false;
    // 16 x 16 (or larger, square) RGBA; empty: the window system's default.
    std::vector<uint8_t> icon_rgba;
    uint32_t icon_size = 0;
};

// What the window system reports about one window; called on its thread.
struct WebWindowEvents {
    // The user asked to close the window (close button, Alt+F4); the window stays until `close`.
    std::function<void()> close_requested;
    std::function<void(bool focused)> focus_changed;
    // The window was moved or resized (by the user, the window manager or a request).
    std::function<void(const WebWindowPlacement&)> placed;
    std::function<void(bool minimized, bool maximized)> state_changed;
    // The page tried to go to another origin (a link, a new window); nothing was loaded.
    std::function<void(const std::string& url, bool user_gesture)> navigation_refused;
};

class WebWindows {
public:
    virtual ~WebWindows() = default;
    virtual void create(const WebWindowSpec& spec, WebWindowEvents events) = 0;
    // Shows the window; with `focus` it is brought to the front and takes the focus, without it the focus
    // stays where it is.
    virtual void show(const std::string& label, bool focus) = 0;
    virtual void hide(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void set_minimized(const std::string& label, bool minimized) = 0;
    virtual void set_maximized(const std::string& label, bool maximized) = 0;
    virtual void set_always_on_top(const std::string& label, bool on) = 0;
    virtual void place(const std::string& label, const WebWindowPlacement& placement) = 0;
    // The user drags the window with the pointer button that is down now.
    virtual void begin_drag(const std::string& label) = 0;
    // Destroys the window and its page.
    virtual void close(const std::string& label) = 0;
};

}  // namespace tw::platform
