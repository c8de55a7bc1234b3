// Waiting in a test for what another thread brings about (a stream playing, an event delivered): true as soon
// as the condition holds, false when it still does not after `limit`, which is generous for a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tw::testing
