// The event loop of the main thread: work posted from any thread runs there, one item at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.hpp"

namespace tw::host {

class EventLoop {
public:
    using Work = std::function<void()>;

    // Queues work for the loop thread; fails once the loop has ended.
    Result<void> post(Work work);
    // Runs posted work on the calling thread until stop(); returns the code given to stop().
    int run();
    // Ends run() after the work item that is running; later posts fail.
    void stop(int code);
    bool is_loop_thread() const;
    bool ended() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Work> queue_;
    std::optional<int> stop_code_;
    bool ended_ = false;
    std::thread::id loop_thread_{};
};

}  // namespace tw::host
