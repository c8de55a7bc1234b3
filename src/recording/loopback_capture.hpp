// The loopback capture of a system-audio recording: what the default output device plays, polled every
// 10 ms and written as 16-bit stereo into the recording's main WAV file, with a smoothed level meter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/loopback.hpp"

namespace tw::recording {

enum class CaptureSamples { Float32, Int16, Unsupported };

// What the capture takes from the device's mix format.
struct CaptureFormat {
    bool is_float = false;  // the float tag, or the extensible tag with the float sub-format
    uint16_t bits = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    size_t frame_bytes = 0;  // bits / 8 × channels (the format's own block alignment is not used)
    CaptureSamples samples = CaptureSamples::Unsupported;
};

CaptureFormat capture_format_of(const platform::WaveFormat& mix);

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const StereoFrame&) const = default;
};

// Clamped to [-1, 1], × 32767, truncated toward zero; NaN gives 0.
int16_t to_pcm16(float sample);

// The packet's frames as stereo: silence for a packet flagged silent or an unsupported format; a mono
// format's one channel on both sides; channels after the second unused. `out` is reused.
void packet_to_stereo(const CaptureFormat& format, std::span<const std::byte> data, uint32_t frames,
                      uint32_t flags, std::vector<StereoFrame>& out);

// The level after one packet with frames: the packet's RMS × 1000 (truncated) weighted 3 to 7 against the
// old level.
uint64_t next_level(uint64_t old, std::span<const StereoFrame> frames);

struct LoopbackVideo;
class RecordingSignals;

// Sets up the capture, writes the main WAV file at `output` until `stop_flag` is set and finalises it.
// Returns the set-up step's error text when a step fails (as the loopback's system words it,
// `LoopbackAudio::describe`), or the finalisation's. With `video`, the meeting
// video is started first: when it runs, no WAV is written and the sound (with the live microphone) goes into
// its MP4. With `signals`, the thread reports once the capture runs (or why it could not start: its file, and,
// where a failed source ends recordings, the device), and a write to the file that fails (the WAV's, or the
// MP4 encoder refusing the sound or its finish) is reported there and ends the capture as a stop would; so
// does, where a failed source ends recordings, the device going away. It notes there when the main file's
// first frame was taken, where the device tells.
Result<void> run_loopback_capture(platform::LoopbackAudio& audio, const std::filesystem::path& output,
                                  const std::atomic<bool>& stop_flag, std::atomic<uint64_t>& level,
                                  const LoopbackVideo* video = nullptr, RecordingSignals* signals = nullptr);

}  // namespace tw::recording
