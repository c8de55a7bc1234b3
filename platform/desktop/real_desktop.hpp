// The real Linux desktop: an X11 display (Xorg, or XWayland under a Wayland session), the PulseAudio server,
// GTK's main loop with the web-view windows, the Secret Service and the system's programs, gathered behind
// `Services` for the program's assembly.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "gtk/ui_thread.hpp"
#include "gtk/web_windows.hpp"
#include "platform/services.hpp"
#include "platform/web_windows.hpp"

namespace tw::platform::desktop {

// The text that start-up ends with when no display opens.
inline constexpr const char* kNoDisplay =
    "no X11 display (DISPLAY is not set or cannot be opened); run inside a desktop session, or set "
    "TALLOWICK_WORLD for the simulated desktop";

// Whether this process was started to keep serving the clipboard that the program held when it ended, and
// that whole run (its exit status): nothing else of the program runs in it.
bool is_clipboard_keeper();
int run_clipboard_keeper(int* argc, char*** argv);

// Makes Xlib safe for the several threads and connections of this process. First, before any other X call.
void prepare_threads();
// Whether the X display named by $DISPLAY opens.
bool display_available();

struct RealDesktop {
    std::shared_ptr<gtk::UiThread> ui;
    Services services;
    std::shared_ptr<WebWindows> windows;
};

// Opens the desktop on the calling thread, which becomes the UI thread (the program's main thread).
Result<RealDesktop> open_real_desktop(int* argc, char*** argv, gtk::WebViewOptions webview);

}  // namespace tw::platform::desktop
