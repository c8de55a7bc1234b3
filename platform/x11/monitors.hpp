// The displays through RandR 1.5 monitors (the active ones), in the server's order. Without RandR 1.5 the
// screen itself is the one display, with an empty device name.
//
// Device names are the monitors' names ("screen", "DP-1", or what `xrandr --setmonitor` named). Positions and
// sizes are physical pixels. A list without a primary monitor has its first one primary. The scale factor is
// GDK_SCALE when that is a positive integer, else the Xft.dpi resource / 96, else 1.
//
// Handles: the monitor at index i of the list as it stands at the call has the handle i + 1, so handles are
// small numbers that stay valid while the monitor list does not change.
#pragma once

#include <memory>

#include "platform/monitors.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

class X11Monitors : public Monitors {
public:
    explicit X11Monitors(std::unique_ptr<Connection> connection);
    Result<std::vector<MonitorInfo>> enumerate() override;
    std::optional<MonitorHandle> monitor_at(int32_t x, int32_t y) override;
    Result<std::vector<MonitorHandle>> handles() override;
    // The monitor list's error, or that the display is no longer connected (a handle beyond the list).
    Result<MonitorInfo> display(MonitorHandle monitor) override;
    // The display's size in pixels, with the errors of `display`.
    Result<MonitorSize> resolution(MonitorHandle monitor) override;
    // RandR's primary monitor is the primary display, wherever it lies.
    bool names_primary() const override { return true; }

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace tw::platform::x11
