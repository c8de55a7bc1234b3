#include "app/screenshot_commands.hpp"

#include <chrono>

#include "config/paths.hpp"
#include "recording/screenshot.hpp"

namespace tw::app::commands {

Result<std::string> take_screenshot(const Call& c) {
    (void)c.arg<std::string>("mode");
    auto folder = ensure_app_data_dir();
    if (!folder) return std::move(folder).take_error();
    return recording::take_screenshot(*c.app().platform().processes, *folder, std::chrono::system_clock::now());
}

}  // namespace tw::app::commands
