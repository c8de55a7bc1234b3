// The live microphone of a system-audio recording with video: the side microphone's callback pushes one mono
// sample per input frame, and the loopback capture thread mixes them into each packet of the video's audio.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "base/poisonable.hpp"
#include "recording/loopback_capture.hpp"

namespace tw::recording {

struct LiveMicBuffer {
    std::deque<float> samples;  // mono at `sample_rate`, oldest first, at most 5 seconds
    uint32_t sample_rate = 0;   // 0 while not set
};
using LiveMicSlot = Poisonable<LiveMicBuffer>;

// Appends the sample while fewer than 5 × rate are queued; dropped otherwise, or when the lock is poisoned.
void push_live_mic_sample(LiveMicSlot& buffer, uint32_t rate, float sample);

// The mix of one recording: what it took from the buffer and where it reads in it.
class LiveMicMixer {
public:
    // Takes every queued sample, keeps at most half a second of a backlog over one second, and appends each
    // frame of the packet plus the microphone (linearly interpolated to the capture rate) as 16-bit stereo.
    void mix(LiveMicSlot& buffer, uint32_t capture_rate, std::span<const StereoFrame> frames,
             std::vector<int16_t>& out);

private:
    std::deque<float> pending_;
    double position_ = 0.0;
    uint32_t mic_rate_ = 0;
};

}  // namespace tw::recording
