// The application's run: its windows, setup and Ready event on the event loop, and the panic that ends a start-up
// that failed.
#include <cstdlib>
#include <optional>

#include "base/log.hpp"
#include "core.hpp"

namespace tw::host {

void panic(std::string_view message) {
    log_line("panicked:", message);
    std::_Exit(101);
}

App::~App() {
    // Threads of the runtime end before the rest of the core goes away.
    handle_.core()->runtime.reset();
}

int App::run(RunCallback callback) {
    auto core = handle_.core();
    core->run_callback = std::move(callback);
    (void)core->loop.post([core] {
        AppHandle handle(core);
        for (auto& options : core->context.config.windows) {
            auto w = handle.create_window(options);
            if (!w) panic("failed to create window `" + options.label + "`: " + w.error());
        }
        if (core->setup) {
            auto r = core->setup(handle);
            if (!r) panic("Failed to setup app: " + r.error());
        }
        RunEvent ready(RunEventKind::Ready, std::nullopt);
        if (core->run_callback) core->run_callback(handle, ready);
        for (auto& p : core->plugins) p->on_run_event(handle, ready);
    });
    return core->loop.run();
}

}  // namespace tw::host
