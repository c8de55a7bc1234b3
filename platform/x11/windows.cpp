#include "x11/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/text.hpp"

namespace tw::platform::x11 {

namespace {

std::u16string cut(std::u16string text, size_t max_units) {
    if (max_units == 0) return {};
    if (text.size() > max_units - 1) text.resize(max_units - 1);
    return text;
}

constexpr const char* kNoWindowList =
    "The X server did not list the desktop's windows: the display may have closed or its window manager failed";

WindowError gone() { return window_error_of(BadWindow, ""); }

// The window types that stand for tool windows, not application windows.
constexpr const char* kToolTypes[] = {
    "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_SPLASH",        "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",      "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
};

std::string trim_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

WindowError window_error_of(int x_error, std::string_view server_text) {
    if (x_error == BadWindow || x_error == BadDrawable)
        return {WindowErrorKind::Gone, "The window is gone: it was closed, and the X server no longer knows it"};
    std::string message = "The X server refused the request for the window";
    if (!server_text.empty()) message += " (" + std::string(server_text) + ")";
    return {WindowErrorKind::Refused, std::move(message)};
}

WindowError X11Windows::error_locked(int x_error) {
    char text[256] = {};
    XGetErrorText(connection_->display(), x_error, text, sizeof text);
    return window_error_of(x_error, text);
}

X11Windows::X11Windows(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
    std::lock_guard lk(connection_->mutex());
    Display* d = connection_->display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    helper_ = XCreateWindow(d, connection_->root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    XFlush(d);
}

X11Windows::~X11Windows() {
    std::lock_guard lk(connection_->mutex());
    if (helper_) XDestroyWindow(connection_->display(), helper_);
}

bool X11Windows::wm_present_locked() {
    Display* d = connection_->display();
    const Atom check = connection_->atom("_NET_SUPPORTING_WM_CHECK");
    ErrorTrap trap(*connection_);
    auto child = property_long(d, connection_->root(), check, XA_WINDOW);
    // A window manager that is gone leaves its root property behind; its check window is gone with it.
    auto confirmed = child ? property_long(d, *child, check, XA_WINDOW) : std::nullopt;
    return trap.finish() == 0 && confirmed && *confirmed == *child;
}

WindowHandle X11Windows::foreground() {
    std::lock_guard lk(connection_->mutex());
    return foreground_locked();
}

WindowHandle X11Windows::foreground_locked() {
    Display* d = connection_->display();
    if (wm_present_locked()) {
        ErrorTrap trap(*connection_);
        auto active =
            property_long(d, connection_->root(), connection_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (trap.finish() == 0 && active) return static_cast<WindowHandle>(*active);
    }
    // No window manager that says: the input focus, up to the top-level window, and its client.
    ErrorTrap trap(*connection_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    Window top = 0;
    for (Window w = focus; w != 0 && w != PointerRoot && w != connection_->root();) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) top = w;
        w = parent;
    }
    const Window client = top ? client_of_locked(top) : 0;
    if (trap.finish() != 0) return 0;
    return static_cast<WindowHandle>(client);
}

Window X11Windows::client_of_locked(Window top) {
    Display* d = connection_->display();
    const Atom wm_state = connection_->atom("WM_STATE");
    if (property_longs(d, top, wm_state, wm_state)) return top;
    // A window manager's frame holds the client.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            if (property_longs(d, children[i], wm_state, wm_state)) found = children[i];
        if (children) XFree(children);
    }
    if (found) return found;
    // No window manager at all: a program's own top-level window, shown and not a pop-up.
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, top, &a) && a.c_class == InputOutput && !a.override_redirect &&
        a.map_state != IsUnmapped)
        return top;
    return 0;
}

std::u16string X11Windows::title_locked(WindowHandle window) {
    Display* d = connection_->display();
    const auto w = static_cast<Window>(window);
    ErrorTrap trap(*connection_);
    std::optional<std::string> utf8 =
        property_bytes(d, w, connection_->atom("_NET_WM_NAME"), connection_->atom("UTF8_STRING"));
    if (!utf8) {
        XTextProperty property{};
        if (XGetWMName(d, w, &property) && property.value) {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list) {
                if (count > 0) utf8 = std::string(list[0]);
                XFreeStringList(list);
            }
            XFree(property.value);
        }
    }
    if (trap.finish() != 0 || !utf8) return {};
    return utf8_to_utf16(*utf8);
}

std::u16string X11Windows::text(WindowHandle window, size_t max_units) {
    std::lock_guard lk(connection_->mutex());
    return cut(title_locked(window), max_units);
}

size_t X11Windows::text_length(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    return title_locked(window).size();
}

uint32_t X11Windows::process_id(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    Display* d = connection_->display();
    const auto w = static_cast<Window>(window);
    ErrorTrap trap(*connection_);
    auto pid = property_long(d, w, connection_->atom("_NET_WM_PID"), XA_CARDINAL);
    if (trap.finish() != 0) return 0;
    if (pid && *pid != 0) return static_cast<uint32_t>(*pid);
    // The server knows the pid of a local client.
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
    ErrorTrap res_trap(*connection_);
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    uint32_t found = 0;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (!(values[i].spec.mask & XRES_CLIENT_ID_PID_MASK)) continue;
            pid_t p = XResGetClientPid(&values[i]);
            if (p > 0) found = static_cast<uint32_t>(p);
        }
        XResClientIdsDestroy(count, values);
    }
    if (res_trap.finish() != 0) return 0;
    return found;
}

std::optional<std::u16string> X11Windows::process_image_name(WindowHandle window) {
    const uint32_t pid = process_id(window);
    if (pid == 0) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string name;
    char target[4096];
    ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        name = path.substr(path.find_last_of('/') + 1);
    }
    if (name.empty()) {
        std::ifstream comm(proc + "/comm");
        std::getline(comm, name);
        name = trim_line(name);
    }
    if (name.empty()) return std::nullopt;
    return utf8_to_utf16(name);
}

Time X11Windows::server_time_locked() {
    Display* d = connection_->display();
    // Appending nothing to a property of our own makes the server stamp a PropertyNotify with its time.
    XChangeProperty(d, helper_, connection_->atom("_TW_SERVER_TIME"), XA_STRING, 8, PropModeAppend, nullptr,
                    0);
    XSync(d, False);
    XEvent event;
    Time time = CurrentTime;
    while (XCheckTypedWindowEvent(d, helper_, PropertyNotify, &event)) time = event.xproperty.time;
    return time;
}

WindowResult<void> X11Windows::set_foreground(WindowHandle window) {
    using namespace std::chrono;
    {
        std::lock_guard lk(connection_->mutex());
        if (!attributes_locked(window)) return WindowError{WindowErrorKind::Gone, "the window is gone"};
        const WindowHandle current = foreground_locked();
        if (current == window) return {};
        Display* d = connection_->display();
        const auto w = static_cast<Window>(window);
        ErrorTrap trap(*connection_);
        if (wm_present_locked()) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = connection_->atom("_NET_ACTIVE_WINDOW");
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // the request comes from a pager, which the user drives
            event.xclient.data.l[1] = static_cast<long>(server_time_locked());
            event.xclient.data.l[2] = static_cast<long>(current);
            XSendEvent(d, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
        } else {
            XRaiseWindow(d, w);
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
        }
        if (const int code = trap.finish(); code != 0) {
            char text[256] = {};
            XGetErrorText(d, code, text, sizeof text);
            return WindowError{WindowErrorKind::Refused, std::string("the X server refused to focus it (") + text + ")"};
        }
    }
    const auto until = steady_clock::now() + seconds(1);
    while (true) {
        if (foreground() == window) return {};
        if (steady_clock::now() >= until)
            return WindowError{WindowErrorKind::Refused,
                               "the window manager did not give it the focus within a second"};
        std::this_thread::sleep_for(milliseconds(5));
    }
}

WindowResult<void> X11Windows::enumerate_top_level(const std::function<bool(WindowHandle)>& visit) {
    std::vector<Window> order;  // front first
    {
        std::lock_guard lk(connection_->mutex());
        Display* d = connection_->display();
        ErrorTrap trap(*connection_);
        std::optional<std::vector<unsigned long>> stacking;
        if (wm_present_locked())
            stacking = property_longs(d, connection_->root(), connection_->atom("_NET_CLIENT_LIST_STACKING"),
                                      XA_WINDOW);
        if (stacking) {
            order.assign(stacking->rbegin(), stacking->rend());
        } else {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, connection_->root(), &root, &parent, &children, &count)) {
                (void)trap.finish();
                return WindowError{WindowErrorKind::Unavailable, kNoWindowList};
            }
            for (unsigned int i = count; i-- > 0;)
                if (Window client = client_of_locked(children[i])) order.push_back(client);
            if (children) XFree(children);
        }
        if (trap.finish() != 0 && !stacking) return WindowError{WindowErrorKind::Unavailable, kNoWindowList};
    }
    for (Window w : order)
        if (!visit(static_cast<WindowHandle>(w))) break;
    return {};
}

WindowResult<XWindowAttributes> X11Windows::attributes_locked(WindowHandle window) {
    if (window <= 0 || static_cast<uint64_t>(window) > 0xffffffffu) return gone();
    XWindowAttributes attributes{};
    ErrorTrap trap(*connection_);
    const Status ok = XGetWindowAttributes(connection_->display(), static_cast<Window>(window), &attributes);
    if (const int code = trap.finish(); code != 0) return error_locked(code);
    if (!ok) return gone();
    return attributes;
}

bool X11Windows::has_state_locked(Window window, const char* state) {
    ErrorTrap trap(*connection_);
    auto states = property_longs(connection_->display(), window, connection_->atom("_NET_WM_STATE"), XA_ATOM);
    (void)trap.finish();
    const Atom wanted = connection_->atom(state);
    return states && std::find(states->begin(), states->end(), wanted) != states->end();
}

bool X11Windows::is_visible(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    auto attributes = attributes_locked(window);
    return attributes && attributes->map_state == IsViewable &&
           !has_state_locked(static_cast<Window>(window), "_NET_WM_STATE_HIDDEN");
}

std::u16string X11Windows::class_name(WindowHandle window, size_t max_units) {
    std::lock_guard lk(connection_->mutex());
    XClassHint hint{};
    ErrorTrap trap(*connection_);
    const Status ok = XGetClassHint(connection_->display(), static_cast<Window>(window), &hint);
    std::string name = ok && hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (trap.finish() != 0) return {};
    return cut(utf8_to_utf16(name), max_units);
}

WindowResult<WindowRect> X11Windows::window_rect(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    auto a = attributes_locked(window);
    if (!a) return a.error();
    Display* d = connection_->display();
    const auto w = static_cast<Window>(window);
    ErrorTrap trap(*connection_);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, connection_->root(), 0, 0, &x, &y, &child);
    auto extents = property_longs(d, w, connection_->atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (const int code = trap.finish(); code != 0) return error_locked(code);
    long left = 0, right = 0, top = 0, bottom = 0;
    if (extents && extents->size() >= 4) {
        left = static_cast<long>((*extents)[0]);
        right = static_cast<long>((*extents)[1]);
        top = static_cast<long>((*extents)[2]);
        bottom = static_cast<long>((*extents)[3]);
    }
    // The translated origin is inside the window's border.
    const int bw = a->border_width;
    return WindowRect{static_cast<int32_t>(x - bw - left), static_cast<int32_t>(y - bw - top),
                      static_cast<int32_t>(x + a->width + bw + right),
                      static_cast<int32_t>(y + a->height + bw + bottom)};
}

WindowResult<WindowRect> X11Windows::client_rect(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    auto a = attributes_locked(window);
    if (!a) return a.error();
    return WindowRect{0, 0, a->width, a->height};
}

WindowResult<WindowState> X11Windows::state(WindowHandle window) {
    std::lock_guard lk(connection_->mutex());
    auto a = attributes_locked(window);
    if (!a) return a.error();
    const auto w = static_cast<Window>(window);
    Display* d = connection_->display();
    const bool hidden = has_state_locked(w, "_NET_WM_STATE_HIDDEN");
    ErrorTrap trap(*connection_);
    const Atom wm_state = connection_->atom("WM_STATE");
    auto iconic_state = property_longs(d, w, wm_state, wm_state);
    auto types = property_longs(d, w, connection_->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    (void)trap.finish();
    WindowState state;
    state.visible = a->map_state == IsViewable && !hidden;
    state.minimised = hidden || (iconic_state && !iconic_state->empty() && iconic_state->front() == IconicState);
    state.tool = has_state_locked(w, "_NET_WM_STATE_SKIP_TASKBAR");
    for (const char* name : kToolTypes) {
        if (state.tool || !types) break;
        state.tool = std::find(types->begin(), types->end(), connection_->atom(name)) != types->end();
    }
    // Handles are top-level clients: never a window inside another.
    state.child = false;
    return state;
}

uint32_t X11Windows::current_process_id() {
    return static_cast<uint32_t>(::getpid());
}

}  // namespace tw::platform::x11
