// One connection to the X server, as every service of the X11 backend holds its own. Errors of its requests
// never reach Xlib's process-wide error handler (whose default ends the process, and which a toolkit in the
// same process may have replaced): a hook of this connection takes them, and a trap turns them into results.
// A connection the server drops stays an object whose requests fail; it does not end the process either.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::platform::x11 {

class Connection {
public:
    // Opens the display (nullptr: $DISPLAY).
    static Result<std::unique_ptr<Connection>> open(const char* display_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    // Serialises the users of the connection: every request and its error bookkeeping happen under it.
    std::mutex& mutex() { return mutex_; }
    // The atom of a name, interned once (call with the mutex held).
    Atom atom(const std::string& name);
    // Whether the server has dropped the connection.
    bool lost() const;

    // With the mutex held: asks for the server's news of keymap changes on this connection (Xlib makes every
    // connection a client of the keyboard extension, which receives none unasked, not even the core
    // MappingNotify). False when the server has no keyboard extension.
    bool watch_keymap();
    // Whether the event is news of a change of the keys' symbols, types or modifiers, or of a keymap loaded
    // anew; Xlib's own copy of the keymap is refreshed when it is.
    bool keymap_changed(XEvent& event);

    // Error bookkeeping, with the mutex held: `begin_trap` forgets earlier errors; `end_trap` waits until the
    // server has handled every request made since (XSync) and answers the first error's code, 0 for none.
    void begin_trap();
    int end_trap();

    // Called by the connection's hook for every error of its requests.
    void record_error(int code);
    void record_lost();

private:
    explicit Connection(Display* display);

    Display* display_;
    Window root_;
    std::mutex mutex_;
    std::map<std::string, Atom> atoms_;
    int xkb_event_ = -1;  // the keyboard extension's event code, once watch_keymap() selected its news
    mutable std::mutex errors_mutex_;  // the hook may run on a thread that does not hold `mutex_` (lost case)
    int first_error_ = 0;
    bool lost_ = false;
};

// A trap over the requests made while it lives (with the connection's mutex held).
class ErrorTrap {
public:
    explicit ErrorTrap(Connection& connection) : connection_(connection) { connection_.begin_trap(); }
    // XSync, then the first error's code (0: none). Call once.
    int finish() { return connection_.end_trap(); }

private:
    Connection& connection_;
};

// Properties. Each answers none when the window has no such property, when it has another type
// (AnyPropertyType accepts every type) or format, or when the request fails.
std::optional<std::vector<unsigned long>> property_longs(Display* display, Window window, Atom property,
                                                         Atom type);
std::optional<std::string> property_bytes(Display* display, Window window, Atom property, Atom type);
std::optional<unsigned long> property_long(Display* display, Window window, Atom property, Atom type);

}  // namespace tw::platform::x11
