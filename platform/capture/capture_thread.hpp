// The shared state of one capture thread: its halt flag, its thread and its stop, and what it ended with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform {

class CaptureSystem;

class CaptureThreadState {
public:
    std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);

    // The stop of the capture handle.
    Result<void> stop();

    // Set up by the layer before the thread runs.
    std::shared_ptr<CaptureSystem> system;
    std::chrono::milliseconds stop_wait{3000};
    std::thread thread;
    bool taken = false;
    Result<void> result;  // the thread's own result, written before `finished`

    // The stop request, and what the capture thread tells of its waiting for it; under `stop_mutex`.
    std::stop_source stop_source;
    std::mutex stop_mutex;
    std::condition_variable_any stop_cv;
    bool listening = false;  // the thread waits for the stop
    bool finished = false;   // the thread's body has returned
    bool abandoned = false;  // the stop gave up on a thread that never came to listen

    // The frame handler behind the layer's lock.
    std::mutex handler_mutex;
    std::unique_ptr<FrameHandler> handler;
    std::optional<std::string> handler_error;  // under handler_mutex

    // Ends the capture from inside: sets the halt flag and asks the capture thread to stop.
    void end_capture();
};

}  // namespace tw::platform
