// The GTK main loop, run on the program's main thread, and the way other threads hand it work.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace tw::platform::gtk {

class UiThread : public std::enable_shared_from_this<UiThread> {
public:
    // Initialises GTK on the calling thread, which becomes the UI thread; an error when GTK cannot open its
    // display.
    static Result<std::shared_ptr<UiThread>> start(int* argc, char*** argv);

    // Queues work for the UI thread; it runs there in order. Dropped once the loop has ended.
    void post(std::function<void()> work);
    // Runs the work on the UI thread and waits for its result: at once on the UI thread itself, else through
    // the queue for at most `patience`. An error when the loop has ended or the wait ran out.
    template <class T>
    Result<T> call(std::function<Result<T>()> work, std::chrono::milliseconds patience = std::chrono::seconds(5));

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    // Work for the UI thread once the main loop has ended, before `run` returns, in the order given (what the
    // desktop's services hand on when the program ends); posts are dropped by then, `call` still runs there.
    void at_end(std::function<void()> work);
    // Runs the main loop on the UI thread until `quit`, then the work given to `at_end`.
    void run();
    // Ends `run` (from any thread); later posts are dropped.
    void quit();
    bool ended() const { return ended_.load(); }

private:
    UiThread() = default;
    std::thread::id ui_thread_;
    std::atomic<bool> ended_{false};
    std::mutex at_end_mutex_;
    std::vector<std::function<void()>> at_end_;
};

template <class T>
Result<T> UiThread::call(std::function<Result<T>()> work, std::chrono::milliseconds patience) {
    if (on_ui_thread()) return work();
    if (ended()) return err("the desktop's main loop has ended");
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto answer = done->get_future();
    post([done, work = std::move(work)] { done->set_value(work()); });
    if (answer.wait_for(patience) != std::future_status::ready)
        return err("the desktop's main loop did not answer within " + std::to_string(patience.count()) + " ms");
    return answer.get();
}

}  // namespace tw::platform::gtk
