// The side microphone of a system-audio recording: the default microphone recorded into a WAV file beside
// the main one, mixed in when the recording stops. A missing or failing microphone is only logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio.hpp"
#include "recording/live_mic.hpp"

namespace tw::recording {

// The side file's samples of one input buffer: the first `channels_written` samples of every complete frame
// of `frame_width` samples (a trailing partial frame is ignored); floats through `to_pcm16`. Appends to
// `out`.
void side_mic_samples(std::span<const float> in, size_t frame_width, size_t channels_written,
                      std::vector<int16_t>& out);
void side_mic_samples(std::span<const int16_t> in, size_t frame_width, size_t channels_written,
                      std::vector<int16_t>& out);

class RecordingSignals;

// Records the default input device into `mic_path` (up to 2 channels, the device's rate, 16-bit) until
// `stop_flag` is set, then finalises the file. No file is made without a device or its configuration. With
// `live` (a recording with video) every frame's mean also goes to the live microphone buffer at the device's
// rate. With `signals`, the thread reports once its stream plays (or that it will record nothing: a missing
// microphone never fails the start), notes when the file's first frame was taken (where the device tells), a
// write to the file that fails is reported there (the recording ends) and a failure reported by the other
// thread ends this one too.
void run_side_mic_recording(platform::AudioHost& host, const std::filesystem::path& mic_path,
                            const std::atomic<bool>& stop_flag, std::shared_ptr<LiveMicSlot> live = nullptr,
                            std::shared_ptr<RecordingSignals> signals = nullptr);

}  // namespace tw::recording
