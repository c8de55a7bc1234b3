// The real desktop services of an X11 session (or of XWayland), for the program's assembly to pick when no
// simulated world is asked for:
//
//   if (tw::platform::x11::display_available(nullptr)) {
//       auto x11 = tw::platform::x11::open_x11_services(nullptr);  // nullptr: $DISPLAY
//       if (!x11) ... x11.error() ...
//       services.monitors = x11->monitors; services.windows = x11->windows; ...
//   }
//
// Each service holds a connection of its own (the hotkeys also a thread that reads its events), so none of
// them shares the toolkit's connection and any of them may be called from any thread. Xlib must be set up for
// threads before anything in the process opens a display: call XInitThreads() first in main (libX11 1.8 and
// later do so by themselves; earlier ones need the call). X errors of these connections never reach Xlib's
// process-wide error handler, and a lost connection does not end the process; the services then fail.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "platform/monitors.hpp"
#include "platform/windows.hpp"

namespace tw::platform::x11 {

struct X11Services {
    std::shared_ptr<Monitors> monitors;
    std::shared_ptr<DesktopWindows> windows;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Hotkeys> hotkeys;
};

// Whether the display (nullptr: $DISPLAY) can be opened.
bool display_available(const char* display_name);

// Opens the four services on the display (nullptr: $DISPLAY); an error when it cannot be opened.
Result<X11Services> open_x11_services(const char* display_name);

}  // namespace tw::platform::x11
