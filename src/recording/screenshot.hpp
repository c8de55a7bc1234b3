// Screenshots of the primary display: PowerShell copies the screen into a PNG file in the data folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace tw::recording {

// The variable of PowerShell's environment that holds the file's path. The path never enters the script's
// text: a single-quoted PowerShell string also ends at U+2018..U+201B, which a folder name may hold.
inline constexpr const char* kScreenshotPathVariable = "TALLOWICK_SCREENSHOT_PATH";

// The script: the primary screen's bounds copied into a bitmap, saved to the path in the variable.
std::string screenshot_script();

// Saves "screenshot_{UTC time}.png" in the folder ("_2", "_3", ... when that name is taken) by running
// `powershell -Command SCRIPT`; answers the file's path. "Failed to take screenshot: {}" when the program cannot
// be started, "Screenshot failed: {}" with its standard error when it fails, or when it ends well without
// having written the file.
Result<std::string> take_screenshot(platform::Processes& processes, const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now);

}  // namespace tw::recording
