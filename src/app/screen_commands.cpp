#include "app/screen_commands.hpp"

#include <chrono>
#include <optional>

#include "app/recorders.hpp"
#include "app/shell.hpp"
#include "config/paths.hpp"

namespace tw::app::commands {

namespace {

// The main window's operations and the platform's devices, as the recorder uses them.
recording::ScreenRecorderHost recorder_host(const Call& c) {
    host::AppHandle app = c.app();
    const auto& platform = app.platform();
    auto with_main = [app](auto op) {
        return [app, op] {
            if (auto main = app.get_window(kMainLabel)) op(*main);
        };
    };
    return {ensure_app_data_dir, with_main([](host::Window& w) { (void)w.hide(); }),
            with_main([](host::Window& w) { (void)w.show(); }),
            with_main([](host::Window& w) {
                (void)w.show();
                (void)w.set_focus();
            }),
            {platform.capture, platform.encoders, platform.audio, platform.monitors, platform.windows,
             platform::system_clock()}};
}

}  // namespace

Result<std::string> start_screen_recording(const Call& c) {
    recording::ScreenRecordingRequest request;
    request.mode = c.arg<std::string>("mode");
    request.rect = c.arg<std::optional<recording::RegionRect>>("rect");
    request.window_id = c.arg<std::optional<int64_t>>("windowId");
    (void)c.arg<std::optional<bool>>("showClicks");
    return c.app().state<Recorders>().screen.start(std::chrono::system_clock::now(), request, recorder_host(c));
}

Result<recording::ScreenRecordingStatus> stop_screen_recording(const Call& c) {
    return c.app().state<Recorders>().screen.stop(recorder_host(c));
}

Result<recording::ScreenRecordingStatus> get_screen_recording_status(const Call& c) {
    return c.app().state<Recorders>().screen.status();
}

Result<std::vector<recording::DisplayInfo>> list_displays(const Call& c) {
    return recording::list_displays(*c.app().platform().monitors);
}

Result<std::vector<recording::WindowInfo>> list_recordable_windows(const Call& c) {
    return recording::list_recordable_windows(*c.app().platform().windows);
}

}  // namespace tw::app::commands
