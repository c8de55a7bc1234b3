// A clock that moves only when it is told to. Sleepers block until the clock has been advanced past their
// wake-up time; tests wait until the expected number of threads sleep, then advance.
#pragma once

#include <condition_variable>
#include <cstddef>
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

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{};
    size_t sleepers_ = 0;
};

}  // namespace tw::platform::sim
