#include "x11/x11_services.hpp"

#include "x11/hotkeys.hpp"
#include "x11/keyboard.hpp"
#include "x11/monitors.hpp"
#include "x11/windows.hpp"

namespace tw::platform::x11 {

bool display_available(const char* display_name) {
    return Connection::open(display_name).ok();
}

Result<X11Services> open_x11_services(const char* display_name) {
    auto monitors = Connection::open(display_name);
    if (!monitors) return std::move(monitors).take_error();
    auto windows = Connection::open(display_name);
    if (!windows) return std::move(windows).take_error();
    auto keyboard = Connection::open(display_name);
    if (!keyboard) return std::move(keyboard).take_error();
    auto hotkey_connection = Connection::open(display_name);
    if (!hotkey_connection) return std::move(hotkey_connection).take_error();
    auto hotkeys = X11Hotkeys::start(std::move(*hotkey_connection));
    if (!hotkeys) return std::move(hotkeys).take_error();
    return X11Services{
        std::make_shared<X11Monitors>(std::move(*monitors)),
        std::make_shared<X11Windows>(std::move(*windows)),
        std::make_shared<X11Keyboard>(std::move(*keyboard)),
        std::move(*hotkeys),
    };
}

}  // namespace tw::platform::x11
