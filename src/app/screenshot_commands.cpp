#include "app/screenshot_commands.hpp"

#include <chrono>
#include <optional>

#include "config/paths.hpp"
#include "recording/screenshot.hpp"

namespace tw::app::commands {

Result<std::string> take_screenshot(const Call& c) {
    recording::ScreenRecordingRequest request;
    request.mode = c.arg<std::string>("mode");
    request.rect = c.arg<std::optional<recording::RegionRect>>("rect");
    request.window_id = c.arg<std::optional<int64_t>>("windowId");
    auto folder = ensure_app_data_dir();
    if (!folder) return std::move(folder).take_error();
    const auto& platform = c.app().platform();
    const recording::ScreenshotDevices devices{platform.capture.get(), platform.monitors.get(),
                                               platform.windows.get(), platform.screen_copy.get()};
    return recording::take_screenshot(devices, request, *folder, std::chrono::system_clock::now());
}

}  // namespace tw::app::commands
