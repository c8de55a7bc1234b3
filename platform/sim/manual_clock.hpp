// A clock that moves only when it is told to. Sleepers block until the clock has been advanced past their
// wake-up time; tests wait until the expected number of threads sleep, then advance.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <set>
#include <mutex>

#include "platform/clock.hpp"

namespace tw::platform::sim {

class ManualClock final : public Clock {
public:
    time_point now() override;
    void sleep_for(duration d) override;

    // Moves the time forward and wakes every sleeper whose time has come.
    void advance(duration d);
    // Waits (in real time, at most `timeout`) until at least `count` threads sleep on this clock; false on
    // timeout.
    bool wait_for_sleepers(size_t count, std::chrono::milliseconds timeout);
    size_t sleepers();
    // Sleeps begun on this clock since it was made, ended or not. A test that advances the clock reads it
    // first and then waits until the threads it woke have gone back to sleep.
    uint64_t sleeps_begun();
    // Waits (in real time, at most `timeout`) until at least `count` sleeps have begun in all; false on timeout.
    bool wait_for_sleeps_begun(uint64_t count, std::chrono::milliseconds timeout);
    // Waits (in real time, at most `timeout`) until at least `count` threads sleep until exactly `wake`; false
    // on timeout. Threads that sleep a fixed period are told apart from other sleepers by their wake-up time:
    // one that went to sleep at the current time sleeps until now() + its period.
    bool wait_for_sleepers_until(time_point wake, size_t count, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{};
    size_t sleepers_ = 0;
    uint64_t sleeps_begun_ = 0;
    std::multiset<time_point> wakes_;  // of the threads asleep
};

}  // namespace tw::platform::sim
