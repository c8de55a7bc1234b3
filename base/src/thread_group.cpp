#include "base/thread_group.hpp"

#include <system_error>
#include <utility>


namespace tw {

bool StopSignal::stop_requested() const {
    std::lock_guard lk(mutex_);
    return stop_;
}

bool StopSignal::wait_for(clock::duration d) const {
    return wait_until(clock::now() + d);
}

bool StopSignal::wait_until(clock::time_point t) const {
    std::unique_lock lk(mutex_);
    return changed_.wait_until(lk, t, [this] { return stop_; });
}

bool StopSignal::wait_until(clock::time_point t, const std::function<bool()>& done) const {
    std::unique_lock lk(mutex_);
    changed_.wait_until(lk, t, [&] { return stop_ || done(); });
    return stop_;
}

void StopSignal::wake() const {
    // Under the lock, so that a waiter between its test and its sleep does not miss it.
    std::lock_guard lk(mutex_);
    changed_.notify_all();
}

void StopSignal::request_stop() {
    {
        std::lock_guard lk(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
}

// Who has the job: nobody yet, its thread (it runs), or a cancel (it never will).
struct DelayedJob::State {
    enum : int { Open, Running, Cancelled };
    std::atomic<int> claim{Open};
    std::shared_ptr<StopSignal> signal;

    bool claim_for(int who) {
        int open = Open;
        return claim.compare_exchange_strong(open, who) || open == who;
    }
};

bool DelayedJob::cancel() {
    if (!state_) return true;
    const bool cancelled = state_->claim_for(State::Cancelled);
    if (cancelled && state_->signal) state_->signal->wake();
    return cancelled;
}

ThreadGroup::ThreadGroup(std::string name) : name_(std::move(name)), signal_(std::make_shared<StopSignal>()) {}

ThreadGroup::~ThreadGroup() {
    stop();
}

void ThreadGroup::reap() {
    for (auto it = members_.begin(); it != members_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<void> ThreadGroup::spawn(std::function<void(const StopSignal&)> body) {
    std::lock_guard lk(mutex_);
    if (stopping_) return err("the " + name_ + " are stopping");
    reap();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        members_.push_back({std::thread([signal = signal_, ended, body = std::move(body)]() mutable {
                                body(*signal);
                                body = nullptr;  // what it holds goes on this thread, before the join
                                ended->store(true);
                            }),
                            ended});
    } catch (const std::system_error& e) {
        return err(e.what());
    }
    return {};
}

DelayedJob ThreadGroup::run_at(std::chrono::steady_clock::time_point at, std::function<void()> job) {
    auto state = std::make_shared<DelayedJob::State>();
    state->signal = signal_;
    auto started = spawn([state, at, job](const StopSignal& signal) {
        signal.wait_until(at, [&] { return state->claim.load() != DelayedJob::State::Open; });
        if (state->claim_for(DelayedJob::State::Running)) job();
    });
    if (!started && state->claim_for(DelayedJob::State::Running)) job();
    return DelayedJob(state);
}

void ThreadGroup::request_stop() {
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
    }
    signal_->request_stop();
}

void ThreadGroup::stop() {
    request_stop();
    // A second stop waits for the first one's joins.
    std::lock_guard joining(join_mutex_);
    std::list<Member> members;
    {
        std::lock_guard lk(mutex_);
        members.swap(members_);
    }
    for (Member& m : members) {
        if (m.thread.get_id() == std::this_thread::get_id()) {
            // The group is let go of by one of its own threads (it held the group's last owner): that thread
            // cannot wait for itself, and ends right after this, touching nothing of the group.
            m.thread.detach();
            continue;
        }
        m.thread.join();
    }
}

bool ThreadGroup::stopping() const {
    std::lock_guard lk(mutex_);
    return stopping_;
}

size_t ThreadGroup::running() const {
    std::lock_guard lk(mutex_);
    size_t n = 0;
    for (const Member& m : members_)
        if (!m.ended->load()) ++n;
    return n;
}

}  // namespace tw
