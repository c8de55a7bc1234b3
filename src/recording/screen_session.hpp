// The running part of a screen recording: one capture of a display, a window or a region of a display, one MP4
// encoder, and, when a microphone is usable, the screen microphone thread and the audio sender thread.
//
// Four slots, each behind its own poisonable lock: `active_capture` (the session record, filled only at the end
// of a successful start and emptied only by the stop), `screen_crop` (the crop of a region recording, read by
// the frame handler), `screen_encoder` (the recording's encoder, shared by the frame handler, the audio sender
// and the stop) and the microphone buffer. The start holds `active_capture` throughout and takes the other
// three one at a time; the frame handler and the audio sender never take `active_capture`. The stop empties
// `active_capture` at once, then joins the microphone and sender threads, stops the capture, and only then
// takes the encoder out and finishes it outside every lock.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"
#include "platform/encoder.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"
#include "platform/windows.hpp"
#include "recording/screen_audio.hpp"
#include "recording/screen_geometry.hpp"
#include "recording/write_failure_cell.hpp"

namespace tw::recording {

inline constexpr const char* kWindowGone = "That window is no longer available \u2014 pick it again from the list";
inline constexpr const char* kWindowTooSmall =
    "That window is minimized or too small to record \u2014 restore it and try again";
inline constexpr const char* kEncoderWentAway = "Recording encoder went away \u2014 no file was written";
inline constexpr const char* kMonitorNotFound = "Failed to find the specified monitor.";
// The smallest width and height of a window recording.
inline constexpr int32_t kMinWindowSide = 64;
// How long a start waits for the microphone to play before it starts the capture.
inline constexpr std::chrono::milliseconds kMicPlayWait{5000};

// What a session records with. `clock` paces the audio sender (the steady clock when none is given).
struct ScreenDevices {
    std::shared_ptr<platform::ScreenCapture> capture;
    std::shared_ptr<platform::EncoderFactory> encoders;
    std::shared_ptr<platform::AudioHost> audio;
    std::shared_ptr<platform::Monitors> monitors;
    std::shared_ptr<platform::DesktopWindows> windows;
    std::shared_ptr<platform::Clock> clock;
};

using EncoderSlot = Poisonable<std::unique_ptr<platform::MediaEncoder>>;
using CropSlot = Poisonable<CropRegion>;

// The frame handler of one capture: whole frames go to the encoder as they are; with the crop enabled the region
// is copied out through a staging texture into `crop_buffer` (reused from frame to frame), bottom row first.
// With `video_start`, the first frame's time marks where the audio track starts; `frames_dropped` follows the
// encoder's count of the frames it left out because it was behind.
class ScreenFrameHandler final : public platform::FrameHandler {
public:
    ScreenFrameHandler(std::shared_ptr<CropSlot> crop, std::shared_ptr<EncoderSlot> encoder,
                       std::shared_ptr<VideoStart> video_start = nullptr,
                       std::shared_ptr<platform::Clock> clock = platform::system_clock(),
                       std::shared_ptr<std::atomic<uint64_t>> frames_dropped = nullptr);
    Result<void> on_frame_arrived(platform::CaptureFrame& frame) override;

    const std::vector<uint8_t>& crop_buffer() const { return crop_buffer_; }

private:
    Result<void> crop_and_send(platform::CaptureFrame& frame, const CropRegion& crop, platform::MediaEncoder& encoder);

    std::shared_ptr<CropSlot> crop_;
    std::shared_ptr<EncoderSlot> encoder_;
    std::shared_ptr<VideoStart> video_start_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<std::atomic<uint64_t>> frames_dropped_;
    std::vector<uint8_t> crop_buffer_;
};

// The display named `name` (by the device name the system reports for it), else, with a log line when a name
// was given, the primary display: the monitor at the desktop origin ("primary monitor: Failed to find the
// specified monitor." when there is none).
Result<platform::MonitorHandle> find_capture_monitor(platform::Monitors& monitors,
                                                     const std::optional<std::string>& name);

// A region on its display: the display found by name (`find_capture_monitor`), the region clamped to the
// display's current mode (`clamp_region`, even sizes unless `even_size` is false); the errors of both.
struct PlacedRegion {
    platform::MonitorHandle monitor = 0;
    CropRegion crop;
};
Result<PlacedRegion> place_region(platform::Monitors& monitors, const RegionTarget& region, bool even_size);

// A window's checks before it is captured and its rectangle's size: the validity test (shown or minimised,
// of another process, its client area readable, neither a child nor a tool window), else "That window is no
// longer available — pick it again from the list"; minimised, or smaller than 64 either way: "That window is
// minimized or too small to record — restore it and try again"; "window width: {}" / "window height: {}"
// when the rectangle cannot be read, with the window system's own words for why.
struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
Result<WindowSize> measure_capturable_window(platform::DesktopWindows& windows,
                                             platform::WindowHandle window);

// The running part of a recording as the commands see it.
class ScreenCaptureSession {
public:
    virtual ~ScreenCaptureSession() = default;
    virtual Result<void> start(const std::filesystem::path& output, const CaptureTarget& target,
                               const ScreenDevices& devices) = 0;
    // The finished file's path.
    virtual Result<std::filesystem::path> stop() = 0;
    // The text of the running (or last) recording when its file could not be written (`write_failure_text`):
    // the recording has then stopped by itself, and its stop is still due to join what ran.
    virtual std::optional<std::string> write_failure() { return std::nullopt; }
    // The video frames the running (or last) recording's encoder left out because it was behind.
    virtual uint64_t frames_dropped() { return 0; }
};

struct ActiveCapture;
struct FrameStop;

class ScreenSession final : public ScreenCaptureSession {
public:
    ScreenSession();
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    // `start_screen_capture`: checks and sizes the target, probes the microphone and starts its thread (waiting
    // until it plays, so that the track holds the sound from the first picture on), creates the encoder at the
    // output path, starts the capture and the audio sender. A failure after the encoder was made
    // finishes it and deletes the file. When the file cannot be written later on, the recording stops by
    // itself: the audio threads end, frames stop, the encoder keeps what was written, and `write_failure`
    // tells.
    Result<void> start(const std::filesystem::path& output, const CaptureTarget& target,
                       const ScreenDevices& devices) override;
    // `stop_screen_capture`: the finished file's path.
    Result<std::filesystem::path> stop() override;
    std::optional<std::string> write_failure() override { return failure_->get(); }
    uint64_t frames_dropped() override { return frames_dropped_->load(); }

    // The slots, for tests.
    CropSlot& crop() { return *crop_; }
    EncoderSlot& encoder() { return *encoder_; }
    ScreenMicBuffer& mic_buffer() { return *mic_buffer_; }
    bool running();

private:
    std::unique_ptr<Poisonable<std::optional<ActiveCapture>>> active_;
    std::shared_ptr<CropSlot> crop_;
    std::shared_ptr<EncoderSlot> encoder_;
    std::shared_ptr<ScreenMicBuffer> mic_buffer_;
    std::shared_ptr<VideoStart> video_start_;
    std::shared_ptr<WriteFailureCell> failure_;
    std::shared_ptr<std::atomic<uint64_t>> frames_dropped_;
};

}  // namespace tw::recording
