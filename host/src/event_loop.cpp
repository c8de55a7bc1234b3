#include "host/event_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tw::host {

namespace net = boost::asio;

EventLoop::EventLoop() : io_(std::make_shared<net::io_context>(1)) {}

EventLoop::~EventLoop() = default;

void EventLoop::adopt(std::shared_ptr<net::io_context> io) {
    if (!io) return;
    std::lock_guard lk(mutex_);
    io_ = std::move(io);
    // Work posted before is carried over; its handler on the old context never runs.
    scheduled_ = !queue_.empty();
    if (scheduled_) net::post(*io_, [this] { run_next(); });
}

Result<void> EventLoop::post(Work work) {
    std::lock_guard lk(mutex_);
    if (ended_ || stop_code_) return err("event loop has ended");
    queue_.push_back(std::move(work));
    if (!scheduled_) {
        scheduled_ = true;
        net::post(*io_, [this] { run_next(); });
    }
    return {};
}

// One posted item per handler, so that socket handlers take turns with a long queue.
void EventLoop::run_next() {
    Work work;
    {
        std::lock_guard lk(mutex_);
        if (stop_code_ || queue_.empty()) {
            scheduled_ = false;
            return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
        if (queue_.empty())
            scheduled_ = false;
        else
            net::post(*io_, [this] { run_next(); });
    }
    work();
}

int EventLoop::run() {
    std::shared_ptr<net::io_context> io;
    {
        std::lock_guard lk(mutex_);
        loop_thread_ = std::this_thread::get_id();
        io = io_;
    }
    {
        // The thread sleeps in the context's wait whenever nothing is ready: a page that polls (the HUD, every
        // 60 ms) costs one wake-up per call and nothing in between.
        auto busy = net::make_work_guard(*io);
        io->run();
    }
    std::deque<Work> dropped;
    int code;
    {
        std::lock_guard lk(mutex_);
        ended_ = true;
        if (!stop_code_) stop_code_ = 0;
        code = *stop_code_;
        dropped.swap(queue_);
        loop_thread_ = {};
    }
    return code;
}

void EventLoop::stop(int code) {
    std::shared_ptr<net::io_context> io;
    {
        std::lock_guard lk(mutex_);
        if (!stop_code_) stop_code_ = code;
        io = io_;
    }
    io->stop();
}

bool EventLoop::is_loop_thread() const {
    std::lock_guard lk(mutex_);
    return loop_thread_ == std::this_thread::get_id();
}

bool EventLoop::ended() const {
    std::lock_guard lk(mutex_);
    return ended_ || stop_code_.has_value();
}

}  // namespace tw::host
