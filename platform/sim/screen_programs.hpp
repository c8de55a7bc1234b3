// Programs started on the simulated desktop: the desktop's own program folders come first on their search path,
// and a program that copies the screen (PowerShell's screen copy) sees the simulated displays. Before each
// start of "powershell" every display is painted as a capture of it shows it (its marker colour with the
// windows on it, without the frame counter) into a private folder that the program finds through
// TALLOWICK_SIM_SCREENS: a list of lines "monitor PRIMARY WIDTH HEIGHT FILE" (FILE: WIDTH x HEIGHT BGRA
// pixels, rows top first, no padding) and "save_fails" when the world makes saving fail.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/process.hpp"

namespace tw::platform::sim {

class SimMonitors;
class SimWindows;

inline constexpr const char* kSimScreensVariable = "TALLOWICK_SIM_SCREENS";

struct SimProgramsConfig {
    // Folders searched before the PATH of the program's environment, in this order.
    std::vector<std::filesystem::path> path;
    // The screen copy cannot save its picture.
    bool save_fails = false;
};

std::shared_ptr<Processes> make_sim_desktop_processes(std::shared_ptr<Processes> inner,
                                                      std::shared_ptr<SimMonitors> monitors,
                                                      std::shared_ptr<SimWindows> windows, SimProgramsConfig config);

// Paints a display as the simulated screen shows it (BGRA, rows of `width` × 4 bytes).
std::vector<std::byte> paint_display(SimMonitors& monitors, SimWindows& windows, int64_t handle);

}  // namespace tw::platform::sim
