#include "sim/manual_clock.hpp"

namespace tw::platform::sim {

ManualClock::time_point ManualClock::now() {
    std::lock_guard lk(mutex_);
    return now_;
}

void ManualClock::sleep_for(duration d) {
    std::unique_lock lk(mutex_);
    const time_point wake = now_ + d;
    ++sleepers_;
    ++sleeps_begun_;
    auto mine = wakes_.insert(wake);
    changed_.notify_all();
    changed_.wait(lk, [&] { return now_ >= wake; });
    --sleepers_;
    wakes_.erase(mine);
    changed_.notify_all();
}

void ManualClock::advance(duration d) {
    std::lock_guard lk(mutex_);
    now_ += d;
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, timeout, [&] { return sleepers_ >= count; });
}

uint64_t ManualClock::sleeps_begun() {
    std::lock_guard lk(mutex_);
    return sleeps_begun_;
}

bool ManualClock::wait_for_sleeps_begun(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, timeout, [&] { return sleeps_begun_ >= count; });
}

bool ManualClock::wait_for_sleepers_until(time_point wake, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mutex_);
    return changed_.wait_for(lk, timeout, [&] { return wakes_.count(wake) >= count; });
}

size_t ManualClock::sleepers() {
    std::lock_guard lk(mutex_);
    return sleepers_;
}

}  // namespace tw::platform::sim
