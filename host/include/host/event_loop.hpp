// The event loop of the main thread: work posted from any thread runs there, one item at a time, in order. The
// loop runs on an I/O context: its own, or the one of the web view, whose socket handlers then run on the loop
// thread between the posted items, as a web view's messages do on a desktop's UI thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.hpp"

namespace boost::asio {
class io_context;
}

namespace tw::host {

class EventLoop {
public:
    using Work = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs on this I/O context from now on, so that its handlers share the loop thread. Call before run().
    void adopt(std::shared_ptr<boost::asio::io_context> io);
    // Queues work for the loop thread; fails once the loop has ended.
    Result<void> post(Work work);
    // Runs posted work (and the I/O context's handlers) on the calling thread until stop(); returns the code
    // given to stop(). Work still queued then is dropped without running.
    int run();
    // Ends run() after the work item or handler that is running; later posts fail.
    void stop(int code);
    bool is_loop_thread() const;
    bool ended() const;

private:
    void run_next();

    std::shared_ptr<boost::asio::io_context> io_;
    mutable std::mutex mutex_;
    std::deque<Work> queue_;
    bool scheduled_ = false;  // a run_next handler is on its way through the I/O context
    std::optional<int> stop_code_;
    bool ended_ = false;
    std::thread::id loop_thread_{};
};

}  // namespace tw::host
