// The repair, at start-up, of recordings that a process left unfinished when it died (a crash, a kill, a
// power cut): a screen recording or a meeting video is still in its fragmented form, a WAV file's header
// holds the sizes of its last checkpoint. Each is repaired in place, with one log line under its recorder's
// tag.
//
// A recording that is being made is never touched: its writer holds its file locked (flock) while it writes,
// and files changed since `since` (the start of this process, which may already be recording) are passed by.
#pragma once

#include <filesystem>

#include "platform/encoder.hpp"

namespace tw::recording {

// The recordings of the data folder: "screen_recording_*.mp4", "system_audio_*.mp4" and "system_audio_*.wav"
// (its microphone and mix files too), "recording_*.wav". Returns the number of files repaired.
size_t repair_unfinished_recordings(const std::filesystem::path& folder, platform::EncoderFactory& encoders,
                                    std::filesystem::file_time_type since);

}  // namespace tw::recording
