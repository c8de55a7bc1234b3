// The region-selector window: a borderless, transparent, always-on-top window over one display, in which the
// user drags the rectangle to record. Its page learns the display from the location hash.
#pragma once

#include <string>

#include "app/call.hpp"
#include "recording/screen_lists.hpp"

namespace tw::app::commands {

inline constexpr const char* kRegionSelectorLabel = "region-selector";

// The initialization script that gives the page the display it covers.
std::string region_selector_hash_script(const recording::DisplayInfo& display);

// A task: key `displayIndex` (optional unsigned integer). Creates the window hidden over the chosen display
// (the one of that index, else the primary one, else the first), shows and focuses it 80 ms later; a window
// already open is only shown and focused again.
host::Task open_region_selector(host::Invocation inv);
// Sends the open selector the close request; null when none is open.
Result<void> close_region_selector(const Call&);

}  // namespace tw::app::commands
