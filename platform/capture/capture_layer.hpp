// The capture layer's machinery shared by every backend: the capture thread with its hand-backs and its wait
// for the stop, the lock around the frame handler, the end of a capture after a handler error, and the stop
// (a stop request, then the join). A backend (`CaptureSystem`) supplies the system's own steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen_capture.hpp"

namespace tw::platform {

// A running capture session of the system: frames flow to the callback until it is destroyed; destroying it
// waits until no frame callback runs any more.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
};

using FrameCallback = std::function<void(CaptureFrame&)>;
using ClosedCallback = std::function<void()>;

// The system's steps of one capture, all called on the capture thread. Errors are the layer's texts
// ("Failed to initialize WinRT", "DirectX error: ...", ...).
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    virtual Result<void> initialize_runtime() = 0;
    virtual Result<void> create_dispatcher_queue() = 0;
    // Turns the item into a capture item, creates the device and a free-threaded frame pool in the pixel
    // format, applies the cursor and border settings to the session and starts it.
    virtual Result<std::unique_ptr<CaptureSession>> start_session(const CaptureSettings& settings,
                                                                   FrameCallback on_frame,
                                                                   ClosedCallback on_closed) = 0;
    virtual Result<void> shut_down_dispatcher_queue() = 0;
    virtual void uninitialize_runtime() = 0;
    // How long after its set-up the capture thread comes to wait for its stop; none: it never comes (it hangs
    // until the stop gives up on it).
    virtual std::optional<std::chrono::milliseconds> stop_listen_delay() { return std::chrono::milliseconds(0); }
    // The stop's error when the capture thread did not come to wait for its stop within `waited`.
    virtual std::string stop_not_taken(std::chrono::milliseconds waited) {
        return "Failed to stop the capture: its thread did not take the stop within " +
               std::to_string(waited.count()) + " ms";
    }
};

struct CaptureLayerOptions {
    // How long a stop waits for a capture thread that has not yet come to wait for its stop.
    std::chrono::milliseconds stop_wait{3000};
};

class CaptureLayer : public ScreenCapture {
public:
    CaptureLayer(std::shared_ptr<CaptureSystem> system, std::shared_ptr<CaptureSupport> support,
                 CaptureLayerOptions options = {});
    CaptureSupport& support() override { return *support_; }
    Result<CaptureHandle> start(const CaptureSettings& settings, FrameHandlerFactory make_handler) override;

private:
    std::shared_ptr<CaptureSystem> system_;
    std::shared_ptr<CaptureSupport> support_;
    CaptureLayerOptions options_;
};

}  // namespace tw::platform
