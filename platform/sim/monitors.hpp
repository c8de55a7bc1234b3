// The simulated desktop's displays, as the world file gives them, by index and by handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.hpp"

namespace tw::platform::sim {

// Monitor handles are 0x10001, 0x10002, ... in the world's order.
inline constexpr MonitorHandle kSimFirstMonitorHandle = 0x10001;

// What else the simulation knows of a monitor: its calls that fail, and its background's marker colour.
struct SimMonitorTraits {
    bool info_fails = false;  // its information (name, rectangle) cannot be read: "Failed to get monitor information."
    bool mode_fails = false;  // its display mode cannot be read: "Failed to get the monitor's display settings."
    std::optional<uint32_t> colour;  // 0xAARRGGBB; none: the default of its index
};
using SimMonitorFailures = SimMonitorTraits;

class SimMonitors : public Monitors {
public:
    explicit SimMonitors(std::vector<MonitorInfo> monitors, std::vector<SimMonitorFailures> failures = {});
    Result<std::vector<MonitorInfo>> enumerate() override;
    std::optional<MonitorHandle> monitor_at(int32_t x, int32_t y) override;
    Result<std::vector<MonitorHandle>> handles() override;
    // "Failed to get monitor information." for a display whose information fails (or an unknown handle).
    Result<MonitorInfo> display(MonitorHandle monitor) override;
    // As the system reads it: the display's information (failing as `display` does), then the display mode
    // of the first display of its device name ("Failed to get the monitor's display settings." when that
    // one's fails or none has the name).
    Result<MonitorSize> resolution(MonitorHandle monitor) override;

    // Makes every later enumeration fail with the text (nullopt: succeed again).
    void set_failure(std::optional<std::string> text);
    // Changes a display's resolution (its size in physical pixels and its current mode); captures of it render
    // at the new size from their next frame. False when there is no such display.
    bool set_resolution(size_t index, uint32_t width, uint32_t height);
    // The display of a handle, as it is now; none for an unknown handle.
    std::optional<MonitorInfo> monitor(MonitorHandle monitor);
    // The marker colour of a monitor's background (0xAARRGGBB).
    uint32_t colour(MonitorHandle monitor);

private:
    std::mutex mutex_;
    std::vector<MonitorInfo> monitors_;
    std::vector<SimMonitorFailures> failures_;
    std::optional<std::string> failure_;
};

}  // namespace tw::platform::sim
