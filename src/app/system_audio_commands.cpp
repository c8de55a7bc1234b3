#include "app/system_audio_commands.hpp"

#include <chrono>
#include <optional>

#include "config/paths.hpp"

namespace tw::app::commands {

Result<std::string> start_system_audio_recording(const Call& c) {
    const bool want_video = c.arg<std::optional<bool>>("wantVideo").value_or(false);
    auto folder = ensure_app_data_dir();
    if (!folder) return std::move(folder).take_error();
    const auto& platform = c.app().platform();
    recording::SystemAudioDevices devices{platform.loopback, platform.audio, platform.clock, std::nullopt};
    if (want_video && platform.capture && platform.encoders && platform.monitors && platform.windows)
        devices.video = recording::MeetingVideoSources{platform.capture, platform.encoders, platform.monitors,
                                                       platform.windows};
    return recording::system_audio_recorder().start(*folder, std::chrono::system_clock::now(), std::move(devices));
}

Result<recording::SystemAudioStatus> get_system_audio_status(const Call&) {
    return recording::get_system_audio_status();
}

host::Task stop_system_audio_recording(host::Invocation inv) {
    auto stopped_step =
        inv.handle().runtime().spawn_blocking([] { return recording::system_audio_recorder().stop(); });
    auto stopped = co_await stopped_step;
    if (!stopped)
        inv.responder.reject_text(stopped.error());
    else
        answer(inv.responder, std::move(*stopped));
}

}  // namespace tw::app::commands
