// The screenshot command.
#pragma once

#include <string>

#include "app/call.hpp"

namespace tw::app::commands {

// Keys `mode` (text), `rect` (optional RegionRect, read in mode "region") and `windowId` (optional integer,
// read in mode "window"): a PNG of that region or window, else of the whole primary display.
Result<std::string> take_screenshot(const Call&);

}  // namespace tw::app::commands
