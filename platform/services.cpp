#include "platform/services.hpp"

namespace tw::platform {

std::vector<std::string> missing_services(const Services& s) {
    const std::pair<const char*, bool> set[] = {
        {"monitors", bool(s.monitors)},       {"clipboard", bool(s.clipboard)},
        {"tray", bool(s.tray)},               {"notifications", bool(s.notifications)},
        {"registry", bool(s.registry)},       {"url_schemes", bool(s.url_schemes)},
        {"hotkeys", bool(s.hotkeys)},         {"opener", bool(s.opener)},
        {"autostart", bool(s.autostart)},     {"credentials", bool(s.credentials)},
        {"processes", bool(s.processes)},     {"installer", bool(s.installer)},
        {"windows", bool(s.windows)},         {"keyboard", bool(s.keyboard)},
        {"audio", bool(s.audio)},             {"loopback", bool(s.loopback)},
        {"automation", bool(s.automation)},   {"sound_captures", bool(s.sound_captures)},
        {"capture", bool(s.capture)},         {"encoders", bool(s.encoders)},
        {"clock", bool(s.clock)},
    };
    // A service added to `Services` and not to the list above breaks the build here: besides the list there are
    // `screen_copy`, which may be none, and the flags, which together take one more pointer's alignment.
    static_assert(sizeof(Services) == (sizeof(set) / sizeof(set[0]) + 1) * sizeof(std::shared_ptr<Clock>) +
                                          alignof(std::shared_ptr<Clock>),
                  "list every service of Services in missing_services()");
    std::vector<std::string> missing;
    for (const auto& [name, present] : set)
        if (!present) missing.emplace_back(name);
    return missing;
}

}  // namespace tw::platform
