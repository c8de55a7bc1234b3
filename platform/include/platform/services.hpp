// The operating-system services the system uses, chosen once at start-up and handed down.
#pragma once

#include <memory>

#include "platform/monitors.hpp"

namespace tw::platform {

struct Services {
    std::shared_ptr<Monitors> monitors;
};

}  // namespace tw::platform
