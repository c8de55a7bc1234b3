// Another X client that holds the dictation hotkey, as a program of the user's would:
//
//   tw_x_hold_key
//
// Grabs Ctrl+Shift+Space on the root window, also with Caps Lock and with Num Lock (Mod2), writes "held" on a
// line of its own once the server granted the grabs, then "pressed" for each press it receives. Runs until it
// is killed; its grabs end with its connection.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <initializer_list>

namespace {

int refused = 0;
int on_error(Display*, XErrorEvent*) {
    ++refused;
    return 0;
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler(&on_error);
    const Window root = DefaultRootWindow(d);
    const KeyCode space = XKeysymToKeycode(d, XK_space);
    for (unsigned int locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
        XGrabKey(d, space, ControlMask | ShiftMask | locks, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (refused) {
        std::fprintf(stderr, "tw_x_hold_key: the server refused the grab\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress) {
            std::printf("pressed\n");
            std::fflush(stdout);
        }
    }
}
