// The shared state of one capture thread: its halt flag, its thread, its message queue and what it ended with.
#pragma once

#include <atomic>
#include <memory>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform {

class CaptureThreadState {
public:
    virtual ~CaptureThreadState() = default;
    std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
    virtual Result<void> stop() = 0;
};

}  // namespace tw::platform
