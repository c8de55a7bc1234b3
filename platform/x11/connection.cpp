#include "x11/connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlibint.h>

#include <mutex>

namespace tw::platform::x11 {

namespace {

// The connections by display, for the hooks, which Xlib calls with the display only.
std::mutex g_registry_mutex;
std::map<Display*, Connection*>& registry() {
    static std::map<Display*, Connection*> connections;
    return connections;
}

Connection* connection_of(Display* display) {
    std::lock_guard lk(g_registry_mutex);
    auto it = registry().find(display);
    return it == registry().end() ? nullptr : it->second;
}

// Xlib offers every error to the hooks of a display's extensions before the process-wide handler; a hook that
// answers True keeps it from that handler.
int on_error(Display* display, xError* error, XExtCodes*, int* result) {
    if (Connection* c = connection_of(display)) c->record_error(error->errorCode);
    *result = 0;
    return True;
}

// Replaces Xlib's exit when the server drops the connection: the connection's requests fail from then on.
void on_lost(Display* display, void*) {
    if (Connection* c = connection_of(display)) c->record_lost();
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const char* display_name) {
    // Idempotent, and a no-op once Xlib has initialised its threads (which it does by itself since 1.8).
    XInitThreads();
    Display* display = XOpenDisplay(display_name);
    if (!display) {
        const char* name = display_name ? display_name : XDisplayName(nullptr);
        return err(std::string("cannot open the X display \"") + (name ? name : "") + "\"");
    }
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    {
        std::lock_guard lk(g_registry_mutex);
        registry()[display_] = this;
    }
    XExtCodes* codes = XAddExtension(display_);
    XESetError(display_, codes->extension, on_error);
    XSetIOErrorExitHandler(display_, on_lost, nullptr);
}

Connection::~Connection() {
    // Closing still reads the last errors, which the hook takes; a connection opened meanwhile may have
    // the same address, and its entry stays.
    XCloseDisplay(display_);
    std::lock_guard lk(g_registry_mutex);
    auto it = registry().find(display_);
    if (it != registry().end() && it->second == this) registry().erase(it);
}

bool Connection::watch_keymap() {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor)) return false;
    const unsigned int details = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;
    if (!XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbMapNotify, details, details)) return false;
    // A keymap loaded anew (setxkbmap) is news of its own.
    if (!XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbAllNewKeyboardEventsMask,
                               XkbAllNewKeyboardEventsMask))
        return false;
    xkb_event_ = event;
    return true;
}

bool Connection::keymap_changed(XEvent& event) {
    if (event.type == MappingNotify) {
        if (event.xmapping.request == MappingPointer) return false;
        XRefreshKeyboardMapping(&event.xmapping);
        return true;
    }
    if (xkb_event_ < 0 || event.type != xkb_event_) return false;
    auto& xkb = reinterpret_cast<XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbNewKeyboardNotify) return true;
    if (xkb.any.xkb_type != XkbMapNotify) return false;
    XkbRefreshKeyboardMapping(&xkb.map);
    return true;
}

Atom Connection::atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, a);
    return a;
}

bool Connection::lost() const {
    std::lock_guard lk(errors_mutex_);
    return lost_;
}

void Connection::begin_trap() {
    std::lock_guard lk(errors_mutex_);
    first_error_ = 0;
}

int Connection::end_trap() {
    XSync(display_, False);
    std::lock_guard lk(errors_mutex_);
    // BadImplementation stands for a lost connection: nothing was done.
    if (lost_ && first_error_ == 0) return BadImplementation;
    return first_error_;
}

void Connection::record_error(int code) {
    std::lock_guard lk(errors_mutex_);
    if (first_error_ == 0) first_error_ = code;
}

void Connection::record_lost() {
    std::lock_guard lk(errors_mutex_);
    lost_ = true;
}

namespace {

struct PropertyData {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~PropertyData() {
        if (data) XFree(data);
    }
};

bool read_property(Display* display, Window window, Atom property, Atom type, PropertyData& out) {
    unsigned long after = 0;
    // Long enough for any caption or window list (the length counts 32-bit units).
    if (XGetWindowProperty(display, window, property, 0, 1 << 24, False, type, &out.type, &out.format,
                           &out.count, &after, &out.data) != Success)
        return false;
    return out.data && out.type != 0 && (type == AnyPropertyType || out.type == type);
}

}  // namespace

std::optional<std::vector<unsigned long>> property_longs(Display* display, Window window, Atom property,
                                                         Atom type) {
    PropertyData p;
    if (!read_property(display, window, property, type, p) || p.format != 32) return std::nullopt;
    // Xlib hands 32-bit items as longs.
    auto* items = reinterpret_cast<unsigned long*>(p.data);
    return std::vector<unsigned long>(items, items + p.count);
}

std::optional<std::string> property_bytes(Display* display, Window window, Atom property, Atom type) {
    PropertyData p;
    if (!read_property(display, window, property, type, p) || p.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<char*>(p.data), p.count);
}

std::optional<unsigned long> property_long(Display* display, Window window, Atom property, Atom type) {
    auto items = property_longs(display, window, property, type);
    if (!items || items->empty()) return std::nullopt;
    return items->front();
}

}  // namespace tw::platform::x11
