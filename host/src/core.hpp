// The application's shared core behind AppHandle and Window.
#pragma once

#include <map>
#include <mutex>

#include "host/app.hpp"

namespace tw::host {

struct WindowRecord {
    WindowOptions options;
    mutable std::mutex mutex;
    WindowState state;
    // Where a maximized window goes back to.
    struct {
        int32_t x = 0, y = 0;
        uint32_t width = 0, height = 0;
    } restored;
    bool destroyed = false;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
};

// A page's subscription to an event, made through "plugin:event|listen".
struct Listener {
    uint32_t id;
    std::string window;
    std::string event;
    uint32_t handler;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    Context context;
    platform::Services platform;
    std::shared_ptr<WebviewBackend> webview;
    EventLoop loop;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup;
    RunCallback run_callback;

    std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::mutex windows_mutex;
    std::vector<std::shared_ptr<WindowRecord>> windows;

    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    uint32_t next_listener = 1;

    Window window_of(const std::shared_ptr<WindowRecord>& rec) { return Window(rec, weak_from_this()); }
    std::vector<std::shared_ptr<WindowRecord>> window_list();
    void changed(const std::shared_ptr<WindowRecord>& rec);
    void destroyed(const std::shared_ptr<WindowRecord>& rec);
    void focus_only(const std::shared_ptr<WindowRecord>& rec);
    void dispatch(Invocation& inv);
    void exit_requested(std::optional<int> code);
};

}  // namespace tw::host
