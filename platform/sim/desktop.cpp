#include "sim/desktop.hpp"

namespace tw::platform::sim {

Result<std::optional<std::string>> SimClipboard::read_text() {
    std::lock_guard lk(mutex_);
    return text_;
}
Result<void> SimClipboard::write_text(const std::string& text) {
    std::lock_guard lk(mutex_);
    text_ = text;
    return {};
}
void SimClipboard::set(std::optional<std::string> text) {
    std::lock_guard lk(mutex_);
    text_ = std::move(text);
}

Result<void> SimTray::add(const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) {
    std::lock_guard lk(mutex_);
    if (icons_.count(spec.id)) return err("a tray icon with id `" + spec.id + "` already exists");
    icons_[spec.id] = {spec, std::move(handler)};
    return {};
}
Result<void> SimTray::set_tooltip(const std::string& id, const std::string& tooltip) {
    std::lock_guard lk(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return err("tray icon not found");
    it->second.first.tooltip = tooltip;
    return {};
}
bool SimTray::act(const std::string& id, const TrayEvent& event) {
    std::function<void(const TrayEvent&)> handler;
    {
        std::lock_guard lk(mutex_);
        auto it = icons_.find(id);
        if (it == icons_.end()) return false;
        handler = it->second.second;
    }
    if (handler) handler(event);
    return true;
}
std::optional<TrayIconSpec> SimTray::icon(const std::string& id) {
    std::lock_guard lk(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second.first;
}
size_t SimTray::count() {
    std::lock_guard lk(mutex_);
    return icons_.size();
}

bool SimNotifications::permission_granted() {
    std::lock_guard lk(mutex_);
    return permission_;
}
Result<void> SimNotifications::show(const Notification& n) {
    std::lock_guard lk(mutex_);
    if (!permission_) return err("notifications are not allowed");
    shown_.push_back(n);
    return {};
}
void SimNotifications::on_action(std::function<void(const Notification&, const std::string&)> handler) {
    std::lock_guard lk(mutex_);
    handlers_.push_back(std::move(handler));
}
std::vector<Notification> SimNotifications::shown() {
    std::lock_guard lk(mutex_);
    return shown_;
}
bool SimNotifications::act(size_t index, const std::string& action_id) {
    Notification n;
    std::vector<std::function<void(const Notification&, const std::string&)>> handlers;
    {
        std::lock_guard lk(mutex_);
        if (index >= shown_.size()) return false;
        n = shown_[index];
        handlers = handlers_;
    }
    for (auto& h : handlers) h(n, action_id);
    return true;
}

Result<void> SimRegistry::set_string(const std::string& key, const std::string& name, const std::string& value) {
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    values_[{key, name}] = value;
    return {};
}
Result<std::optional<std::string>> SimRegistry::get_string(const std::string& key, const std::string& name) {
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    auto it = values_.find({key, name});
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}
void SimRegistry::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(mutex_);
    failure_ = std::move(text);
}

Result<void> SimHotkeys::register_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler) {
    std::string name = hotkey.to_string();
    std::lock_guard lk(mutex_);
    if (taken_.count(name) || handlers_.count(name)) return err("HotKey already registered: " + name);
    handlers_[name] = std::move(handler);
    return {};
}
Result<void> SimHotkeys::unregister_hotkey(const Hotkey& hotkey) {
    std::lock_guard lk(mutex_);
    handlers_.erase(hotkey.to_string());
    return {};
}
void SimHotkeys::take(const std::string& hotkey) {
    std::lock_guard lk(mutex_);
    taken_.insert(hotkey);
}
bool SimHotkeys::send(const std::string& hotkey, KeyState state) {
    std::function<void(KeyState)> handler;
    {
        std::lock_guard lk(mutex_);
        auto it = handlers_.find(hotkey);
        if (it == handlers_.end()) return false;
        handler = it->second;
    }
    handler(state);
    return true;
}
bool SimHotkeys::registered(const std::string& hotkey) {
    std::lock_guard lk(mutex_);
    return handlers_.count(hotkey) > 0;
}

Result<void> SimOpener::open(const std::string& target, const std::optional<std::string>&) {
    std::lock_guard lk(mutex_);
    opened_.push_back(target);
    return {};
}
std::vector<std::string> SimOpener::opened() {
    std::lock_guard lk(mutex_);
    return opened_;
}

Result<void> SimAutostart::enable(const std::vector<std::string>& args) {
    std::lock_guard lk(mutex_);
    args_ = args;
    return {};
}
Result<void> SimAutostart::disable() {
    std::lock_guard lk(mutex_);
    args_.reset();
    return {};
}
Result<bool> SimAutostart::is_enabled() {
    std::lock_guard lk(mutex_);
    return args_.has_value();
}
std::optional<std::vector<std::string>> SimAutostart::arguments() {
    std::lock_guard lk(mutex_);
    return args_;
}

}  // namespace tw::platform::sim
