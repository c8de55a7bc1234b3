// Time as the system's fixed waits and polls see it: a monotonic "now" and a sleep. The program uses the
// steady clock; tests and the scenario driver can put a manual clock in its place, so that a 3-second poll or
// a 200 ms wait takes no real time and happens exactly when the test says.
#pragma once

#include <chrono>
#include <memory>

namespace tw::platform {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Blocks the calling thread for `d` of this clock's time.
    virtual void sleep_for(duration d) = 0;
};

// The steady clock and real sleeps.
std::shared_ptr<Clock> system_clock();

}  // namespace tw::platform
