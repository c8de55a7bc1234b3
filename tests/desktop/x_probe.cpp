// Questions to the X server that the tests ask without the services; declared in desktop_support.hpp, whose
// gtest names Xlib's macros would break.
#include <X11/Xlib.h>

namespace tw::testing {

bool selection_owned(const char* selection);

bool selection_owned(const char* selection) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, selection, False)) != 0;
    XCloseDisplay(d);
    return owned;
}

}  // namespace tw::testing
