// The simulated desktop services. Each records what the system did to it and can be driven as a user or
// another program would (click the tray, press a hotkey, pick a notification action).
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/desktop.hpp"

namespace tw::platform::sim {

class SimClipboard : public Clipboard {
public:
    Result<std::optional<std::string>> read_text() override;
    Result<void> write_text(const std::string& text) override;
    void set(std::optional<std::string> text);

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

class SimTray : public Tray {
public:
    Result<void> add(const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) override;
    Result<void> set_tooltip(const std::string& id, const std::string& tooltip) override;
    // The user acts on the icon; false when there is no such icon.
    bool act(const std::string& id, const TrayEvent& event);
    std::optional<TrayIconSpec> icon(const std::string& id);
    size_t count();

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<TrayIconSpec, std::function<void(const TrayEvent&)>>> icons_;
};

class SimNotifications : public Notifications {
public:
    explicit SimNotifications(bool permission = true) : permission_(permission) {}
    bool permission_granted() override;
    Result<void> show(const Notification& n) override;
    void on_action(std::function<void(const Notification&, const std::string&)> handler) override;
    std::vector<Notification> shown();
    // The user picks an action on the notification shown at `index`; false when there is none.
    bool act(size_t index, const std::string& action_id);

private:
    std::mutex mutex_;
    bool permission_;
    std::vector<Notification> shown_;
    std::vector<std::function<void(const Notification&, const std::string&)>> handlers_;
};

class SimRegistry : public Registry {
public:
    Result<void> set_string(const std::string& key, const std::string& name, const std::string& value) override;
    Result<std::optional<std::string>> get_string(const std::string& key, const std::string& name) override;
    void set_failure(std::optional<std::string> text);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> values_;
    std::optional<std::string> failure_;
};

class SimHotkeys : public Hotkeys {
public:
    Result<void> register_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler) override;
    Result<void> unregister_hotkey(const Hotkey& hotkey) override;
    // Another program holds the hotkey: registering it fails.
    void take(const std::string& hotkey);
    // The user presses or releases keys; false when no handler has the hotkey.
    bool send(const std::string& hotkey, KeyState state);
    bool registered(const std::string& hotkey);

private:
    std::mutex mutex_;
    std::set<std::string> taken_;
    std::map<std::string, std::function<void(KeyState)>> handlers_;
};

// Records what was opened.
class SimOpener : public Opener {
public:
    Result<void> open(const std::string& target, const std::optional<std::string>& with) override;
    std::vector<std::string> opened();

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

class SimAutostart : public Autostart {
public:
    Result<void> enable(const std::vector<std::string>& args) override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;
    std::optional<std::vector<std::string>> arguments();

private:
    std::mutex mutex_;
    std::optional<std::vector<std::string>> args_;
};

}  // namespace tw::platform::sim
