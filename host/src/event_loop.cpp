#include "host/event_loop.hpp"

namespace tw::host {

Result<void> EventLoop::post(Work work) {
    {
        std::lock_guard lk(mutex_);
        if (ended_ || stop_code_) return err("event loop has ended");
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
    return {};
}

int EventLoop::run() {
    std::unique_lock lk(mutex_);
    loop_thread_ = std::this_thread::get_id();
    for (;;) {
        cv_.wait(lk, [&] { return stop_code_ || !queue_.empty(); });
        if (stop_code_) break;
        Work work = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        work();
        lk.lock();
    }
    ended_ = true;
    queue_.clear();
    loop_thread_ = {};
    return *stop_code_;
}

void EventLoop::stop(int code) {
    {
        std::lock_guard lk(mutex_);
        if (!stop_code_) stop_code_ = code;
    }
    cv_.notify_all();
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
