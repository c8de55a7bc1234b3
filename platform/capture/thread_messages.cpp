#include "capture/thread_messages.hpp"

#include "platform/screen_capture.hpp"

namespace tw::platform {

uint32_t ThreadMessages::new_thread_id() {
    std::lock_guard lk(mutex_);
    return next_id_++;
}

uint32_t ThreadMessages::post(uint32_t thread, uint32_t message) {
    {
        std::lock_guard lk(mutex_);
        auto it = queues_.find(thread);
        if (it == queues_.end()) return kHresultInvalidThreadId;
        it->second.push_back(message);
    }
    cv_.notify_all();
    return 0;
}

void ThreadMessages::create_queue(uint32_t thread) {
    std::lock_guard lk(mutex_);
    queues_.try_emplace(thread);
}

uint32_t ThreadMessages::get_message(uint32_t thread) {
    std::unique_lock lk(mutex_);
    auto& q = queues_[thread];
    cv_.wait(lk, [&] { return !q.empty(); });
    uint32_t m = q.front();
    q.pop_front();
    return m;
}

void ThreadMessages::destroy_queue(uint32_t thread) {
    std::lock_guard lk(mutex_);
    queues_.erase(thread);
}

ThreadMessages& thread_messages() {
    // Never destroyed: a capture thread still waits on its queue while the process ends, and destroying the
    // queues under it would hang the exit.
    static ThreadMessages* messages = new ThreadMessages();
    return *messages;
}

}  // namespace tw::platform
