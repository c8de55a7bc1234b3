// The microphone recorder's commands and the transfer of finished files.
#pragma once

#include <string>

#include "app/call.hpp"
#include "recording/mic_recorder.hpp"

namespace tw::app::commands {

Result<std::string> start_audio_recording(const Call&);
Result<bool> toggle_pause_recording(const Call&);
// Waits until the recording's file is finished (at most two seconds) before it answers.
Result<recording::RecordingStatus> stop_audio_recording(const Call&);
Result<recording::RecordingStatus> get_recording_status(const Call&);
// A task: curl runs as one blocking step. Keys `filePath`, `uploadUrl`, `contentType`, and `onProgress`
// (optional): a channel of the calling page told {"sent":N,"total":M} as the file goes up.
host::Task upload_file_to_presigned_url(host::Invocation inv);
// Key `filePath`.
Result<void> delete_local_file(const Call&);

}  // namespace tw::app::commands
