// The MP4 encoder of the capture layer: H.264 video and AAC audio in an MPEG-4 file. Frames and audio buffers
// are handed over on the caller's thread and encoded on threads of the encoder's own behind a bounded queue,
// so a slow encode never holds up the capture. An encoder that falls behind drops video frames, spread evenly
// and counted (a log line at most once a second), never sound.
//
// While it is written the file is a fragmented MP4 whose fragments reach the disk as they are cut, so a
// process that dies leaves a file that plays up to its last whole fragment; `finish` turns it into an
// ordinary MP4 with its index at the front. The file is locked (flock) while an encoder writes it, so that
// the repair of unfinished recordings never touches a recording that is being made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform {

enum class VideoCodec { H264 };
enum class AudioCodec { Aac };
enum class ContainerFormat { Mpeg4 };

struct VideoSettings {
    VideoCodec sub_type = VideoCodec::H264;
    uint32_t bit_rate = 1'500'000;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 30;
    uint32_t pixel_aspect_num = 1;
    uint32_t pixel_aspect_den = 1;
    bool enabled = true;
    bool operator==(const VideoSettings&) const = default;
};

struct AudioSettings {
    AudioCodec sub_type = AudioCodec::Aac;
    uint32_t bit_rate = 192'000;
    uint32_t channels = 2;
    uint32_t sample_rate = 48'000;
    uint32_t bits_per_sample = 16;
    bool enabled = true;
    bool operator==(const AudioSettings&) const = default;
};

// width × height × 3 bit/s (formed in 64 bits), raised to at least 1,500,000 and cut to at most 12,000,000.
uint32_t screen_video_bit_rate(uint32_t width, uint32_t height);
// The screen recording's video settings for an (even) size: H.264 at that bit rate, 30 fps, 1:1 pixels.
VideoSettings screen_video_settings(uint32_t width, uint32_t height);
// AAC, 192,000 bit/s, 2 channels, 16 bits, at the microphone's rate when it is usable; at 48,000 Hz and
// disabled when it is not.
AudioSettings screen_audio_settings(bool microphone_usable, uint32_t microphone_rate);

// The encoder's texts; the details go into the braces of the prefixed ones.
inline constexpr const char* kVideoEncodingDisabled = "Video encoding is disabled";
inline constexpr const char* kAudioEncodingDisabled = "Audio encoding is disabled";
inline constexpr const char* kEncoderApiErrorPrefix = "Windows API error: ";
inline constexpr const char* kEncoderIoErrorPrefix = "I/O error: ";
inline constexpr const char* kSendFrameErrorPrefix = "Failed to send frame: ";
inline constexpr const char* kSendAudioErrorPrefix = "Failed to send audio: ";
inline constexpr const char* kUnsupportedColorFormatPrefix = "Unsupported frame color format: ";

// Counters of one encoder, for tests, benchmarks and the recorders' status.
struct EncoderStats {
    uint64_t frames_accepted = 0;   // frames the sends took into the queue
    uint64_t frames_dropped = 0;    // frames left out because the encoder was behind
    uint64_t frames_encoded = 0;    // frames the encoding thread has handed to the video encoder
    uint64_t audio_frames_accepted = 0;  // stereo sample frames taken by send_audio_buffer
    uint64_t queued = 0;            // frames waiting for the video encoder now
    uint64_t queue_capacity = 0;    // while fewer wait, no frame is dropped
    uint64_t queue_limit = 0;       // once this many wait, every frame is dropped
    uint64_t frames_in_encoder = 0; // frames inside the video encoder whose packets have not come out yet
};

class MediaEncoder {
public:
    // Releasing an encoder that was not finished stops its thread and abandons the file.
    virtual ~MediaEncoder() = default;

    // A whole captured frame. Its time is its system-relative time counted from the first frame the encoder
    // received; a frame without a readable time takes the last good time, and times never go backwards. A frame
    // of another size than the encoder's is placed at the top-left of an opaque black picture of the encoder's
    // size and cut off where it is larger. The pixels are copied before the call returns.
    virtual Result<void> send_frame(const CaptureFrame& frame) = 0;
    // A tightly packed BGRA picture of exactly the encoder's size, rows stored bottom-up (the first row of the
    // buffer is the picture's bottom row), and its time in 100-nanosecond units counted from the first time the
    // encoder received; none: the last good time (times never go backwards). The bytes are copied.
    virtual Result<void> send_frame_buffer(std::span<const std::byte> bgra_bottom_up,
                                           std::optional<int64_t> time_100ns) = 0;
    // Interleaved signed 16-bit little-endian stereo at the audio settings' rate; stamped from the count of
    // sample frames received before (that count × 10,000,000 ÷ rate). Refused with "Audio encoding is disabled"
    // when the audio is disabled.
    virtual Result<void> send_audio_buffer(std::span<const std::byte> s16_stereo) = 0;
    // Ends both streams, waits until the encoding thread has encoded every accepted frame and buffer and the file
    // is complete. Once only: later calls and sends fail.
    virtual Result<void> finish() = 0;

    virtual EncoderStats stats() const = 0;

    // Called once, on the encoder's own thread, when the file could not be written (the disk is full, the
    // folder became read-only, the device went away), with the system's reason ("No space left on device (os
    // error 28)"). The encoder encodes nothing more and leaves the file playable up to its last whole
    // fragment (an ordinary MP4 when there is room for the remux) before `finish` returns; later sends and
    // `finish` fail. Set before the first frame is sent; a failure that came before is reported at once. The
    // listener must not wait for the encoder's caller.
    virtual void on_write_failure(std::function<void(const std::string& reason)> listener) { (void)listener; }
};

// What the repair of one file did.
struct RepairOutcome {
    bool repaired = false;       // false: not an unfinished recording, or one that is being written now
    bool remuxed = false;        // it is an ordinary MP4 now (else it stays fragmented, still playable)
    double seconds = 0.0;        // the duration it holds
    uint64_t bytes_dropped = 0;  // the cut-off tail (a fragment that was not written whole)
    std::string note;            // why the remux did not happen, when it did not
};

class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    // An encoder writing the file at `path`; the file exists once this returns success.
    virtual Result<std::unique_ptr<MediaEncoder>> create(const VideoSettings& video, const AudioSettings& audio,
                                                         ContainerFormat container,
                                                         const std::filesystem::path& path) = 0;

    // Repairs a recording left unfinished by a process that died while writing it: the fragments that reach
    // the end whole are kept and the file becomes an ordinary MP4 in place. A file that is not such a
    // recording, or whose writer still holds it, is left as it is.
    virtual Result<RepairOutcome> repair_unfinished(const std::filesystem::path& path) {
        (void)path;
        return RepairOutcome{};
    }
};

}  // namespace tw::platform
