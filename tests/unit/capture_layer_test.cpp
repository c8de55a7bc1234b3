// The capture layer's own machinery on a bare backend: the stop asks the capture thread to stop and joins it,
// also when the thread never came to wait for the stop, so no capture thread outlives its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_layer.hpp"

namespace tw::platform {
namespace {

struct Steps {
    std::atomic<bool> shut_down{false};
    std::atomic<bool> uninitialised{false};
    std::atomic<bool> handler_gone{false};
    std::atomic<std::thread::id> handler_dropped_on{};
};

// A backend whose session delivers nothing; it notes the steps that run after the capture thread's wait.
class BareSystem : public CaptureSystem {
public:
    BareSystem(std::shared_ptr<Steps> steps, std::optional<std::chrono::milliseconds> listen)
        : steps_(std::move(steps)), listen_(listen) {}
    Result<void> initialize_runtime() override { return {}; }
    Result<void> create_dispatcher_queue() override { return {}; }
    Result<std::unique_ptr<CaptureSession>> start_session(const CaptureSettings&, FrameCallback,
                                                          ClosedCallback) override {
        return std::make_unique<CaptureSession>();
    }
    Result<void> shut_down_dispatcher_queue() override {
        steps_->shut_down = true;
        return {};
    }
    void uninitialize_runtime() override { steps_->uninitialised = true; }
    std::optional<std::chrono::milliseconds> stop_listen_delay() override { return listen_; }

private:
    std::shared_ptr<Steps> steps_;
    std::optional<std::chrono::milliseconds> listen_;
};

struct NoteDrop : FrameHandler {
    std::shared_ptr<Steps> steps;
    explicit NoteDrop(std::shared_ptr<Steps> s) : steps(std::move(s)) {}
    ~NoteDrop() override {
        steps->handler_dropped_on = std::this_thread::get_id();
        steps->handler_gone = true;
    }
    Result<void> on_frame_arrived(CaptureFrame&) override { return {}; }
};

FrameHandlerFactory note_drop(const std::shared_ptr<Steps>& steps) {
    return [steps]() -> Result<std::unique_ptr<FrameHandler>> {
        return std::unique_ptr<FrameHandler>(std::make_unique<NoteDrop>(steps));
    };
}

TEST(CaptureLayer, TheStopEndsTheCaptureThreadWithoutAMessageQueueAndJoinsIt) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> listen;  // when the thread comes to wait for its stop
        const char* error;                                // of the stop; null: it succeeds
    };
    const Case cases[] = {
        {"listening at once", std::chrono::milliseconds(0), nullptr},
        {"listening late", std::chrono::milliseconds(100), nullptr},
        {"never listening", std::nullopt, "Failed to stop the capture: its thread did not take the stop within 50 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = std::make_shared<Steps>();
        CaptureLayer layer(std::make_shared<BareSystem>(steps, c.listen), nullptr,
                           CaptureLayerOptions{c.listen ? std::chrono::milliseconds(10'000)
                                                        : std::chrono::milliseconds(50)});
        auto handle = layer.start(CaptureSettings{}, note_drop(steps));
        ASSERT_TRUE(handle) << handle.error();
        EXPECT_FALSE(handle->halt_flag()->load());
        auto stopped = handle->stop();
        if (c.error) {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), c.error);
        } else {
            EXPECT_TRUE(stopped) << stopped.error();
        }
        // The thread has run to its end before the stop returned: joined, not left behind.
        EXPECT_TRUE(handle->halt_flag()->load());
        EXPECT_TRUE(steps->shut_down);
        EXPECT_TRUE(steps->uninitialised);
        EXPECT_TRUE(steps->handler_gone);
        EXPECT_NE(steps->handler_dropped_on.load(), std::this_thread::get_id());
        EXPECT_EQ(handle->stop().error(), "Failed to stop the capture: its thread handle was taken before");
    }
}

TEST(CaptureLayer, DroppingAHandleThatWasNotStoppedStopsAndJoinsItsThread) {
    auto steps = std::make_shared<Steps>();
    CaptureLayer layer(std::make_shared<BareSystem>(steps, std::chrono::milliseconds(0)), nullptr);
    {
        auto handle = layer.start(CaptureSettings{}, note_drop(steps));
        ASSERT_TRUE(handle) << handle.error();
        // Moved into another handle: the capture goes with it, and the moved-from handle has nothing to stop.
        CaptureHandle moved = std::move(*handle);
        EXPECT_EQ(handle->stop().error(), "The capture thread was stopped before");
        EXPECT_FALSE(steps->uninitialised);
    }
    EXPECT_TRUE(steps->uninitialised);
    EXPECT_TRUE(steps->handler_gone);
}

}  // namespace
}  // namespace tw::platform
