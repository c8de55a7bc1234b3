// The desktop bench's own X client: sends keys through XTest and reports, on the monotonic clock, when they
// were sent and when a watched window became viewable or was unmapped. It reads commands on standard input,
// one a line, and answers on standard output, one line each (times in nanoseconds of CLOCK_MONOTONIC):
//
//   watch TITLE   the top-level window of that title (WM_NAME or _NET_WM_NAME) from now on:
//                 "watching ID", or "missing"; later "mapped T" each time it becomes viewable, "drawn T" when,
//                 viewable, it first shows the HUD's microphone badge (a pixel of its red on the window's middle
//                 row, looked for at each change of its contents that DAMAGE reports), "unmapped T" each time it
//                 stops being
//   chord         Ctrl+Shift+Space: "chord T", T taken just before the space's press is flushed
//   xtest N       N fake presses of a spare key grabbed on the root window, each timed from its flush to the
//                 KeyPress this client receives: "xtest NS NS ..."
//
// Events are read as they arrive: a poll on the X connection and standard input, never a timer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void answer(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Timer {
  public:
    Timer(Display* d, int damage_event) : d_(d), root_(DefaultRootWindow(d)), damage_event_(damage_event) {
        // The frames a window manager maps around a client are children of the root: their maps are what
        // makes a reparented client viewable.
        XSelectInput(d_, root_, SubstructureNotifyMask);
        XSync(d_, False);
    }

    int fd() const { return ConnectionNumber(d_); }

    // Handles every event already read or waiting on the connection.
    void drain() {
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            handle(e);
        }
    }

    void command(const std::string& line) {
        if (line.rfind("watch ", 0) == 0) {
            watch(line.substr(6));
        } else if (line == "chord") {
            chord();
        } else if (line.rfind("xtest ", 0) == 0) {
            xtest(std::stoi(line.substr(6)));
        } else {
            answer("error unknown command: " + line);
        }
    }

  private:
    std::optional<std::string> title_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom net_name = XInternAtom(d_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
        if (XGetWindowProperty(d_, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (type == utf8) return title;
        }
        char* name = nullptr;
        if (XFetchName(d_, w, &name) && name) {
            std::string title(name);
            XFree(name);
            return title;
        }
        return std::nullopt;
    }

    // The first window of that title under `w`, depth first.
    Window find(Window w, const std::string& title) {
        if (title_of(w) == title) return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; i++) found = find(children[i], title);
        if (children) XFree(children);
        return found;
    }

    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, watched_, &a) && a.map_state == IsViewable;
    }

    void watch(const std::string& title) {
        watched_ = find(root_, title);
        if (!watched_) {
            answer("missing");
            return;
        }
        XSelectInput(d_, watched_, StructureNotifyMask);
        if (damage_) XDamageDestroy(d_, damage_);
        damage_ = XDamageCreate(d_, watched_, XDamageReportNonEmpty);
        XSync(d_, False);
        shown_ = viewable();
        drawn_ = shown_ && shows_badge();
        answer("watching " + std::to_string(watched_) + (shown_ ? " viewable" : " hidden"));
    }

    // A pixel of the badge's red (#b7102a) on the window's middle row: the HUD's panel is drawn.
    bool shows_badge() {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, watched_, &a) || a.map_state != IsViewable || a.width <= 0) return false;
        XImage* row = XGetImage(d_, watched_, 0, a.height / 2, static_cast<unsigned>(a.width), 1, AllPlanes, ZPixmap);
        if (!row) return false;
        bool red = false;
        for (int x = 0; x < a.width && !red; x++) {
            const unsigned long p = XGetPixel(row, x, 0);
            const auto channel = [&](unsigned long mask) {
                int shift = 0;
                while (mask && !(mask & 1)) mask >>= 1, shift++;
                return mask ? static_cast<int>(((p >> shift) & mask) * 255 / mask) : 0;
            };
            const int r = channel(row->red_mask), g = channel(row->green_mask), b = channel(row->blue_mask);
            red = r > 150 && g < 60 && b < 90;
        }
        XDestroyImage(row);
        return red;
    }

    void handle(const XEvent& e) {
        if (e.type == KeyPress || e.type == KeyRelease) {
            if (on_key) on_key(e);
            return;
        }
        if (damage_ && e.type == damage_event_ + XDamageNotify) {
            const int64_t at = now_ns();
            XDamageSubtract(d_, damage_, None, None);
            if (shown_ && !drawn_ && shows_badge()) {
                drawn_ = true;
                answer("drawn " + std::to_string(at));
            }
            return;
        }
        if (!watched_ || (e.type != MapNotify && e.type != UnmapNotify && e.type != ReparentNotify)) return;
        // The time the event was read; whether the window is viewable now decides what it meant.
        const int64_t at = now_ns();
        const bool now = viewable();
        if (now == shown_) return;
        shown_ = now;
        drawn_ = false;
        answer(std::string(now ? "mapped " : "unmapped ") + std::to_string(at));
    }

    KeyCode keycode(KeySym sym) { return XKeysymToKeycode(d_, sym); }

    void chord() {
        const KeyCode control = keycode(XK_Control_L), shift = keycode(XK_Shift_L), space = keycode(XK_space);
        XTestFakeKeyEvent(d_, control, True, CurrentTime);
        XTestFakeKeyEvent(d_, shift, True, CurrentTime);
        XSync(d_, False);
        const int64_t at = now_ns();
        XTestFakeKeyEvent(d_, space, True, CurrentTime);
        XFlush(d_);
        XTestFakeKeyEvent(d_, space, False, CurrentTime);
        XTestFakeKeyEvent(d_, shift, False, CurrentTime);
        XTestFakeKeyEvent(d_, control, False, CurrentTime);
        XSync(d_, False);
        answer("chord " + std::to_string(at));
    }

    // A keycode that the keymap leaves without a keysym: pressing it reaches nobody but its grab.
    KeyCode spare_keycode() {
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(d_, &low, &high);
        KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(low), high - low + 1, &per);
        KeyCode spare = 0;
        for (int code = high; code >= low && !spare; code--) {
            bool empty = true;
            for (int i = 0; i < per; i++) empty = empty && map[(code - low) * per + i] == NoSymbol;
            if (empty) spare = static_cast<KeyCode>(code);
        }
        XFree(map);
        return spare;
    }

    // Reads events until `done` holds; the others are handled as usual.
    void wait_until(const std::function<bool()>& done) {
        while (!done()) {
            XEvent e;
            XNextEvent(d_, &e);
            handle(e);
        }
    }

    void xtest(int count) {
        const KeyCode code = spare_keycode();
        if (!code) {
            answer("error no spare keycode");
            return;
        }
        XGrabKey(d_, code, AnyModifier, root_, False, GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        std::string line = "xtest";
        for (int i = 0; i < count; i++) {
            bool pressed = false, released = false;
            int64_t received = 0;
            on_key = [&](const XEvent& e) {
                if (e.xkey.keycode != code) return;
                if (e.type == KeyPress && !pressed) {
                    received = now_ns();
                    pressed = true;
                } else if (e.type == KeyRelease) {
                    released = true;
                }
            };
            const int64_t sent = now_ns();
            XTestFakeKeyEvent(d_, code, True, CurrentTime);
            XFlush(d_);
            wait_until([&] { return pressed; });
            XTestFakeKeyEvent(d_, code, False, CurrentTime);
            XFlush(d_);
            wait_until([&] { return released; });
            line += " " + std::to_string(received - sent);
        }
        on_key = nullptr;
        XUngrabKey(d_, code, AnyModifier, root_);
        XSync(d_, False);
        answer(line);
    }

    Display* d_;
    Window root_;
    int damage_event_;
    Window watched_ = 0;
    Damage damage_ = 0;
    bool shown_ = false;
    bool drawn_ = false;
    std::function<void(const XEvent&)> on_key;
};

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_timer: cannot open the display\n");
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "x_timer: the X server has no XTest\n");
        return 1;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "x_timer: the X server has no DAMAGE\n");
        return 1;
    }
    Timer timer(d, damage_event);
    answer("ready");
    std::string pending;
    for (;;) {
        timer.drain();
        pollfd fds[2] = {{timer.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty()) timer.command(line);
            }
        }
    }
    XCloseDisplay(d);
    return 0;
}
