// The simulated capture layer: captures of the simulated monitors and windows. Each capture renders its item at
// the frame rate (30 per second by default) into BGRA frames with a padded row pitch, the item's marker colour
// and the frame counter (sim/frame_pattern.hpp); every step of the system's capture can be told to fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "capture/capture_layer.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform::sim {

class SimMonitors;
class SimWindows;

struct SimCaptureConfig {
    // The capability questions' answers.
    bool cursor_property = true;  // the session has IsCursorCaptureEnabled
    bool border_property = true;  // the session has IsBorderRequired
    uint16_t api_contract = 19;   // the highest universal API contract present
    bool supported = true;        // GraphicsCaptureSession.IsSupported
    bool queries_fail = false;    // every capability question fails
    // The set-up step that fails: "runtime", "dispatcher_queue", "item", "device", "frame_pool", "session" or
    // "shutdown"; `fail_detail` is the system's text inside the errors that carry one.
    std::optional<std::string> fail_step;
    std::string fail_detail = "The operation failed.";
    // When the capture thread gets its message queue, after the hand-backs; none: never.
    std::optional<uint32_t> message_queue_delay_ms = 0;
    // How long a stop keeps posting the quit message to a thread without a queue.
    uint32_t quit_wait_ms = 3000;
    // Frame counters whose frames have no readable time.
    std::set<uint32_t> timeless_frames;
    // "realtime": frames at `frame_rate` by the steady clock; "manual": only as `deliver_frames` asks.
    bool manual_pacing = false;
    uint32_t frame_rate = 30;
    // The staging copy fails: "create" (CreateTexture2D) or "map" (Map).
    std::optional<std::string> staging_fails;
};

// The row pitch of every simulated texture of that width: padded beyond width × 4 to the next 256 bytes.
uint32_t sim_row_pitch(uint32_t width);

class SimCaptureSystem;

// A frame held in memory, as the simulated capture delivers them: BGRA at `sim_row_pitch`, on a simulated device
// whose staging textures work (or fail as `staging_fails` says: "create" or "map"). For tests and benchmarks
// that hand frames to a handler or an encoder directly.
class SimMemoryFrame : public CaptureFrame {
public:
    SimMemoryFrame(uint32_t width, uint32_t height, std::optional<std::string> staging_fails = std::nullopt);
    ~SimMemoryFrame() override;
    uint32_t width() const override;
    uint32_t height() const override;
    PixelFormat format() const override;
    uint32_t row_pitch() const override;
    std::optional<int64_t> system_relative_time() const override;
    Texture2D& texture() override;
    GraphicsDevice& device() override;
    GraphicsContext& context() override;
    SurfaceView surface() const override;

    // The pixels: height() rows of row_pitch() bytes.
    std::byte* pixels();
    // Fills the frame with a marker colour (0xAARRGGBB) and paints the counter over it.
    void paint(uint32_t colour, uint32_t counter);
    void set_time(std::optional<int64_t> time_100ns);
    void set_format(PixelFormat format);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class SimScreenCapture : public ScreenCapture, public CaptureSupport {
public:
    explicit SimScreenCapture(SimCaptureConfig config = {});
    ~SimScreenCapture() override;
    // The desktop it captures (the world's monitors and windows).
    void attach(std::shared_ptr<SimMonitors> monitors, std::shared_ptr<SimWindows> windows);

    CaptureSupport& support() override { return *this; }
    Result<bool> is_property_present(std::string_view type_name, std::string_view property) override;
    Result<bool> is_api_contract_present(std::string_view contract, uint16_t major) override;
    Result<bool> is_capture_supported() override;
    Result<CaptureHandle> start(const CaptureSettings& settings, FrameHandlerFactory make_handler) override;

    SimCaptureConfig config();
    void set_config(SimCaptureConfig config);
    // Manual pacing: every running capture delivers `n` more frames; returns once they have (false when no
    // capture runs or they did not within the time-out).
    bool deliver_frames(uint32_t n);
    // Frames delivered to handlers so far, over all captures; and the number of captures running now.
    uint64_t frames_delivered();
    size_t running_captures();
    // The settings of the last capture started.
    std::optional<CaptureSettings> last_settings();
    // The system-relative time (100 ns on the steady clock) of the first frame that the last capture to deliver
    // one handed over; none when it had no time or none was delivered.
    std::optional<int64_t> first_frame_time();

private:
    std::shared_ptr<SimCaptureSystem> system_;
};

}  // namespace tw::platform::sim
