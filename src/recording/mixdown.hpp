// The mix-down at the end of a system-audio recording: the side microphone file added into the main WAV file.
// Streaming, frame by frame: the microphone is resampled to the main rate by linear interpolation between two
// neighbouring frames, added to the first two channels of every main frame with clipping, and the result
// takes the main file's place.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace tw::recording {

// The file's path with what follows the last dot of its name replaced: ("a/x.wav", "mic.wav") ->
// "a/x.mic.wav".
std::filesystem::path with_extension(const std::filesystem::path& path, const char* extension);

// Mixes `mic` into `main` through the temporary file `main` with extension "mixed.wav", then deletes `mic`.
// `mic_lead_seconds` is how long before the main file's first frame the microphone's first frame was taken
// (negative: after it), so that both are heard as they happened; 0 meets frame for frame from the start.
// A microphone file without samples is only deleted. On failure the main file is unchanged; the temporary
// file stays after a failed write, finish or rename. A read error inside the main file fails the step
// ("read loopback wav: ...") and removes the temporary file, so that a shorter mix never replaces the main
// file.
Result<void> mix_mic_into_loopback(const std::filesystem::path& main, const std::filesystem::path& mic,
                                   double mic_lead_seconds = 0.0);

}  // namespace tw::recording
