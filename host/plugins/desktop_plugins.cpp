#include <algorithm>
#include <mutex>

#include "base/json_write.hpp"
#include "host/args.hpp"
#include "host/plugins/desktop.hpp"

namespace tw::host {

namespace {

// Runs one command: argument errors become the rejection, a result is encoded, an error text rejects.
template <class F>
bool answer_with(Invocation& inv, F&& fn) {
    try {
        auto result = fn();
        if (!result) {
            inv.responder.reject_text(result.error());
        } else if constexpr (std::is_same_v<std::decay_t<decltype(result)>, Result<void>>) {
            inv.responder.resolve("null");
        } else {
            inv.responder.resolve(json::encode(*result));
        }
    } catch (const ArgError& e) {
        inv.responder.reject_text(e.text);
    }
    return true;
}

std::vector<std::string> configured_schemes(const AppHandle& app) {
    std::vector<std::string> out;
    auto it = app.context().config.plugins.find("deep-link");
    if (it == app.context().config.plugins.end()) return out;
    const Json& cfg = it->second;
    if (cfg.is_object() && cfg.contains("desktop") && cfg["desktop"].is_object() && cfg["desktop"].contains("schemes"))
        for (const auto& s : cfg["desktop"]["schemes"])
            if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

class DeepLinkPlugin : public Plugin {
public:
    explicit DeepLinkPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string name() const override { return "deep-link"; }
    Result<void> setup(const AppHandle& app) override {
        schemes_ = configured_schemes(app);
        return {};
    }
    bool invoke(std::string_view command, Invocation& inv) override {
        if (command != "get_current") return false;
        return answer_with(inv, [&]() -> Result<std::optional<std::vector<std::string>>> {
            std::vector<std::string> urls;
            for (size_t i = 1; i < args_.size(); ++i)
                for (const auto& s : schemes_)
                    if (args_[i].rfind(s + "://", 0) == 0) urls.push_back(args_[i]);
            if (urls.empty()) return std::optional<std::vector<std::string>>{};
            return std::optional<std::vector<std::string>>{urls};
        });
    }

private:
    std::vector<std::string> args_;
    std::vector<std::string> schemes_;
};

struct ActionType {
    std::string id;
    struct Action {
        std::string id;
        std::string title;
        static constexpr auto json_fields() {
            return std::tuple{json::field("id", &Action::id), json::field("title", &Action::title)};
        }
    };
    std::vector<Action> actions;
    static constexpr const char* json_name = "ActionType";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &ActionType::id), json::field("actions", &ActionType::actions)};
    }
};

struct NotifyOptions {
    std::optional<int64_t> id;
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> actionTypeId;
    static constexpr const char* json_name = "NotificationData";
    static constexpr auto json_fields() {
        using N = NotifyOptions;
        return std::tuple{json::field("id", &N::id), json::field("title", &N::title), json::field("body", &N::body),
                          json::field("actionTypeId", &N::actionTypeId)};
    }
};

class NotificationPlugin : public Plugin {
public:
    std::string name() const override { return "notification"; }

    Result<void> setup(const AppHandle& app) override {
        auto centre = app.platform().notifications;
        if (!centre) return {};
        std::weak_ptr<AppCore> weak = app.core();
        centre->on_action([this, weak](const platform::Notification& n, const std::string& action) {
            auto core = weak.lock();
            if (!core) return;
            AppHandle handle(core);
            std::string payload = "{\"actionId\":" + json::encode(action) + ",\"notification\":{\"id\":" +
                                  json::encode(n.id) + ",\"title\":" + json::encode(n.title) + ",\"body\":" +
                                  json::encode(n.body) + ",\"actionTypeId\":" + json::encode(n.action_type) + "}}";
            std::vector<std::pair<std::string, uint32_t>> targets;
            {
                std::lock_guard lk(mutex_);
                targets = listeners_;
            }
            for (auto& [label, handler] : targets)
                if (auto w = handle.get_window(label)) (void)w->send_to_callback(handler, payload);
        });
        return {};
    }

    bool invoke(std::string_view command, Invocation& inv) override {
        auto centre = inv.handle().platform().notifications;
        auto granted = [&] { return centre && centre->permission_granted(); };
        if (command == "is_permission_granted")
            return answer_with(inv, [&]() -> Result<bool> { return granted(); });
        if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
            return answer_with(inv, [&]() -> Result<std::string> { return std::string(granted() ? "granted" : "denied"); });
        if (command == "notify" || command == "show")
            return answer_with(inv, [&]() -> Result<void> {
                auto o = arg<NotifyOptions>(inv, command, "options");
                return show(centre, o);
            });
        if (command == "batch")
            return answer_with(inv, [&]() -> Result<void> {
                for (const auto& o : arg<std::vector<NotifyOptions>>(inv, command, "notifications"))
                    if (auto r = show(centre, o); !r) return r;
                return {};
            });
        if (command == "register_action_types")
            return answer_with(inv, [&]() -> Result<void> {
                auto types = arg<std::vector<ActionType>>(inv, command, "types");
                std::lock_guard lk(mutex_);
                for (auto& t : types) action_types_.push_back(std::move(t));
                return {};
            });
        if (command == "register_listener")
            return answer_with(inv, [&]() -> Result<void> {
                auto event = arg<std::string>(inv, command, "event");
                auto handler = arg<uint32_t>(inv, command, "handler");
                if (event != "actionPerformed") return err("unknown notification event `" + event + "`");
                std::lock_guard lk(mutex_);
                listeners_.emplace_back(inv.window.label(), handler);
                return {};
            });
        if (command == "get_active" || command == "get_pending" || command == "list_channels")
            return answer_with(inv, [&]() -> Result<Json> { return Json::array(); });
        if (command == "cancel" || command == "remove_active" || command == "create_channel" ||
            command == "delete_channel")
            return answer_with(inv, [&]() -> Result<void> { return {}; });
        return false;
    }

private:
    Result<void> show(const std::shared_ptr<platform::Notifications>& centre, const NotifyOptions& o) {
        if (!centre) return err("notifications are not available");
        platform::Notification n{o.title, o.body.value_or(""), o.actionTypeId, o.id, {}};
        if (o.actionTypeId) {
            // The buttons of the type as it was last registered.
            std::lock_guard lk(mutex_);
            auto type = std::find_if(action_types_.rbegin(), action_types_.rend(),
                                     [&](const ActionType& t) { return t.id == *o.actionTypeId; });
            if (type != action_types_.rend())
                for (const auto& a : type->actions) n.actions.push_back({a.id, a.title});
        }
        return centre->show(n);
    }

    std::mutex mutex_;
    std::vector<ActionType> action_types_;
    std::vector<std::pair<std::string, uint32_t>> listeners_;
};

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool invoke(std::string_view command, Invocation& inv) override {
        if (command == "restart")
            return answer_with(inv, [&]() -> Result<void> {
                inv.handle().restart();
                return {};
            });
        if (command == "exit")
            return answer_with(inv, [&]() -> Result<void> {
                inv.handle().request_exit(static_cast<int>(arg<std::optional<int32_t>>(inv, command, "code").value_or(0)));
                return {};
            });
        return false;
    }
};

class GlobalShortcutPlugin : public Plugin {
public:
    explicit GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
    std::string name() const override { return "global-shortcut"; }
    bool invoke(std::string_view, Invocation&) override { return false; }

    Result<void> add(const AppHandle& app, const platform::Hotkey& hotkey, ShortcutHeld held) {
        auto keys = app.platform().hotkeys;
        if (!keys) return err("global shortcuts are not available");
        std::weak_ptr<AppCore> weak = app.core();
        auto pressed = [weak, hotkey, handler = handler_](platform::KeyState state) {
            auto core = weak.lock();
            if (!core || !handler) return;
            AppHandle handle(core);
            (void)handle.run_on_main_thread([handle, hotkey, state, handler] { handler(handle, hotkey, state); });
        };
        if (!held) return keys->register_hotkey(hotkey, std::move(pressed));
        return keys->keep_hotkey(
            hotkey, std::move(pressed),
            [weak, held = std::move(held)](const std::optional<std::string>& conflict) {
                auto core = weak.lock();
                if (!core) return;
                AppHandle handle(core);
                (void)handle.run_on_main_thread([handle, held, conflict] { held(handle, conflict); });
            });
    }

private:
    ShortcutHandler handler_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> launch_args) {
    return std::make_unique<DeepLinkPlugin>(std::move(launch_args));
}

Result<void> register_deep_link_schemes(const AppHandle& app, const std::string& executable) {
    // A desktop with a registration of its own for URL schemes takes it; otherwise the user's registry.
    if (auto handlers = app.platform().url_schemes) {
        for (const auto& scheme : configured_schemes(app))
            if (auto r = handlers->register_handler(scheme, app.context().config.product_name, executable);
                !r)
                return r;
        return {};
    }
    auto registry = app.platform().registry;
    if (!registry) return err("the registry is not available");
    for (const auto& scheme : configured_schemes(app)) {
        std::string key = "Software\\Classes\\" + scheme;
        for (auto [k, name, value] : {std::tuple{key, std::string(), "URL:" + scheme + " protocol"},
                                      std::tuple{key, std::string("URL Protocol"), std::string()},
                                      std::tuple{key + "\\DefaultIcon", std::string(), executable + ",0"},
                                      std::tuple{key + "\\shell\\open\\command", std::string(),
                                                 "\"" + executable + "\" \"%1\""}})
            if (auto r = registry->set_string(k, name, value); !r) return r;
    }
    return {};
}

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> make_global_shortcut_plugin(ShortcutHandler handler) {
    return std::make_unique<GlobalShortcutPlugin>(std::move(handler));
}

Result<void> register_global_shortcut(const AppHandle& app, const platform::Hotkey& hotkey,
                                      ShortcutHeld held) {
    auto* plugin = dynamic_cast<GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
    if (!plugin) return err("the global shortcut plug-in is not registered");
    return plugin->add(app, hotkey, std::move(held));
}

}  // namespace tw::host
