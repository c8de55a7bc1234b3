// Displays as the operating system reports them: device name, position and size in physical pixels, scale factor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

struct MonitorInfo {
    std::string device_name;  // may be empty
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale_factor = 1.0;
    bool primary = false;
};

class Monitors {
public:
    virtual ~Monitors() = default;
    // All displays in the platform's order; an error text when the system query fails.
    virtual Result<std::vector<MonitorInfo>> enumerate() = 0;
};

// The primary display, else the first; an error when there is none.
Result<MonitorInfo> primary_monitor(Monitors& monitors);

}  // namespace tw::platform
