// The microphone check: a stream of its own on the default input device, played briefly and closed. It shares
// nothing with the dictation capture and keeps nothing between calls.
#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "platform/audio.hpp"

namespace tw::dictate {

inline constexpr std::chrono::milliseconds kMicTestPlay{50};

// Opens a float stream on the default device at its default channel count and rate, plays it for 50 ms on the
// calling thread and closes it. Fails with "No input device available", "Failed to get input config: ",
// "Failed to build test stream: " or "Failed to play test stream: " followed by the device layer's text.
// Errors of the running stream are only logged.
Result<void> test_microphone(platform::AudioHost& audio);

// The test stream's error callback: one line on standard error.
void on_test_mic_error(const std::string& description);

}  // namespace tw::dictate
