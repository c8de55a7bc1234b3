#include "platform/desktop.hpp"

namespace tw::platform {

std::string Hotkey::to_string() const {
    std::string s;
    if (control) s += "Ctrl+";
    if (alt) s += "Alt+";
    if (shift) s += "Shift+";
    if (super) s += "Super+";
    return s + key;
}

}  // namespace tw::platform
