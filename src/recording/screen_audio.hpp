// The audio track of a screen recording. The screen microphone thread opens the default microphone; its
// callbacks mix each buffer to mono, interpolate it linearly to the recording's rate and append it to the
// microphone buffer with the time it arrived, which keeps at most two seconds of the device's rate. The sender
// thread wakes every 100 ms and hands the encoder exactly as many frames as the clock says are due, as
// interleaved 16-bit stereo: the track follows the clock, not the microphone.
//
// Frame k of the track stands for the instant of the first picture plus k / rate, and holds the microphone's
// sound of that instant (audio_clock.hpp: the microphone's timeline is estimated from its sample counts against
// the buffers' arrivals), or silence where the microphone gave nothing for it. The sender stays
// `kScreenAudioDelay` behind the clock, so that buffers that arrive late by the usual jitter of a device are in
// time; whatever comes later than that has had its silence sent and is dropped. The wake-up that sees the stop
// sends everything due up to that moment.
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
#include "recording/audio_clock.hpp"

namespace tw::recording {

inline constexpr std::chrono::milliseconds kScreenMicPoll{50};
inline constexpr std::chrono::milliseconds kScreenAudioPeriod{100};
// How far behind the clock the sender stays while the recording runs.
inline constexpr std::chrono::milliseconds kScreenAudioDelay{200};

// Mono samples at the recording's rate, oldest first, with their timeline.
using ScreenMicQueue = TimedSamples;
using ScreenMicBuffer = Poisonable<ScreenMicQueue>;

// Appends the samples of one buffer that arrived at `arrived` (none: without a time, as a test's hand-made
// buffer); before each one, while the queue holds `limit` or more, the oldest is removed. A poisoned lock drops
// them.
void append_screen_mic_samples(ScreenMicBuffer& buffer, std::span<const float> samples, uint64_t limit,
                               std::optional<platform::Clock::time_point> arrived = std::nullopt);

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
void push_screen_mic_samples(ScreenMicResampler& resampler, std::span<const float> mono, ScreenMicBuffer& buffer,
                             std::optional<platform::Clock::time_point> arrived = std::nullopt);

// Frames due `elapsed` after the sender's start at `rate`: truncated, negative as 0.
uint64_t screen_audio_frames_due(std::chrono::nanoseconds elapsed, uint32_t rate);

// The mono samples as interleaved 16-bit little-endian stereo (left = right, `to_pcm16`); `out` is emptied
// first and reused.
void screen_audio_bytes(std::span<const float> mono, std::vector<uint8_t>& out);

// Runs the screen microphone until `stop` is set: the default device of `host` at its default configuration
// (f32 or i16), converted to `target_rate` into `buffer`, each buffer with its arrival on `clock`. Ends early,
// with a log line for a stream that cannot be built or started, when the device cannot be used. `playing` is
// called once, when the stream plays or the thread ends without it.
void run_screen_mic_stream(platform::AudioHost& host, const std::atomic<bool>& stop, uint32_t target_rate,
                           ScreenMicBuffer& buffer, platform::Clock& clock = *platform::system_clock(),
                           const std::function<void()>& playing = {});

// Hands one wake-up's bytes to the encoder (nothing when there is none: the frames count as sent); an error
// text when the encoder refuses them, which ends the sender.
using ScreenAudioSink = std::function<Result<void>(std::span<const uint8_t> bytes)>;

// The sender: every `kScreenAudioPeriod` of `clock` it sends what is due, `kScreenAudioDelay` behind the clock,
// counted from the first picture (`video`; its own start without one, or when the stop comes before any
// picture); the wake-up that first sees `stop` still sends what is due up to then and ends.
void run_screen_audio_sender(platform::Clock& clock, uint32_t rate, const std::atomic<bool>& stop,
                             ScreenMicBuffer& buffer, const ScreenAudioSink& sink, const VideoStart* video = nullptr);

}  // namespace tw::recording
