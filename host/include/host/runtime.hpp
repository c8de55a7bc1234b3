// The asynchronous runtime: numbered tasks (coroutines) on a few worker threads, a growing pool of blocking
// worker threads for slow steps, and timers. A task awaits a blocking step or a timer without holding a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace tw::host {

class Runtime;

// The failure text of a task or step that ended by an exception or was cancelled.
std::string panic_text(uint64_t id, std::exception_ptr e);
std::string cancelled_text(uint64_t id);

// A detached task. Create it by calling a coroutine function returning Task, hand it to Runtime::spawn.
class Task {
public:
    struct promise_type {
        Runtime* runtime = nullptr;
        uint64_t id = 0;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };

    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

private:
    friend class Runtime;
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// What a blocking step and the task awaiting it share.
template <class T>
struct StepState {
    std::mutex mutex;
    std::optional<Result<T>> outcome;
    std::coroutine_handle<> waiter;
    std::condition_variable done;
};

}  // namespace detail

// The join handle of a blocking step: co_await it in a task, or join() it from a plain thread. The outcome is
// the step's value or the failure text ("task {id} panicked with message ...").
template <class T>
class StepHandle {
public:
    StepHandle(std::shared_ptr<detail::StepState<T>> s, Runtime* rt, uint64_t id)
        : state_(std::move(s)), runtime_(rt), id_(id) {}

    uint64_t id() const { return id_; }

    bool await_ready() {
        std::lock_guard lk(state_->mutex);
        return state_->outcome.has_value();
    }
    bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lk(state_->mutex);
        if (state_->outcome) return false;
        state_->waiter = h;
        return true;
    }
    Result<T> await_resume() { return std::move(*state_->outcome); }

    Result<T> join() {
        std::unique_lock lk(state_->mutex);
        state_->done.wait(lk, [&] { return state_->outcome.has_value(); });
        return std::move(*state_->outcome);
    }

private:
    std::shared_ptr<detail::StepState<T>> state_;
    Runtime* runtime_;
    uint64_t id_;
};

class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned max_blocking = 512);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a detached task; returns its number.
    uint64_t spawn(Task task);

    // Runs fn once on a blocking worker thread; the handle yields its value or its failure text.
    template <class F>
    auto spawn_blocking(F fn) -> StepHandle<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        auto state = std::make_shared<detail::StepState<T>>();
        uint64_t id = next_id();
        auto complete = [this, state](Result<T> outcome) {
            std::coroutine_handle<> waiter;
            {
                std::lock_guard lk(state->mutex);
                state->outcome.emplace(std::move(outcome));
                waiter = std::exchange(state->waiter, {});
            }
            state->done.notify_all();
            if (waiter) schedule(waiter);
        };
        submit_blocking(BlockingJob{
            [fn = std::move(fn), complete, id]() mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        fn();
                        complete(Result<void>{});
                    } else {
                        complete(Result<T>(fn()));
                    }
                } catch (...) {
                    complete(err(panic_text(id, std::current_exception())));
                }
            },
            [complete, id]() mutable { complete(err(cancelled_text(id))); }});
        return StepHandle<T>(state, this, id);
    }

    // Awaitable that resumes the task after the delay, on a worker thread.
    struct Sleep {
        Runtime* rt;
        std::chrono::steady_clock::time_point deadline;
        bool await_ready() const { return std::chrono::steady_clock::now() >= deadline; }
        void await_suspend(std::coroutine_handle<> h) { rt->add_timer(deadline, h); }
        void await_resume() const {}
    };
    Sleep sleep_for(std::chrono::milliseconds d) { return Sleep{this, std::chrono::steady_clock::now() + d}; }

    void schedule(std::coroutine_handle<> h);
    uint64_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

private:
    struct BlockingJob {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    void submit_blocking(BlockingJob job);
    void add_timer(std::chrono::steady_clock::time_point at, std::coroutine_handle<> h);
    void worker_main();
    void blocking_main();
    void timer_main();

    std::atomic<uint64_t> next_id_{1};
    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::deque<std::coroutine_handle<>> ready_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};

    std::mutex blocking_mutex_;
    std::condition_variable blocking_cv_;
    std::deque<BlockingJob> blocking_queue_;
    std::vector<std::thread> blocking_threads_;
    unsigned idle_blocking_ = 0;
    unsigned max_blocking_;

    std::mutex timer_mutex_;
    std::condition_variable timer_cv_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::coroutine_handle<>>> timers_;
    std::thread timer_thread_;
};

}  // namespace tw::host
