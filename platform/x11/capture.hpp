// Screen and window capture of an X11 display behind the capture layer (capture/capture_layer.hpp), feeding
// the frame handler the same BGRA frames the encoder takes on every backend.
//
// - A monitor (the handles of x11/monitors.hpp) is read from the root window with MIT-SHM: XShmGetImage into
//   one shared segment, reused from frame to frame and made anew only when the monitor's size changes (plain
//   XGetImage where the server has no MIT-SHM, e.g. a remote display).
// - A window (its X id) is its top-level frame, the window manager's decorations included, as the window list
//   measures it: redirected with XComposite (automatic redirection, undone at the end) and read from the
//   pixmap XCompositeNameWindowPixmap names, so a covered window still records; the pixmap is named again
//   when the window is resized, mapped again or moved to another frame. While the window is unmapped
//   (minimised) no frames arrive; when it is destroyed the capture ends as the layer expects (the closed
//   callback). The first frame after a window was named comes 100 ms later: a covered part that the
//   redirection exposed has been redrawn by its program by then.
// - Frames come at 30 per second, paced on the monotonic clock, each with the time of its read in 100-ns
//   units of that clock; a slot missed by more than two periods is skipped, frames keep their place on the
//   grid.
//   Frames that did not change are delivered too: the encoder's times then stay those of the grid.
// - The cursor is XFixes' (XFixesGetCursorImage), blended into the frame when the settings ask for it.
//   Capabilities: the cursor is switchable where the server has XFixes, the border always (there is none).
//
// Each capture has an Xlib connection of its own, used by its frame thread only; its X errors are trapped as
// every connection of this backend traps them (x11/connection.hpp).
#pragma once

#include <memory>

#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform::x11 {

// The capture layer on the display (nullptr: $DISPLAY); monitors are found through `monitors`.
std::shared_ptr<ScreenCapture> make_x11_capture(const char* display_name, std::shared_ptr<Monitors> monitors);

}  // namespace tw::platform::x11
