#include "recording/meeting_video.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "meeting/scan.hpp"
#include "recording/screen_geometry.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace {

constexpr int32_t kMinimumWindowSide = 64;

// Every frame to the encoder in the slot; the capture goes on whatever the encoder answers.
class MeetingVideoHandler : public platform::FrameHandler {
  public:
    Result<void> on_frame_arrived(platform::CaptureFrame& frame) override {
        meeting_video_start().note_frame(frame.system_relative_time(), *platform::system_clock());
        auto slot = meeting_video_encoder().lock();
        if (!slot || !**slot) return {};
        if (auto sent = (**slot)->send_frame(frame); !sent)
            log_system_audio("send_frame failed: " + sent.error());
        meeting_video_frames_dropped().store((**slot)->stats().frames_dropped);
        return {};
    }
};

platform::VideoSettings meeting_video_settings(uint32_t width, uint32_t height) {
    platform::VideoSettings v;
    v.bit_rate = 1'500'000;
    v.width = width;
    v.height = height;
    return v;
}

platform::AudioSettings meeting_audio_settings(uint32_t sample_rate) {
    platform::AudioSettings a;
    a.sample_rate = sample_rate;
    return a;
}

// Releases what the slot holds (never finishing it) and places the new encoder, which tells `failure` when
// its file cannot be written.
Result<void> place(std::unique_ptr<platform::MediaEncoder> encoder, const std::filesystem::path& path,
                   const std::shared_ptr<WriteFailureCell>& failure) {
    if (failure)
        encoder->on_write_failure([failure, path](const std::string& reason) {
            const std::string text = write_failure_text(path, reason);
            log_system_audio(text);
            failure->set(text);
        });
    auto slot = meeting_video_encoder().lock();
    if (!slot) return err(slot.error());
    **slot = std::move(encoder);
    return {};
}

// Takes the encoder of a failed start out again and releases it, so that one writer at a time owns the file.
void discard_placed() {
    std::unique_ptr<platform::MediaEncoder> gone;
    if (auto slot = meeting_video_encoder().lock()) gone = std::move(**slot);
}

Result<platform::CaptureHandle> start_capture(const MeetingVideoDevices& d, platform::CaptureItem item) {
    const platform::CaptureCapabilities caps = platform::capture_capabilities(d.capture.support());
    platform::CaptureSettings settings;
    settings.item = item;
    settings.cursor = caps.cursor;
    settings.border = caps.border;
    auto started = d.capture.start(settings, []() -> Result<std::unique_ptr<platform::FrameHandler>> {
        return std::unique_ptr<platform::FrameHandler>(std::make_unique<MeetingVideoHandler>());
    });
    if (!started) return err("start capture: " + started.error());
    return started;
}

Result<platform::CaptureHandle> window_path(const MeetingVideoDevices& d, platform::WindowHandle window,
                                            int32_t width, int32_t height, const std::filesystem::path& path,
                                            uint32_t sample_rate,
                                            const std::shared_ptr<WriteFailureCell>& failure) {
    auto encoder = d.encoders.create(
        meeting_video_settings(even(static_cast<uint32_t>(width)), even(static_cast<uint32_t>(height))),
        meeting_audio_settings(sample_rate), platform::ContainerFormat::Mpeg4, path);
    if (!encoder) return err("encoder: " + encoder.error());
    if (auto placed = place(std::move(*encoder), path, failure); !placed) return err(placed.error());
    auto started = start_capture(d, {platform::CaptureItem::Kind::Window, window});
    if (!started) {
        discard_placed();
        return started;
    }
    log_system_audio("capturing meeting window " + std::to_string(width) + "x" + std::to_string(height));
    return started;
}

Result<platform::CaptureHandle> display_path(const MeetingVideoDevices& d, const std::filesystem::path& path,
                                             uint32_t sample_rate,
                                             const std::shared_ptr<WriteFailureCell>& failure) {
    auto monitor = d.monitors.monitor_at(0, 0);
    if (!monitor) return err("primary monitor: Failed to find the specified monitor.");
    auto width = d.monitors.resolution(*monitor);
    if (!width) return err("monitor width: " + width.error());
    auto height = d.monitors.resolution(*monitor);
    if (!height) return err("monitor height: " + height.error());
    // Rounded down to even as the screen recorder does, since H.264's 4:2:0 pictures come in even sizes only.
    auto encoder =
        d.encoders.create(meeting_video_settings(even(width->width), even(height->height)),
                          meeting_audio_settings(sample_rate), platform::ContainerFormat::Mpeg4, path);
    if (!encoder) return err("encoder: " + encoder.error());
    if (auto placed = place(std::move(*encoder), path, failure); !placed) return err(placed.error());
    auto started = start_capture(d, {platform::CaptureItem::Kind::Monitor, *monitor});
    if (!started) discard_placed();
    return started;
}

Result<platform::CaptureHandle> start_video(const MeetingVideoDevices& devices,
                                            const std::filesystem::path& video_path, uint32_t sample_rate,
                                            const std::shared_ptr<WriteFailureCell>& failure) {
    if (auto window = meeting::find_meeting_window(devices.windows)) {
        auto w = devices.windows.window_rect(*window);
        auto h = devices.windows.window_rect(*window);
        const int32_t width = w ? w->right - w->left : 0, height = h ? h->bottom - h->top : 0;
        if (!w || !h || width < kMinimumWindowSide || height < kMinimumWindowSide) {
            log_system_audio("meeting window has no usable size \u2014 using full screen");
        } else {
            // The window's encoder is gone before the display's is created for the same file.
            auto started = window_path(devices, *window, width, height, video_path, sample_rate, failure);
            if (started) return started;
            log_system_audio("window capture failed: " + started.error() + " \u2014 using full screen");
        }
    }
    return display_path(devices, video_path, sample_rate, failure);
}

}  // namespace

MeetingEncoderSlot& meeting_video_encoder() {
    // Never destroyed: the capture thread and the loopback thread of a recording still running at exit use
    // it.
    static MeetingEncoderSlot* slot = new MeetingEncoderSlot();
    return *slot;
}

std::atomic<uint64_t>& meeting_video_frames_dropped() {
    // Never destroyed, as the frame handler of a capture still running at exit writes it.
    static auto* dropped = new std::atomic<uint64_t>(0);
    return *dropped;
}

VideoStart& meeting_video_start() {
    // Never destroyed either: the frame handler of a capture still running at exit notes its frames there.
    static VideoStart* start = new VideoStart();
    return *start;
}

Result<platform::CaptureHandle> start_meeting_video_capture(const MeetingVideoDevices& devices,
                                                            const std::filesystem::path& video_path,
                                                            uint32_t sample_rate,
                                                            std::shared_ptr<WriteFailureCell> failure) {
    meeting_video_start().reset();
    meeting_video_frames_dropped().store(0);
    auto started = start_video(devices, video_path, sample_rate, failure);
    if (!started) {
        // The recording goes on without video: no file of it stays behind.
        std::error_code ec;
        std::filesystem::remove(video_path, ec);
    }
    return started;
}

Result<void> send_meeting_audio(std::span<const int16_t> stereo) {
    auto slot = meeting_video_encoder().lock();
    if (!slot || !**slot) return {};
    auto sent = (**slot)->send_audio_buffer(std::as_bytes(stereo));
    if (!sent) log_system_audio("send_audio_buffer failed: " + sent.error());
    return sent;
}

Result<void> end_meeting_video(platform::CaptureHandle& capture, std::atomic<bool>& active,
                               const WriteFailureCell* failure) {
    if (auto stopped = capture.stop(); !stopped) log_system_audio("capture stop failed: " + stopped.error());
    std::unique_ptr<platform::MediaEncoder> encoder;
    if (auto slot = meeting_video_encoder().lock()) encoder = std::move(**slot);
    if (!encoder) {
        active.store(false);
        return {};
    }
    auto finished = encoder->finish();
    if (!finished) {
        log_system_audio("encoder finish failed: " + finished.error());
        // A file that could not be written further still holds what was recorded until then.
        if (!failure || !failure->get()) active.store(false);
    }
    return finished;
}

}  // namespace tw::recording
