// Displays as the operating system reports them: device name, position and size in physical pixels, scale factor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A monitor handle's value (HMONITOR); 0 names none.
using MonitorHandle = int64_t;

// GetMonitorInfoW with MONITORINFOEXW: the monitor's rectangle and its device name (szDevice up to its
// terminating zero, UTF-16 as the system has it, so it may be malformed).
struct MonitorDetails {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool primary = false;
    std::u16string device_name;
};

// EnumDisplaySettingsW with ENUM_CURRENT_SETTINGS: the current display mode's size in pixels.
struct DisplayMode {
    uint32_t pels_width = 0;
    uint32_t pels_height = 0;
};

class Monitors {
public:
    virtual ~Monitors() = default;
    // All displays in the platform's order; an error text when the system query fails.
    virtual Result<std::vector<MonitorInfo>> enumerate() = 0;

    // The monitor calls of the window system, by handle.
    // MonitorFromPoint with MONITOR_DEFAULTTONULL: the monitor that contains the desktop point; none outside.
    virtual std::optional<MonitorHandle> monitor_from_point(int32_t x, int32_t y) = 0;
    // EnumDisplayMonitors over the whole desktop, in the system's order; an error text when it fails.
    virtual Result<std::vector<MonitorHandle>> enumerate_handles() = 0;
    // GetMonitorInfoW; none when it fails.
    virtual std::optional<MonitorDetails> monitor_details(MonitorHandle monitor) = 0;
    // EnumDisplaySettingsW on a device name; none when it fails.
    virtual std::optional<DisplayMode> current_display_mode(std::u16string_view device_name) = 0;

    // Whether the system names its primary display itself, wherever that lies (X11: RandR's primary output).
    // Where false (the default), the primary display holds the desktop's origin, as on Windows, and a
    // display's `primary` mark only stands in when none does.
    virtual bool names_primary() const { return false; }
};

// The primary display, else the first; an error when there is none.
Result<MonitorInfo> primary_monitor(Monitors& monitors);

}  // namespace tw::platform
