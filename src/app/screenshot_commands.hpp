// The screenshot command.
#pragma once

#include <string>

#include "app/call.hpp"

namespace tw::app::commands {

// Key `mode` (text, accepted and not used): every screenshot is of the primary display.
Result<std::string> take_screenshot(const Call&);

}  // namespace tw::app::commands
