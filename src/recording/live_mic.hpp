// The live microphone of a system-audio recording with video: the side microphone's callback pushes one mono
// sample per input frame, each buffer with the time it arrived, and the loopback capture thread mixes them into
// the video's audio.
//
// The video's audio follows the picture's clock: frame k of the track stands for the instant of the first
// picture plus k / rate, and holds what the computer played and what the microphone took at that instant (both
// streams are read by their estimated timelines, audio_clock.hpp). The loopback thread keeps what it captured
// for `kMeetingAudioDelay` before it mixes and sends it, so that microphone buffers that arrive late by the
// usual jitter of a device are in time; what comes later than that has had its silence sent and is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/poisonable.hpp"
#include "recording/audio_clock.hpp"
#include "recording/loopback_capture.hpp"

namespace tw::recording {

inline constexpr std::chrono::milliseconds kMeetingAudioDelay{200};

// Mono at `sample_rate`, oldest first, at most 5 seconds, with the timeline of its buffers.
struct LiveMicBuffer : TimedSamples {
    uint32_t sample_rate = 0;  // 0 while not set
};
using LiveMicSlot = Poisonable<LiveMicBuffer>;

// Sets the microphone's rate for a new stream (its timeline starts again).
void set_live_mic_rate(LiveMicSlot& buffer, uint32_t rate);
// Appends the sample while fewer than 5 × rate are queued; dropped otherwise, or when the lock is poisoned.
void push_live_mic_sample(LiveMicSlot& buffer, uint32_t rate, float sample);
// Appends one buffer's samples that arrived at `arrived`; when the queue holds 5 × rate, the oldest go first.
void push_live_mic_samples(LiveMicSlot& buffer, uint32_t rate, std::span<const float> samples,
                           platform::Clock::time_point arrived);

// The mix of one recording: what the loopback captured, held until it is mixed, and where it reads in each
// stream.
class LiveMicMixer {
public:
    using time_point = platform::Clock::time_point;

    explicit LiveMicMixer(uint32_t capture_rate = 0);

    // One captured packet that arrived at `arrived`.
    void add_packet(std::span<const StereoFrame> frames, time_point arrived);
    // Appends to `out`, as 16-bit stereo, the track up to the instant `until`: the loopback with the microphone
    // added. The track starts at `video_start` once that is known; without it, once the loopback has captured
    // for a second (or when `flush`), at the loopback's first frame.
    void mix_until(LiveMicSlot& mic, std::optional<time_point> video_start, time_point until, bool flush,
                   std::vector<int16_t>& out);

    uint64_t frames_sent() const { return sent_; }

private:
    uint32_t rate_;
    TimedSamples left_, right_;
    TimedReader left_reader_, right_reader_, mic_reader_;
    std::optional<time_point> start_, first_packet_;
    uint64_t sent_ = 0;
    std::vector<float> l_, r_, m_;
};

}  // namespace tw::recording
