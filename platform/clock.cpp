#include "platform/clock.hpp"

#include <thread>

namespace tw::platform {

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace tw::platform
