// Threads that belong to an owner: each one started by a group, told to stop by it and joined by it, at the
// latest when the group goes. Nothing in the program runs on a thread nobody joins.
//
// A thread's body gets the group's stop signal: it looks at `stop_requested()` between steps, or waits with
// `wait_for`/`wait_until`, which return early once a stop is asked for. A delayed job (`run_at`) is a thread
// that waits for its time and then runs the job once; a stop makes it run the job at once (what must be done
// before the program ends is still done), and a cancel before its time makes it run nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace tw {

// The stop request that a group shares with its threads.
class StopSignal {
  public:
    using clock = std::chrono::steady_clock;

    bool stop_requested() const;
    // Waits `d` of real time, or less when a stop is asked for; true when it was.
    bool wait_for(clock::duration d) const;
    bool wait_until(clock::time_point t) const;

    void request_stop();

  private:
    friend class ThreadGroup;
    friend class DelayedJob;
    // Waits until `t`, a stop, or `done` holds after a `wake`; true on a stop.
    bool wait_until(clock::time_point t, const std::function<bool()>& done) const;
    void wake() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
};

// A delayed job's handle: `cancel` keeps the job from running when it has not started yet.
class DelayedJob {
  public:
    DelayedJob() = default;
    // True when the job will not run (or the handle names none); false when it ran or runs already.
    bool cancel();

    struct State;

  private:
    friend class ThreadGroup;
    explicit DelayedJob(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class ThreadGroup {
  public:
    // `name` (plural: "meeting detector threads") is for the error of a start refused while stopping.
    explicit ThreadGroup(std::string name = "threads");
    // Asks every thread to stop and joins them (a delayed job not cancelled runs first).
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts a thread running `body`. Fails when the system cannot make one (the error is the system's text),
    // and when the group is stopping (then `body` never runs). Threads that have ended are joined here as well, so a long-lived group keeps
    // only those that run.
    Result<void> spawn(std::function<void(const StopSignal&)> body);
    // Runs `job` once on a thread of the group at `at`, or at once when a stop is asked for first; a cancel
    // before then runs nothing. When the group is stopping, or no thread can be made, the job runs on the
    // calling thread before this returns, so that it is never lost.
    DelayedJob run_at(std::chrono::steady_clock::time_point at, std::function<void()> job);

    // Asks every thread to stop, without waiting.
    void request_stop();
    // Asks every thread to stop and waits until each has ended. Later `spawn`s fail.
    void stop();
    bool stopping() const;
    // The threads that have not ended yet.
    size_t running() const;

  private:
    struct Member {
        std::thread thread;
        // Set by the thread as the last thing it does; the thread touches nothing of the group, so that a
        // group let go of by one of its own threads can go while that thread ends.
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the members that have ended; with the lock held.
    void reap();

    std::string name_;
    std::shared_ptr<StopSignal> signal_;
    mutable std::mutex mutex_;
    std::mutex join_mutex_;
    std::list<Member> members_;
    bool stopping_ = false;
};

}  // namespace tw
