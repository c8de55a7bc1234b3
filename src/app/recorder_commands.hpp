// The microphone recorder's commands and the transfer of finished files.
#pragma once

#include <string>

#include "app/call.hpp"
#include <vector>

#include "recording/mic_recorder.hpp"
#include "recording/recovery.hpp"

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
// The recordings that the repair at this start finished (left unfinished by a crash, a kill or a power cut),
// as {file_path, kind, media_type, duration_seconds}; empty until the repair has run (it says
// "recordings-recovered" with the same list when it found any).
Result<std::vector<recording::RecoveredRecording>> list_recovered_recordings(const Call&);

}  // namespace tw::app::commands
