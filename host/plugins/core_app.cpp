// The "app" command group: the application's identity as the context gives it, and the pages' listeners of
// application events.
#include <mutex>
#include <vector>

#include "base/json_write.hpp"
#include "host/plugins/core.hpp"

namespace tw::host {

namespace {

using commands::Entry;
using commands::ok_null;

// A page's channel for an application event.
struct AppListener {
    Window window;
    std::string event;
    uint32_t channel;
};

// Managed by the group when it is set up.
struct AppListeners {
    std::mutex mutex;
    std::vector<AppListener> list;
};

// A closed window answers every request with an error.
bool is_open(const Window& w) {
    return w.is_visible().ok();
}

Result<std::string> version(Invocation& inv, std::string_view) {
    return json::encode(inv.handle().context().package.version.to_string());
}

Result<std::string> name(Invocation& inv, std::string_view) {
    return json::encode(inv.handle().context().config.product_name);
}

Result<std::string> identifier(Invocation& inv, std::string_view) {
    return json::encode(inv.handle().context().config.identifier);
}

Result<std::string> framework_version(Invocation&, std::string_view) {
    return json::encode(kFrameworkVersion);
}

// The running program was not installed from a package.
Result<std::string> bundle_type(Invocation&, std::string_view) {
    return ok_null();
}

Result<std::string> register_listener(Invocation& inv, std::string_view command) {
    auto event = arg<std::string>(inv, command, "event");
    auto handler = arg<uint32_t>(inv, command, "handler");
    auto& listeners = inv.handle().state<AppListeners>();
    std::lock_guard lk(listeners.mutex);
    listeners.list.push_back(AppListener{inv.window, std::move(event), handler});
    return ok_null();
}

Result<std::string> remove_listener(Invocation& inv, std::string_view command) {
    auto event = arg<std::string>(inv, command, "event");
    auto channel = arg<uint32_t>(inv, command, "channelId");
    auto& listeners = inv.handle().state<AppListeners>();
    std::lock_guard lk(listeners.mutex);
    std::erase_if(listeners.list, [&](const AppListener& l) {
        return l.channel == channel && l.event == event && l.window.label() == inv.window.label();
    });
    return ok_null();
}

constexpr Entry kAppCommands[] = {
    {"bundle_type", &bundle_type},
    {"framework_version", &framework_version},
    {"identifier", &identifier},
    {"name", &name},
    {"register_listener", &register_listener},
    {"remove_listener", &remove_listener},
    {"version", &version},
};

class AppPlugin : public commands::TablePlugin {
public:
    AppPlugin() : TablePlugin("app", kAppCommands) {}
    Result<void> setup(const AppHandle& app) override {
        app.manage(std::make_shared<AppListeners>());
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() {
    return std::make_unique<AppPlugin>();
}

void emit_app_event(const AppHandle& app, std::string_view event, const std::string& payload_json) {
    auto listeners = app.try_state<AppListeners>();
    if (!listeners) return;
    std::vector<AppListener> targets;
    {
        std::lock_guard lk(listeners->mutex);
        std::erase_if(listeners->list, [](const AppListener& l) { return !is_open(l.window); });
        for (const auto& l : listeners->list)
            if (l.event == event) targets.push_back(l);
    }
    for (auto& l : targets) (void)l.window.send_to_callback(l.channel, payload_json);
}

}  // namespace tw::host
