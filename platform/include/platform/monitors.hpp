// Displays as the operating system reports them: device name, position and size in physical pixels, scale factor.
#pragma once

#include <cstdint>
#include <optional>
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

// A display's rectangle in logical coordinates: its physical position and size divided by its own scale
// factor, toward zero and saturated to the fields' ranges (what the display lists show).
struct LogicalRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
LogicalRect logical_rect(const MonitorInfo& monitor);

// A display's handle, which a capture of it names; 0 names none.
using MonitorHandle = int64_t;

// A display's current resolution in pixels: what a capture of it delivers.
struct MonitorSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const MonitorSize&) const = default;
};

class Monitors {
public:
    virtual ~Monitors() = default;
    // All displays in the platform's order; an error text when the system query fails.
    virtual Result<std::vector<MonitorInfo>> enumerate() = 0;

    // The displays by handle.
    // The display that contains the desktop point; none outside every display.
    virtual std::optional<MonitorHandle> monitor_at(int32_t x, int32_t y) = 0;
    // Every display's handle, in the platform's order; an error text when the system query fails.
    virtual Result<std::vector<MonitorHandle>> handles() = 0;
    // The display as it is now (its name, position, size and primary mark); an error text, in the backend's
    // own words, when it cannot be read (a display that went away).
    virtual Result<MonitorInfo> display(MonitorHandle monitor) = 0;
    // The display's current resolution; an error text, in the backend's own words, when it cannot be read.
    virtual Result<MonitorSize> resolution(MonitorHandle monitor) = 0;

    // Whether the system names its primary display itself, wherever that lies (X11: RandR's primary output).
    // Where false (the default), the primary display holds the desktop's origin, as on Windows, and a
    // display's `primary` mark only stands in when none does.
    virtual bool names_primary() const { return false; }
};

// The primary display, else the first; an error when there is none.
Result<MonitorInfo> primary_monitor(Monitors& monitors);

}  // namespace tw::platform
