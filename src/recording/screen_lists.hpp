// What can be recorded: the displays in logical desktop coordinates and the top-level windows of other
// programs worth recording. Neither list keeps state; each call enumerates afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_write.hpp"
#include "base/result.hpp"
#include "platform/monitors.hpp"
#include "platform/windows.hpp"

namespace tw::recording {

struct DisplayInfo {
    uint64_t index = 0;
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scaleFactor = 1.0;
    bool isPrimary = false;

    static constexpr auto json_fields() {
        return std::tuple{json::field("index", &DisplayInfo::index),   json::field("name", &DisplayInfo::name),
                          json::field("x", &DisplayInfo::x),           json::field("y", &DisplayInfo::y),
                          json::field("width", &DisplayInfo::width),   json::field("height", &DisplayInfo::height),
                          json::field("scaleFactor", &DisplayInfo::scaleFactor),
                          json::field("isPrimary", &DisplayInfo::isPrimary)};
    }
    bool operator==(const DisplayInfo&) const = default;
};

struct WindowInfo {
    int64_t windowId = 0;
    std::string ownerName;
    std::string title;
    int32_t width = 0;
    int32_t height = 0;

    static constexpr auto json_fields() {
        return std::tuple{json::field("windowId", &WindowInfo::windowId),
                          json::field("ownerName", &WindowInfo::ownerName), json::field("title", &WindowInfo::title),
                          json::field("width", &WindowInfo::width), json::field("height", &WindowInfo::height)};
    }
    bool operator==(const WindowInfo&) const = default;
};

// The primary display as the system finds it: the display that holds the desktop point (0, 0), else the one
// the system marks primary; none when there is neither. Where the system names its primary itself
// (`named`, `Monitors::names_primary`), the one it marks comes first, wherever it lies.
std::optional<platform::MonitorInfo> primary_display(const std::vector<platform::MonitorInfo>& displays,
                                                     bool named = false);

// The displays in the system's order: logical position and size (physical ÷ scale factor, toward zero,
// saturated; NaN as 0), "Display N" for a display without a name, `isPrimary` for the display at the primary
// display's physical position.
std::vector<DisplayInfo> display_list(const std::vector<platform::MonitorInfo>& displays, bool named = false);
// "Failed to enumerate monitors: {}" when the system cannot list them.
Result<std::vector<DisplayInfo>> list_displays(platform::Monitors& monitors);

// What a window is, as the window list reads it.
struct WindowFacts {
    platform::WindowHandle handle = 0;
    std::u16string title;
    std::optional<std::u16string> image_name;  // none when the owning process cannot be opened or named
    bool rect_read = false;  // the window rectangle could be read
    int32_t width = 0;       // right - left
    int32_t height = 0;      // bottom - top
};

// Listed when the title is not blank, not exactly one of the system's own surfaces ("Program Manager",
// "Windows Input Experience", "Windows Shell Experience Host", "Setup"), decodes as UTF-16, and the window is at
// least 100 x 100; `ownerName` falls back to the title. Sorted by owner name, then title, byte by byte; stable.
std::vector<WindowInfo> window_list(const std::vector<WindowFacts>& collected);

// The windows collected from the top-level enumeration (shown, of another process, with a readable client
// area, neither a child nor a tool window), then listed as `window_list` says; "Failed to enumerate windows:
// {}" when the enumeration fails.
Result<std::vector<WindowInfo>> list_recordable_windows(platform::DesktopWindows& windows);

}  // namespace tw::recording
