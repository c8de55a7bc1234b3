// The repair, at start-up, of recordings that a process left unfinished when it died (a crash, a kill, a
// power cut): a screen recording or a meeting video is still in its fragmented form, a WAV file's header
// holds the sizes of its last checkpoint, and a system-audio recording's microphone is still in its side file.
// Each is finished in place as its stop would have finished it, with one log line under its recorder's tag:
// the MP4 remuxed, the WAV's sizes set, the side microphone mixed into the main WAV (or, without system audio,
// made the recording; a meeting video's side file, whose sound the MP4 already holds, removed).
//
// A recording that is being made is never touched: its writer holds its file locked (flock) while it writes,
// and files changed since `since` (the start of this process, which may already be recording) are passed by.
// Nothing is written through a link: a recording any of whose files is a symbolic link, or has another name (a
// hard link, which may lie outside the data folder), is left as it is, with a log line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_write.hpp"
#include "platform/encoder.hpp"

namespace tw::recording {

// A recording the repair finished, as the interface lists it to be uploaded.
struct RecoveredRecording {
    std::string file_path;
    // "voice" (the microphone recorder), "system-audio", "meeting-video" or "screen".
    std::string kind;
    std::string media_type;  // "audio" or "video"
    // What the file holds; null when it cannot be told (a WAV whose header names no sample rate).
    std::optional<double> duration_seconds;

    static constexpr auto json_fields() {
        return std::tuple{json::field("file_path", &RecoveredRecording::file_path),
                          json::field("kind", &RecoveredRecording::kind),
                          json::field("media_type", &RecoveredRecording::media_type),
                          json::field("duration_seconds", &RecoveredRecording::duration_seconds)};
    }
    bool operator==(const RecoveredRecording&) const = default;
};

// The recordings of the data folder: "screen_recording_*.mp4", "system_audio_*.mp4" and "system_audio_*.wav"
// (with its microphone and mix files), "recording_*.wav". Answers the recordings it finished, in the order of
// their names.
std::vector<RecoveredRecording> repair_unfinished_recordings(const std::filesystem::path& folder,
                                                             platform::EncoderFactory& encoders,
                                                             std::filesystem::file_time_type since);

}  // namespace tw::recording
