// The application's builder: plug-ins, managed state, the invoke handler and the setup hook, put together into an
// App on a web-view backend.
#include <stdexcept>

#include "core.hpp"

namespace tw::host {

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
    for (auto& [t, v] : states_)
        if (t == type)
            throw std::logic_error(std::string("state for type '") + type.name() + "' is already being managed");
    states_.emplace_back(type, std::move(value));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

std::unique_ptr<Plugin> make_event_plugin();
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

Result<std::unique_ptr<App>> Builder::build(Context context, platform::Services platform,
                                            std::shared_ptr<WebviewBackend> webview) {
    if (!webview) return err("no web-view backend");
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->platform = std::move(platform);
    core->webview = std::move(webview);
    core->runtime = std::make_unique<Runtime>();
    core->plugins.push_back(make_event_plugin());
    for (auto& p : make_core_plugins()) core->plugins.push_back(std::move(p));
    for (auto& p : plugins_) core->plugins.push_back(std::move(p));
    plugins_.clear();
    for (auto& [t, v] : states_) core->states.emplace(t, std::move(v));
    states_.clear();
    core->invoke_handler = std::move(invoke_handler_);
    core->setup = std::move(setup_);
    core->loop.adopt(core->webview->io_context());
    AppHandle handle(core);
    core->webview->attach(handle);
    for (auto& p : core->plugins) {
        auto r = p->setup(handle);
        if (!r) return err("plugin " + p->name() + " failed to initialize: " + r.error());
    }
    return std::make_unique<App>(core);
}

}  // namespace tw::host
