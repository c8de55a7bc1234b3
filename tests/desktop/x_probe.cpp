// Questions to the X server that the tests ask without the services; declared in desktop_support.hpp, whose
// gtest names Xlib's macros would break.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tw::testing {

bool selection_owned(const char* selection);
bool lock_keyboard_group(int group);
int keyboard_group();

bool selection_owned(const char* selection) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, selection, False)) != 0;
    XCloseDisplay(d);
    return owned;
}

bool lock_keyboard_group(int group) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool locked = XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(d, False);
    XCloseDisplay(d);
    return locked;
}

int keyboard_group() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    XkbStateRec state{};
    const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : -1;
    XCloseDisplay(d);
    return group;
}

}  // namespace tw::testing
