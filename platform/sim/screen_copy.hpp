// The simulated Windows desktop's screen copy: `powershell -Command SCRIPT`, which saves the primary screen's
// bounds as a bitmap to the path that its environment holds (the program found is what the desktop's
// processes find: on the simulated desktop the stand-in that sees its displays, sim/screen_programs.hpp).
#pragma once

#include <memory>
#include <string>

#include "platform/process.hpp"
#include "platform/screen_copy.hpp"

namespace tw::platform::sim {

// The variable of PowerShell's environment that holds the file's path. The path never enters the script's
// text: a single-quoted PowerShell string also ends at U+2018..U+201B, which a folder name may hold.
inline constexpr const char* kScreenshotPathVariable = "TALLOWICK_SCREENSHOT_PATH";

// The script: the primary screen's bounds copied into a bitmap, saved to the path in the variable.
std::string screenshot_script();

// Runs the script with `processes`, this process's environment and the path in the variable.
std::shared_ptr<ScreenCopy> make_powershell_screen_copy(std::shared_ptr<Processes> processes);

}  // namespace tw::platform::sim
