// The video of a system-audio recording with video: the meeting window (or, failing that, the primary display)
// captured into the recording's MP4, whose audio track the loopback capture thread feeds through the same
// process-wide encoder slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "platform/encoder.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"
#include "platform/windows.hpp"
#include "recording/audio_clock.hpp"
#include "recording/live_mic.hpp"
#include "recording/write_failure_cell.hpp"

namespace tw::recording {

using MeetingEncoderSlot = Poisonable<std::unique_ptr<platform::MediaEncoder>>;

// The one slot of the process, empty until a start fills it.
MeetingEncoderSlot& meeting_video_encoder();
// The instant of the meeting video's first picture, set by its frame handler; cleared by each start.
VideoStart& meeting_video_start();
// The video frames the meeting video's encoder left out because it was behind (its sound is never left out),
// in the running or last recording; set by its frame handler, cleared by each start.
std::atomic<uint64_t>& meeting_video_frames_dropped();

struct MeetingVideoDevices {
    platform::ScreenCapture& capture;
    platform::EncoderFactory& encoders;
    platform::Monitors& monitors;
    platform::DesktopWindows& windows;
};

// The same devices held for a recording's thread.
struct MeetingVideoSources {
    std::shared_ptr<platform::ScreenCapture> capture;
    std::shared_ptr<platform::EncoderFactory> encoders;
    std::shared_ptr<platform::Monitors> monitors;
    std::shared_ptr<platform::DesktopWindows> windows;
    MeetingVideoDevices devices() const { return {*capture, *encoders, *monitors, *windows}; }
};

// Finds the meeting window and captures it into a new encoder at `video_path` (H.264 1.5 Mbit/s at the
// window's size rounded down to even, AAC stereo at `sample_rate`); without a usable window, or when its path
// fails, the primary display at its current mode's size, rounded down to even as well. The encoder in the
// slot is released (never finished) before a new one is created for the same file, and a start that fails
// takes its encoder out again and removes its file. When the file cannot be written later on, `failure` gets
// the write-failure text.
Result<platform::CaptureHandle> start_meeting_video_capture(
    const MeetingVideoDevices& devices, const std::filesystem::path& video_path, uint32_t sample_rate,
    std::shared_ptr<WriteFailureCell> failure = nullptr);

// The loopback capture thread's audio: interleaved 16-bit stereo to the encoder in the slot; nothing when the
// slot is empty or poisoned. A refusal is logged and answered.
Result<void> send_meeting_audio(std::span<const int16_t> stereo);

// The end of the recording: stops the capture, takes the encoder out of the slot and finishes it outside the
// lock; failures are logged. `active` is cleared when no file could be finished (poisoned or empty slot,
// failed finish), but not when `failure` tells that the file stopped at a write that failed: it keeps what
// was written then. A failed finish is answered all the same.
Result<void> end_meeting_video(platform::CaptureHandle& capture, std::atomic<bool>& active,
                               const WriteFailureCell* failure = nullptr);

// What the loopback capture thread of a recording with video needs: the devices, the MP4's path, the flag
// that tells the stop the video holds the recording, the live microphone, and where the video's write failure
// is told (the loopback thread then ends the recording and returns that text).
struct LoopbackVideo {
    MeetingVideoSources sources;
    std::filesystem::path path;
    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<LiveMicSlot> live_mic;
    std::shared_ptr<WriteFailureCell> write_failure = std::make_shared<WriteFailureCell>();
};

}  // namespace tw::recording
