#include "sim/world.hpp"

#include <fstream>

namespace tw::platform {

Result<MonitorInfo> primary_monitor(Monitors& monitors) {
    auto list = monitors.enumerate();
    if (!list) return std::move(list).take_error();
    if (list->empty()) return err("No displays available");
    for (auto& m : *list)
        if (m.primary) return m;
    return list->front();
}

}  // namespace tw::platform

namespace tw::platform::sim {

using nlohmann::json;

Result<std::vector<MonitorInfo>> SimMonitors::enumerate() {
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    return monitors_;
}

void SimMonitors::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(mutex_);
    failure_ = std::move(text);
}

Services World::services() const {
    return Services{monitors, clipboard, tray, notifications, registry, hotkeys, opener, autostart, credentials, processes, installer, nullptr, nullptr, nullptr};
}

World default_world() {
    MonitorInfo m{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 1.0, true};
    World w;
    w.monitors = std::make_shared<SimMonitors>(std::vector<MonitorInfo>{m});
    return w;
}

namespace {

// Reads optional members of one object; the first member of the wrong type is remembered as the error.
class Reader {
public:
    Reader(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}
    template <class T>
    T get(const char* key, T fallback) {
        auto it = obj_.find(key);
        if (it == obj_.end()) return fallback;
        try {
            return it->get<T>();
        } catch (const json::exception&) {
            if (!error_) error_ = "world file: " + where_ + "." + key + " has the wrong type";
            return fallback;
        }
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    const json& obj_;
    std::string where_;
    std::optional<std::string> error_;
};

Result<std::vector<MonitorInfo>> parse_monitors(const json& list) {
    if (!list.is_array()) return err("world file: monitors must be an array");
    std::vector<MonitorInfo> out;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string where = "monitors[" + std::to_string(i) + "]";
        if (!list[i].is_object()) return err("world file: " + where + " must be an object");
        Reader r(list[i], where);
        MonitorInfo m{r.get<std::string>("name", ""),     r.get<int32_t>("x", 0),          r.get<int32_t>("y", 0),
                      r.get<uint32_t>("width", 1920),     r.get<uint32_t>("height", 1080), r.get<double>("scale", 1.0),
                      r.get<bool>("primary", false)};
        if (r.error()) return err(*r.error());
        if (m.scale_factor <= 0) return err("world file: " + where + ".scale must be positive");
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

Result<World> parse_world(const json& doc) {
    if (!doc.is_object()) return err("world file: the document must be an object");
    World world = default_world();
    if (auto it = doc.find("monitors"); it != doc.end()) {
        auto monitors = parse_monitors(*it);
        if (!monitors) return std::move(monitors).take_error();
        world.monitors = std::make_shared<SimMonitors>(std::move(*monitors));
    }
    if (auto it = doc.find("clipboard"); it != doc.end()) {
        if (!it->is_string() && !it->is_null()) return err("world file: clipboard must be a string or null");
        if (it->is_string()) world.clipboard->set(it->get<std::string>());
    }
    if (auto it = doc.find("hotkeys_taken"); it != doc.end()) {
        if (!it->is_array()) return err("world file: hotkeys_taken must be an array of strings");
        for (const auto& h : *it) {
            if (!h.is_string()) return err("world file: hotkeys_taken must be an array of strings");
            world.hotkeys->take(h.get<std::string>());
        }
    }
    if (auto it = doc.find("notifications_allowed"); it != doc.end()) {
        if (!it->is_boolean()) return err("world file: notifications_allowed must be a boolean");
        world.notifications = std::make_shared<SimNotifications>(it->get<bool>());
    }
    if (auto it = doc.find("registry_fails"); it != doc.end()) {
        if (!it->is_string() && !it->is_null()) return err("world file: registry_fails must be a string or null");
        if (it->is_string()) world.registry->set_failure(it->get<std::string>());
    }
    return world;
}

Result<World> load_world(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return err("world file: cannot open " + file.string());
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) return err("world file: " + file.string() + " is not valid JSON");
    return parse_world(doc);
}

}  // namespace tw::platform::sim
