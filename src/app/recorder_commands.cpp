#include "app/recorder_commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/recorders.hpp"
#include "config/paths.hpp"
#include "recording/upload.hpp"

namespace tw::app::commands {

namespace {

// The data folder that uploads and deletions are confined to; none when it cannot be resolved, which then
// admits no file.
std::filesystem::path confinement_folder() {
    auto folder = app_data_dir();
    return folder ? *folder : std::filesystem::path();
}

}  // namespace

Result<std::string> start_audio_recording(const Call& c) {
    const auto& platform = c.app().platform();
    return c.app().state<Recorders>().microphone.start(
        ensure_app_data_dir, std::chrono::system_clock::now(),
        {platform.audio, platform.clock, platform.sound_failures_end_recordings});
}

Result<bool> toggle_pause_recording(const Call& c) {
    return c.app().state<Recorders>().microphone.toggle_pause();
}

Result<recording::RecordingStatus> stop_audio_recording(const Call& c) {
    return c.app().state<Recorders>().microphone.stop();
}

Result<recording::RecordingStatus> get_recording_status(const Call& c) {
    return c.app().state<Recorders>().microphone.status();
}

host::Task upload_file_to_presigned_url(host::Invocation inv) {
    Call c(inv);
    std::string file_path, upload_url, content_type;
    std::optional<uint32_t> channel;
    try {
        file_path = c.arg<std::string>("filePath");
        upload_url = c.arg<std::string>("uploadUrl");
        content_type = c.arg<std::string>("contentType");
        channel = c.arg<std::optional<uint32_t>>("onProgress");
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
        co_return;
    }
    recording::UploadProgress progress;
    if (channel)
        progress = [window = c.window(), channel = *channel](uint64_t sent, uint64_t total) mutable {
            (void)window.send_to_callback(
                channel, "{\"sent\":" + std::to_string(sent) + ",\"total\":" + std::to_string(total) + "}");
        };
    auto processes = c.app().platform().processes;
    auto uploaded_step = c.app().runtime().spawn_blocking(
        [processes, file_path = std::move(file_path), upload_url = std::move(upload_url),
         content_type = std::move(content_type), progress = std::move(progress)]() -> Result<void> {
            if (!processes) return err("failed to spawn curl: program not found");
            return recording::run_curl_upload(*processes, confinement_folder(), file_path, upload_url,
                                              content_type, recording::kUploadStallLimit, progress);
        });
    auto uploaded = co_await uploaded_step;
    if (!uploaded)
        inv.responder.reject_text("upload task join error: " + uploaded.error());
    else
        answer(inv.responder, std::move(*uploaded));
}

Result<std::vector<recording::RecoveredRecording>> list_recovered_recordings(const Call& c) {
    auto recovered = c.app().try_state<RecoveredRecordings>();
    if (!recovered) return std::vector<recording::RecoveredRecording>{};
    return recovered->list();
}

Result<void> delete_local_file(const Call& c) {
    return recording::delete_local_file(confinement_folder(), c.arg<std::string>("filePath"));
}

}  // namespace tw::app::commands
