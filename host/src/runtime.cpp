#include "host/runtime.hpp"

#include <algorithm>
#include <charconv>

#include "base/log.hpp"
#include "base/text.hpp"

namespace tw::host {

std::string panic_text(uint64_t id, std::exception_ptr e) {
    std::string head = "task " + std::to_string(id) + " panicked";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return head + " with message " + tw::debug_quoted(ex.what());
    } catch (const std::string& s) {
        return head + " with message " + tw::debug_quoted(s);
    } catch (const char* s) {
        return head + " with message " + tw::debug_quoted(s);
    } catch (...) {
        return head;
    }
}

std::string cancelled_text(uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

void Task::promise_type::unhandled_exception() {
    std::string text = panic_text(id, std::current_exception());
    log_line("", text);
}

Runtime::Runtime(unsigned workers, unsigned max_blocking) : max_blocking_(std::max(1u, max_blocking)) {
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_main(); });
    timer_thread_ = std::thread([this] { timer_main(); });
}

Runtime::~Runtime() {
    {
        std::scoped_lock lk(mutex_, timer_mutex_, blocking_mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    timer_cv_.notify_all();
    std::deque<BlockingJob> pending;
    {
        std::lock_guard lk(blocking_mutex_);
        pending.swap(blocking_queue_);
    }
    blocking_cv_.notify_all();
    for (auto& job : pending) job.cancel();
    for (auto& t : workers_) t.join();
    timer_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(blocking_mutex_);
        threads.swap(blocking_threads_);
    }
    for (auto& t : threads) t.join();
    // Tasks still suspended on timers or in the ready queue never resume; their frames are released here.
    for (auto& [at, h] : timers_) h.destroy();
    for (auto h : ready_) h.destroy();
}

uint64_t Runtime::spawn(Task task) {
    auto h = std::exchange(task.handle_, {});
    uint64_t id = next_id();
    h.promise().runtime = this;
    h.promise().id = id;
    schedule(h);
    return id;
}

void Runtime::schedule(std::coroutine_handle<> h) {
    {
        std::lock_guard lk(mutex_);
        ready_.push_back(h);
    }
    work_cv_.notify_one();
}

void Runtime::worker_main() {
    std::unique_lock lk(mutex_);
    for (;;) {
        work_cv_.wait(lk, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        auto h = ready_.front();
        ready_.pop_front();
        lk.unlock();
        h.resume();
        lk.lock();
    }
}

void Runtime::submit_blocking(BlockingJob job) {
    std::unique_lock lk(blocking_mutex_);
    if (stopping_) {
        lk.unlock();
        job.cancel();
        return;
    }
    blocking_queue_.push_back(std::move(job));
    if (idle_blocking_ == 0 && blocking_threads_.size() < max_blocking_) {
        blocking_threads_.emplace_back([this] { blocking_main(); });
    } else {
        blocking_cv_.notify_one();
    }
}

void Runtime::blocking_main() {
    std::unique_lock lk(blocking_mutex_);
    for (;;) {
        ++idle_blocking_;
        blocking_cv_.wait(lk, [&] { return stopping_ || !blocking_queue_.empty(); });
        --idle_blocking_;
        if (blocking_queue_.empty()) return;  // stopping
        BlockingJob job = std::move(blocking_queue_.front());
        blocking_queue_.pop_front();
        lk.unlock();
        job.run();
        lk.lock();
    }
}

void Runtime::add_timer(std::chrono::steady_clock::time_point at, std::coroutine_handle<> h) {
    {
        std::lock_guard lk(timer_mutex_);
        timers_.emplace_back(at, h);
        std::push_heap(timers_.begin(), timers_.end(), [](auto& a, auto& b) { return a.first > b.first; });
    }
    timer_cv_.notify_one();
}

void Runtime::timer_main() {
    auto later = [](auto& a, auto& b) { return a.first > b.first; };
    std::unique_lock lk(timer_mutex_);
    for (;;) {
        if (stopping_) return;
        if (timers_.empty()) {
            timer_cv_.wait_for(lk, std::chrono::milliseconds(100));
            continue;
        }
        auto at = timers_.front().first;
        if (std::chrono::steady_clock::now() < at) {
            timer_cv_.wait_until(lk, std::min(at, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
            continue;
        }
        std::pop_heap(timers_.begin(), timers_.end(), later);
        auto h = timers_.back().second;
        timers_.pop_back();
        lk.unlock();
        schedule(h);
        lk.lock();
    }
}

}  // namespace tw::host
