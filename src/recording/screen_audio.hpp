// The audio track of a screen recording. The screen microphone thread opens the default microphone; its
// callbacks mix each buffer to mono, interpolate it linearly to the recording's rate and append it to the
// microphone buffer, which keeps at most two seconds of the device's rate. The sender thread wakes every
// 100 ms and hands the encoder exactly as many frames as the clock says are due since it started, taken from
// the buffer and filled up with silence, as interleaved 16-bit stereo: the track follows the clock, not the
// microphone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"

namespace tw::recording {

inline constexpr std::chrono::milliseconds kScreenMicPoll{50};
inline constexpr std::chrono::milliseconds kScreenAudioPeriod{100};

// Mono samples at the recording's rate, oldest first.
struct ScreenMicQueue {
    std::deque<float> samples;
};
using ScreenMicBuffer = Poisonable<ScreenMicQueue>;

// Appends the samples; before each one, while the queue holds `limit` or more, the oldest is removed. A
// poisoned lock drops them.
void append_screen_mic_samples(ScreenMicBuffer& buffer, std::span<const float> samples, uint64_t limit);

// One buffer of interleaved samples as mono: each complete frame of `channels` samples summed (16-bit samples
// divided by 32767) and divided by the count, clamped to [-1, 1]; a trailing partial frame is ignored.
std::vector<float> screen_mic_mono(std::span<const float> interleaved, size_t channels);
std::vector<float> screen_mic_mono(std::span<const int16_t> interleaved, size_t channels);

// The callbacks' state: the device's rate converted to the recording's by linear interpolation, the
// unconsumed tail and the fractional read position carried from one buffer to the next.
struct ScreenMicResampler {
    uint32_t device_rate = 0;
    uint32_t target_rate = 0;
    size_t channels = 1;
    double step = 1.0;
    double position = 0.0;
    std::vector<float> pending;
    uint64_t limit = 0;  // 2 x device_rate: the most samples the buffer keeps

    ScreenMicResampler(uint32_t device_rate, uint32_t target_rate, size_t channels);

    // The target-rate samples of one buffer of mono device-rate samples (the samples themselves when the two
    // rates are equal).
    std::vector<float> convert(std::span<const float> mono);
};

// Converts and appends one buffer of mono samples (`push_screen_mic_samples`).
void push_screen_mic_samples(ScreenMicResampler& resampler, std::span<const float> mono, ScreenMicBuffer& buffer);

// Frames due `elapsed` after the sender's start at `rate`: truncated, negative as 0.
uint64_t screen_audio_frames_due(std::chrono::nanoseconds elapsed, uint32_t rate);

// The mono samples as interleaved 16-bit little-endian stereo (left = right, `to_pcm16`); `out` is emptied
// first and reused.
void screen_audio_bytes(std::span<const float> mono, std::vector<uint8_t>& out);

// Runs the screen microphone until `stop` is set: the default device of `host` at its default configuration
// (f32 or i16), converted to `target_rate` into `buffer`. Ends early, with a log line for a stream that cannot
// be built or started, when the device cannot be used.
void run_screen_mic_stream(platform::AudioHost& host, const std::atomic<bool>& stop, uint32_t target_rate,
                           ScreenMicBuffer& buffer);

// Hands one wake-up's bytes to the encoder (nothing when there is none: the frames count as sent); an error
// text when the encoder refuses them, which ends the sender.
using ScreenAudioSink = std::function<Result<void>(std::span<const uint8_t> bytes)>;

// The sender: every `kScreenAudioPeriod` of `clock` it sends what is due since its start; the wake-up that
// first sees `stop` still sends what is due and then ends.
void run_screen_audio_sender(platform::Clock& clock, uint32_t rate, const std::atomic<bool>& stop,
                             ScreenMicBuffer& buffer, const ScreenAudioSink& sink);

}  // namespace tw::recording
