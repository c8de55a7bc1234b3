// Shared by the benchmarks that hand frames over faster than real time.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "base/poisonable.hpp"
#include "platform/encoder.hpp"

namespace tw::bench {

// Waits until the encoder in the slot has taken every queued frame, so that none is dropped for a full queue and
// the video is as long as the frames delivered. Returns at once for an empty or poisoned slot.
inline void wait_until_encoded(Poisonable<std::unique_ptr<platform::MediaEncoder>>& encoder) {
    for (;;) {
        {
            auto slot = encoder.lock();
            if (!slot || !**slot || (**slot)->stats().queued == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace tw::bench
