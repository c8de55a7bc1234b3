// Process spawning on POSIX systems.
#pragma once

#include <memory>

#include "platform/process.hpp"

namespace tw::platform::posix {

std::shared_ptr<Processes> make_processes();

}  // namespace tw::platform::posix
