// The application's shared core: the window list, the focus among the windows, a window's end, the exit request
// and the dispatch of a command to its handler.
#include <algorithm>
#include <optional>

#include "base/thread_check.hpp"
#include "core.hpp"

namespace tw::host {

std::vector<std::shared_ptr<WindowRecord>> AppCore::window_list() {
    std::lock_guard lk(windows_mutex);
    return windows;
}

void AppCore::changed(const std::shared_ptr<WindowRecord>& rec) { webview->window_changed(window_of(rec)); }

void AppCore::focus_only(const std::shared_ptr<WindowRecord>& rec) {
    for (auto& other : window_list()) {
        if (other == rec) continue;
        bool was;
        {
            std::lock_guard lk(other->mutex);
            was = other->state.focused;
            other->state.focused = false;
        }
        if (was) changed(other);
    }
}

void AppCore::destroyed(const std::shared_ptr<WindowRecord>& rec) {
    bool last;
    {
        std::lock_guard lk(windows_mutex);
        windows.erase(std::remove(windows.begin(), windows.end(), rec), windows.end());
        last = windows.empty();
    }
    AppHandle(shared_from_this()).remove_listeners(rec->options.label);
    webview->window_destroyed(rec->options.label);
    if (last) (void)loop.post([self = shared_from_this()] { self->exit_requested(std::nullopt); });
}

void AppCore::exit_requested(std::optional<int> code) {
    AppHandle handle(shared_from_this());
    RunEvent ev(RunEventKind::ExitRequested, code);
    if (run_callback) run_callback(handle, ev);
    for (auto& p : plugins) p->on_run_event(handle, ev);
    if (ev.exit_prevented()) return;
    RunEvent exit(RunEventKind::Exit, code);
    if (run_callback) run_callback(handle, exit);
    for (auto& p : plugins) p->on_run_event(handle, exit);
    loop.stop(code.value_or(0));
}

void AppCore::dispatch(Invocation& inv) {
    TW_ASSERT_ON_THREAD(loop.is_loop_thread(), "the loop thread");
    constexpr std::string_view prefix = "plugin:";
    std::string_view cmd = inv.cmd;
    if (cmd.substr(0, prefix.size()) == prefix) {
        if (!context.authority || !context.authority(inv.window.label(), cmd, inv.local_origin)) {
            inv.responder.reject_text("Command " + inv.cmd + " not allowed by ACL");
            return;
        }
        std::string_view rest = cmd.substr(prefix.size());
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            std::string_view group = rest.substr(0, bar), command = rest.substr(bar + 1);
            for (auto& p : plugins)
                if (p->name() == group && p->invoke(command, inv)) return;
        }
    } else if (invoke_handler && invoke_handler(inv)) {
        return;
    }
    inv.responder.reject_text("Command " + inv.cmd + " not found");
}

}  // namespace tw::host
