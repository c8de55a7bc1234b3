#include "sim/monitors.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "sim/frame_pattern.hpp"

namespace tw::platform::sim {

SimMonitors::SimMonitors(std::vector<MonitorInfo> monitors, std::vector<SimMonitorFailures> failures)
    : monitors_(std::move(monitors)), failures_(std::move(failures)) {
    failures_.resize(monitors_.size());
}

std::optional<MonitorHandle> SimMonitors::monitor_at(int32_t x, int32_t y) {
    std::lock_guard lk(mutex_);
    for (size_t i = 0; i < monitors_.size(); ++i) {
        const auto& m = monitors_[i];
        int64_t px = x, py = y;
        if (px >= m.x && py >= m.y && px < int64_t{m.x} + m.width && py < int64_t{m.y} + m.height)
            return kSimFirstMonitorHandle + static_cast<MonitorHandle>(i);
    }
    return std::nullopt;
}

Result<std::vector<MonitorHandle>> SimMonitors::handles() {
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    std::vector<MonitorHandle> out;
    for (size_t i = 0; i < monitors_.size(); ++i) out.push_back(kSimFirstMonitorHandle + static_cast<MonitorHandle>(i));
    return out;
}

namespace {
constexpr const char* kInfoFails = "Failed to get monitor information.";
constexpr const char* kModeFails = "Failed to get the monitor's display settings.";
}  // namespace

Result<MonitorInfo> SimMonitors::display(MonitorHandle monitor) {
    std::lock_guard lk(mutex_);
    auto i = monitor - kSimFirstMonitorHandle;
    if (i < 0 || static_cast<size_t>(i) >= monitors_.size() || failures_[i].info_fails) return err(kInfoFails);
    return monitors_[i];
}

Result<MonitorSize> SimMonitors::resolution(MonitorHandle monitor) {
    auto info = display(monitor);
    if (!info) return std::move(info).take_error();
    std::lock_guard lk(mutex_);
    for (size_t i = 0; i < monitors_.size(); ++i) {
        // Matched as the system's UTF-16 names, as malformed UTF-8 bytes of each read.
        if (utf8_to_utf16(monitors_[i].device_name) != utf8_to_utf16(info->device_name)) continue;
        if (failures_[i].mode_fails) return err(kModeFails);
        return MonitorSize{monitors_[i].width, monitors_[i].height};
    }
    return err(kModeFails);
}

bool SimMonitors::set_resolution(size_t index, uint32_t width, uint32_t height) {
    std::lock_guard lk(mutex_);
    if (index >= monitors_.size()) return false;
    monitors_[index].width = width;
    monitors_[index].height = height;
    return true;
}

uint32_t SimMonitors::colour(MonitorHandle monitor) {
    std::lock_guard lk(mutex_);
    auto i = monitor - kSimFirstMonitorHandle;
    if (i >= 0 && static_cast<size_t>(i) < failures_.size() && failures_[i].colour) return *failures_[i].colour;
    return monitor_colour(static_cast<size_t>(std::max<int64_t>(i, 0)));
}

std::optional<MonitorInfo> SimMonitors::monitor(MonitorHandle monitor) {
    std::lock_guard lk(mutex_);
    auto i = monitor - kSimFirstMonitorHandle;
    if (i < 0 || static_cast<size_t>(i) >= monitors_.size()) return std::nullopt;
    return monitors_[i];
}

Result<std::vector<MonitorInfo>> SimMonitors::enumerate() {
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    return monitors_;
}

void SimMonitors::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(mutex_);
    failure_ = std::move(text);
}

}  // namespace tw::platform::sim
