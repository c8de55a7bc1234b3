#include "app/system_audio_commands.hpp"

#include <chrono>
#include <optional>

#include "config/paths.hpp"

namespace tw::app::commands {

Result<std::string> start_system_audio_recording(const Call& c) {
    // Decoded so that an ill-typed value is refused; the meeting-window video is not available here.
    (void)c.arg<std::optional<bool>>("wantVideo");
    auto folder = ensure_app_data_dir();
    if (!folder) return std::move(folder).take_error();
    const auto& platform = c.app().platform();
    return recording::system_audio_recorder().start(*folder, std::chrono::system_clock::now(),
                                                    {platform.loopback, platform.audio, platform.clock});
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
