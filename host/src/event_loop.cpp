#include "host/event_loop.hpp"

#include <chrono>

namespace tw::host {

namespace {

// How long the loop keeps looking for more work before it sleeps. Work comes in bursts (a page's call, its
// answer, the next call); finding the loop awake saves the wake-up of a sleeping thread, which is most of a
// short call's cost.
constexpr auto kSpin = std::chrono::microseconds(200);

}  // namespace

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
    auto ready = [&] { return stop_code_ || !queue_.empty(); };
    for (;;) {
        if (!ready()) {
            auto until = std::chrono::steady_clock::now() + kSpin;
            while (!ready() && std::chrono::steady_clock::now() < until) {
                lk.unlock();
                std::this_thread::yield();
                lk.lock();
            }
        }
        cv_.wait(lk, ready);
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
