// The shared state of one capture thread: its halt flag, its thread, its message queue and what it ended with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform {

class ThreadMessages;

class CaptureThreadState {
public:
    std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);

    // The stop of the capture handle.
    Result<void> stop();

    // Set up by the layer before the thread runs.
    ThreadMessages* messages = nullptr;
    uint32_t thread_id = 0;
    std::chrono::milliseconds quit_wait{3000};
    std::thread thread;
    bool taken = false;
    std::atomic<bool> finished{false};
    Result<void> result;  // the thread's own result, written before `finished`

    // The frame handler behind the layer's lock.
    std::mutex handler_mutex;
    std::unique_ptr<FrameHandler> handler;
    std::optional<std::string> handler_error;  // under handler_mutex

    // A thread without a message queue waits here until the stop gives up on it.
    std::mutex abandon_mutex;
    std::condition_variable abandon_cv;
    bool abandoned = false;

    // Ends the capture from inside: sets the halt flag and posts the quit message.
    void end_capture();
};

}  // namespace tw::platform
