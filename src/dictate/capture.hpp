// The one microphone capture of dictation: the default input device at its default configuration, mono float
// samples with a smoothed level, kept in a growing buffer or handed to a live sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/poisonable.hpp"
#include "platform/audio.hpp"

namespace tw::dictate {

struct LiveChunk {
    uint32_t sample_rate = 0;
    std::vector<float> samples;
};

// The sending end of a live session's channel: never blocks; false once the receiver is gone.
using LiveSink = std::function<bool(LiveChunk)>;

struct CaptureState {
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    float level = 0.0f;
    bool capturing = false;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::optional<LiveSink> live_sink;
    // Counts the captures started; names the one a caller started, so that it stops only that one.
    uint64_t generation = 0;
};

inline constexpr uint64_t kCaptureSeconds = 300;

// The process-wide capture state and its stream slot.
Poisonable<CaptureState>& capture_state();

// Told once, on the device's thread, when the device fails while its capture runs (unplugged, suspended, the
// sound server gone), with the device layer's description; what was captured until then stays for
// `stop_and_take`. Not told once the capture was stopped.
using CaptureLost = std::function<void(const std::string& description)>;
// What a dictation whose microphone failed says, before the device layer's description.
inline constexpr const char* kMicrophoneLost = "The microphone stopped during the dictation: ";

// On success `generation` (when given) receives the number of the capture started.
Result<void> start_capture(platform::AudioHost& audio, uint64_t* generation = nullptr, CaptureLost lost = {});
Result<void> stop_capture();
// Stops the capture only while it is still the one numbered `generation`; false (nothing changed) when it
// was stopped, or stopped and started again, in the meantime.
Result<bool> stop_capture_if_current(uint64_t generation);
Result<void> set_live_sink(std::optional<LiveSink> sink);
// Stops the device and returns the captured audio as 16 kHz mono (empty when nothing was captured).
Result<std::vector<float>> stop_and_take();

float dictate_current_rms();
uint64_t dictate_current_duration_ms();

// The pieces of the data callbacks, exposed for tests.
struct MonoChunk {
    std::vector<float> samples;
    float rms = 0.0f;
};
MonoChunk downmix_to_mono(std::vector<float> interleaved, uint16_t channels);
std::vector<float> convert_i16(std::span<const int16_t> in);
std::vector<float> convert_u16(std::span<const uint16_t> in);
void push_chunk(Poisonable<CaptureState>& state, std::vector<float> mono, float rms, uint64_t cap);

}  // namespace tw::dictate
