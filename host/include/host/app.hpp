// The desktop web-view framework: an application assembled from plug-ins, managed state, an invoke handler and
// a setup hook, run on an event loop with windows whose pages call commands and receive events.
#pragma once

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "host/event_loop.hpp"
#include "host/invoke.hpp"
#include "host/runtime.hpp"
#include "host/semver.hpp"
#include "host/window.hpp"
#include "platform/services.hpp"

namespace tw::host {

// The exit code with which a restart request leaves the event loop.
inline constexpr int kRestartExitCode = INT_MAX;

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<WindowOptions> windows;
    std::string csp;
    bool with_global_api = false;
    std::vector<std::string> bundle_icons;
    std::map<std::string, Json> plugins;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Decides whether a window's page may call a framework or plug-in command key.
using CommandAuthority = std::function<bool(std::string_view label, std::string_view key, bool local_origin)>;
// Decides whether the application's own pages in a window may record the microphone through their web view
// (audio only: never a camera or the screen).
using MicrophoneAuthority = std::function<bool(std::string_view label)>;

// Everything the application is built from; immutable once built.
struct Context {
    Config config;
    PackageInfo package;
    // The embedded interface files; the asset server answers pages from it.
    const assets::AssetTable* assets = nullptr;
    // Which framework and plug-in command keys each window may call; none when unset.
    CommandAuthority authority;
    // Which windows' own pages may use the microphone; none when unset.
    MicrophoneAuthority microphone;
    // The icon of windows that set none: 16 x 16 raw RGBA.
    std::span<const uint8_t> default_window_icon;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

class RunEvent {
public:
    RunEvent(RunEventKind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    RunEventKind kind() const { return kind_; }
    // For ExitRequested: the requested code; none when the last window closed.
    std::optional<int> code() const { return code_; }
    void prevent_exit() const { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    RunEventKind kind_;
    std::optional<int> code_;
    mutable bool prevented_ = false;
};

// What shows windows to a person (or to nobody): told of every window and every event delivered to one.
class AppHandle;
class Plugin;

class WebviewBackend {
public:
    virtual ~WebviewBackend() = default;
    // The I/O context of the backend's own connections. The event loop runs on it, so that their handlers share
    // the loop thread with commands and window work; none: the loop runs on a context of its own.
    virtual std::shared_ptr<boost::asio::io_context> io_context() { return nullptr; }
    // Called once when the application is built, before any window exists.
    virtual void attach(const AppHandle&) {}
    virtual void window_created(const Window&) {}
    virtual void window_changed(const Window&) {}
    virtual void window_destroyed(const std::string& /*label*/) {}
    virtual void deliver_event(const Window& window, std::string_view event, const std::string& payload_json) = 0;
    // Calls a callback the window's page registered (a channel, such as a download's progress).
    virtual void deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) = 0;
};

// A cheap, copyable reference to the running application, usable from any thread.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const Context& context() const;
    const platform::Services& platform() const;
    Runtime& runtime() const;
    EventLoop& loop() const;

    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    Result<Window> create_window(WindowOptions options) const;

    // Emits to every window / to the window with that label. The payload is JSON text.
    Result<void> emit(std::string_view event, std::string payload_json) const;
    Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) const;

    // Runs fn on the event-loop thread: now when already there, otherwise posted.
    Result<void> run_on_main_thread(std::function<void()> fn) const;
    // Asks the event loop to end with the code; the run callback may prevent it.
    void request_exit(int code) const;
    void restart() const { request_exit(kRestartExitCode); }

    // A page of the window invokes a command; the answer goes to the responder. Runs on the loop thread.
    void invoke(const Window& window, std::string cmd, Body body, Responder responder,
                bool local_origin = true) const;

    // The listeners a window's page registered for an event: (listener id, page callback id).
    std::vector<std::pair<uint32_t, uint32_t>> listeners(std::string_view label, std::string_view event) const;
    // Forgets every listener of the window's page (it loaded anew, its callbacks are gone).
    void remove_listeners(std::string_view label) const;

    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_state(typeid(T)));
    }
    template <class T>
    T& state() const {
        auto s = try_state<T>();
        if (!s) throw std::logic_error(std::string("state not managed for type ") + typeid(T).name());
        return *s;
    }
    // Adds a managed state; false (and nothing changes) when one of that type exists.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return add_state(typeid(T), std::move(value));
    }

    const std::shared_ptr<AppCore>& core() const { return core_; }
    // The folder the application's resources ship in: $TALLOWICK_RESOURCE_DIR when set, else the executable's
    // folder; "unknown path" when neither can be found.
    Result<std::filesystem::path> resource_dir() const;
    // A relative path resolved against the resource folder.
    Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

    // The registered plug-in of that name, or nullptr.
    Plugin* plugin(std::string_view name) const;

private:
    std::shared_ptr<void> find_state(std::type_index type) const;
    bool add_state(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<AppCore> core_;
};

// A plug-in: commands reached by "plugin:<name>|<command>", a setup step, and run events.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual Result<void> setup(const AppHandle&) { return {}; }
    // Handles one command of the plug-in; false when it has no such command.
    virtual bool invoke(std::string_view command, Invocation& invocation) = 0;
    virtual void on_run_event(const AppHandle&, const RunEvent&) {}
};

using InvokeHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunCallback = std::function<void(const AppHandle&, const RunEvent&)>;

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : handle_(std::move(core)) {}
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppHandle& handle() const { return handle_; }
    // Runs the event loop on the calling thread: creates the configured windows, calls the setup hook, then serves
    // until an exit request goes through. Returns the exit code. A setup failure ends start-up with a panic.
    int run(RunCallback callback);

private:
    AppHandle handle_;
};

class Builder {
public:
    Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // A second state of the same type ends start-up.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        return add_state(typeid(T), std::move(value));
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Builds the application on the given platform and web-view backend.
    Result<std::unique_ptr<App>> build(Context context, platform::Services platform,
                                       std::shared_ptr<WebviewBackend> webview);

    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

private:
    Builder& add_state(std::type_index type, std::shared_ptr<void> value);
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    InvokeHandler invoke_handler_;
    SetupHook setup_;
};

// Ends the process as an unrecoverable failure: the message on standard error, exit status 101.
[[noreturn]] void panic(std::string_view message);

}  // namespace tw::host
