// A built application's event loop on a thread of its own, for tests that act as its pages: started and
// waited for until its Ready event, stopped and joined when the test is done with it.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "host/app.hpp"

namespace tw::testing {

// A command's answer: whether it succeeded, and its JSON text.
struct Answer {
    bool ok;
    std::string json;
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.ok ? "ok " : "err ") << a.json;
}

// Keeps the loop serving when its last window closes, as a program with a tray icon does.
inline void keep_running(const host::AppHandle&, const host::RunEvent& e) {
    if (e.kind() == host::RunEventKind::ExitRequested) e.prevent_exit();
}

// Declare it after every member its loop's callbacks use (a web view's sinks, say), so that the loop has
// stopped before they go.
class AppThread {
  public:
    explicit AppThread(std::unique_ptr<host::App> app, host::RunCallback on_event = keep_running)
        : app_(std::move(app)) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready, on_event = std::move(on_event)] {
            bool told = false;
            exit_code_ = app_->run([&](const host::AppHandle& h, const host::RunEvent& e) {
                if (e.kind() == host::RunEventKind::Ready && !told) {
                    told = true;
                    ready.set_value(true);
                }
                if (on_event) on_event(h, e);
            });
            if (!told) ready.set_value(false);
        });
        if (!started.get()) {
            thread_.join();
            throw std::runtime_error("the application ended before it was ready (exit code " +
                                     std::to_string(exit_code_.load()) + ")");
        }
    }
    ~AppThread() { stop(); }
    // Ends the loop and waits for its thread (once); the application is still there afterwards.
    void stop() {
        app_->handle().loop().stop(0);
        if (thread_.joinable()) thread_.join();
    }
    AppThread(const AppThread&) = delete;
    AppThread& operator=(const AppThread&) = delete;

    const host::AppHandle& handle() const { return app_->handle(); }

    // Invokes the command as the window's page and waits for its answer, "no answer" after a generous bound.
    Answer invoke(const std::string& window, const std::string& cmd,
                  host::Body body = nlohmann::json::object()) const {
        auto w = handle().get_window(window);
        if (!w) return {false, "no window " + window};
        // Shared, so that an answer after the bound has somewhere to go.
        auto answered = std::make_shared<std::promise<Answer>>();
        auto done = answered->get_future();
        handle().invoke(*w, cmd, std::move(body), host::Responder([answered](bool ok, std::string json) {
            answered->set_value({ok, std::move(json)});
        }));
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return done.get();
    }

    // Runs fn on the loop's thread and waits for it; whatever was posted before has run by then too.
    template <class F>
    void on_loop(F&& fn) const {
        std::promise<void> done;
        auto f = done.get_future();
        (void)handle().loop().post([&] {
            fn();
            done.set_value();
        });
        f.wait();
    }

  private:
    std::unique_ptr<host::App> app_;
    std::thread thread_;
    std::atomic<int> exit_code_ = -1;
};

}  // namespace tw::testing
