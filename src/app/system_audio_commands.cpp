#include "app/system_audio_commands.hpp"

#include <chrono>
#include <optional>

#include "app/recorders.hpp"
#include "config/paths.hpp"

namespace tw::app::commands {

Result<std::string> start_system_audio_recording(const Call& c) {
    const bool want_video = c.arg<std::optional<bool>>("wantVideo").value_or(false);
    auto folder = ensure_app_data_dir();
    if (!folder) return std::move(folder).take_error();
    const auto& platform = c.app().platform();
    recording::SystemAudioDevices devices{platform.loopback, platform.audio, platform.clock, std::nullopt,
                                          platform.sound_failures_end_recordings};
    if (want_video && platform.capture && platform.encoders && platform.monitors && platform.windows)
        devices.video = recording::MeetingVideoSources{platform.capture, platform.encoders, platform.monitors,
                                                       platform.windows};
    return c.app().state<Recorders>().system_audio.start(*folder, std::chrono::system_clock::now(),
                                                         std::move(devices));
}

Result<recording::SystemAudioStatus> get_system_audio_status(const Call& c) {
    return c.app().state<Recorders>().system_audio.status();
}

host::Task stop_system_audio_recording(host::Invocation inv) {
    auto recorders = inv.handle().try_state<Recorders>();
    if (!recorders) {
        inv.responder.reject_text(recording::kSystemAudioNotRecording);
        co_return;
    }
    auto stopped_step = inv.handle().runtime().spawn_blocking(
        [recorders]() -> Result<recording::SystemAudioStatus> { return recorders->system_audio.stop(); });
    auto stopped = co_await stopped_step;
    if (!stopped)
        inv.responder.reject_text(stopped.error());
    else
        answer(inv.responder, std::move(*stopped));
}

}  // namespace tw::app::commands
