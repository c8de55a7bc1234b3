// The assembled application running its event loop on a thread of its own, for tests that act as its pages.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assembly.hpp"
#include "app/owner.hpp"
#include "dictate/session.hpp"
#include "host/headless.hpp"
#include "posix/process.hpp"
#include "sim/memory_credentials.hpp"
#include "sim/world.hpp"
#include "support/app_thread.hpp"

namespace tw::testing {

struct DeliveredEvent {
    std::string window;
    std::string event;
    std::string payload;
    bool operator==(const DeliveredEvent&) const = default;
};

// A message sent to one of a page's channels (a callback id).
struct DeliveredCallback {
    std::string window;
    uint32_t callback = 0;
    std::string payload;
    bool operator==(const DeliveredCallback&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const DeliveredCallback& c) {
    return os << c.window << " #" << c.callback << " " << c.payload;
}

class TestApp {
public:
    // `adjust` changes the services the world gives before the application is built on them.
    explicit TestApp(platform::sim::World world = platform::sim::default_world(),
                     const std::function<void(platform::Services&)>& adjust = {})
        : world_(std::move(world)) {
        if (!world_.credentials) world_.credentials = std::make_shared<platform::sim::MemoryCredentials>();
        if (!world_.processes) world_.processes = platform::posix::make_processes();
        auto webview = std::make_shared<host::HeadlessWebview>(
            [this](const std::string& label, std::string_view event, const std::string& payload) {
                std::lock_guard lk(mutex_);
                events_.push_back({label, std::string(event), payload});
            },
            [this](const std::string& label, uint32_t callback, const std::string& payload) {
                std::lock_guard lk(mutex_);
                callbacks_.push_back({label, callback, payload});
            });
        platform::Services services = world_.services();
        if (adjust) adjust(services);
        running_.emplace(
            app::build_app(app::Environment{std::move(services), webview, {"tallowick"}, std::nullopt}),
            app::on_run_event);
    }

    // As the program ends: the loop first, then what the application's owner holds, then the application.
    ~TestApp() {
        running_->stop();
        if (auto owner = handle().try_state<app::Owner>()) owner->stop_all();
    }
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    const host::AppHandle& handle() const { return running_->handle(); }
    platform::sim::World& world() { return world_; }

    Answer invoke(const std::string& window, const std::string& cmd, host::Body body = nlohmann::json::object()) {
        return running_->invoke(window, cmd, std::move(body));
    }
    // Invokes as the main window's page with the JSON text as payload.
    Answer call(const std::string& cmd, const std::string& args_json = "{}") {
        return invoke("main", cmd, nlohmann::json::parse(args_json));
    }
    // Runs fn on the event-loop thread and waits for it.
    template <class F>
    void on_loop(F&& fn) {
        running_->on_loop(std::forward<F>(fn));
    }

    std::vector<DeliveredEvent> events() {
        std::lock_guard lk(mutex_);
        return events_;
    }
    std::vector<DeliveredCallback> callbacks() {
        std::lock_guard lk(mutex_);
        return callbacks_;
    }

private:
    platform::sim::World world_;
    std::mutex mutex_;
    std::vector<DeliveredEvent> events_;
    std::vector<DeliveredCallback> callbacks_;
    std::optional<AppThread> running_;
};

}  // namespace tw::testing
