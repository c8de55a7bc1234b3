#include "recording/screen_lists.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/text.hpp"
#include "recording/screen_session.hpp"

namespace tw::recording {

namespace {

bool holds_origin(const platform::MonitorInfo& m) {
    return m.x <= 0 && m.y <= 0 && int64_t{m.x} + m.width > 0 && int64_t{m.y} + m.height > 0;
}


constexpr std::array<std::string_view, 4> kSystemSurfaces = {"Program Manager", "Windows Input Experience",
                                                             "Windows Shell Experience Host", "Setup"};
constexpr int32_t kMinListedSide = 100;

}  // namespace

std::optional<platform::MonitorInfo> primary_display(const std::vector<platform::MonitorInfo>& displays,
                                                     bool named) {
    if (named)
        for (const auto& m : displays)
            if (m.primary) return m;
    for (const auto& m : displays)
        if (holds_origin(m)) return m;
    for (const auto& m : displays)
        if (m.primary) return m;
    return std::nullopt;
}

std::vector<DisplayInfo> display_list(const std::vector<platform::MonitorInfo>& displays, bool named) {
    const auto primary = primary_display(displays, named);
    std::vector<DisplayInfo> out;
    out.reserve(displays.size());
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& m = displays[i];
        const platform::LogicalRect logical = platform::logical_rect(m);
        DisplayInfo d;
        d.index = i;
        d.name = m.device_name.empty() ? "Display " + std::to_string(i + 1) : m.device_name;
        d.x = logical.x;
        d.y = logical.y;
        d.width = logical.width;
        d.height = logical.height;
        d.scaleFactor = m.scale_factor;
        d.isPrimary = primary && primary->x == m.x && primary->y == m.y;
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::vector<DisplayInfo>> list_displays(platform::Monitors& monitors) {
    auto displays = monitors.enumerate();
    if (!displays) return err("Failed to enumerate monitors: " + displays.error());
    return display_list(*displays, monitors.names_primary());
}

std::vector<WindowInfo> window_list(const std::vector<WindowFacts>& collected) {
    std::vector<WindowInfo> out;
    for (const auto& w : collected) {
        if (!valid_utf16(w.title)) continue;
        std::string title = utf16_to_utf8(w.title);
        if (trim_unicode(title).empty()) continue;
        if (std::find(kSystemSurfaces.begin(), kSystemSurfaces.end(), title) != kSystemSurfaces.end()) continue;
        if (!w.rect_read || w.width < kMinListedSide || w.height < kMinListedSide) continue;
        std::string owner = w.image_name ? utf16_to_utf8(*w.image_name) : title;
        out.push_back({w.handle, std::move(owner), std::move(title), w.width, w.height});
    }
    std::stable_sort(out.begin(), out.end(), [](const WindowInfo& a, const WindowInfo& b) {
        return std::tie(a.ownerName, a.title) < std::tie(b.ownerName, b.title);
    });
    return out;
}

Result<std::vector<WindowInfo>> list_recordable_windows(platform::DesktopWindows& windows) {
    const uint32_t own = windows.current_process_id();
    std::vector<platform::WindowHandle> collected;
    const auto enumerated = windows.enumerate_top_level([&](platform::WindowHandle h) {
        if (!windows.is_visible(h) || windows.process_id(h) == own || !windows.client_rect(h)) return true;
        if (const auto state = windows.state(h); state && !state->child && !state->tool) collected.push_back(h);
        return true;
    });
    if (!enumerated) return err("Failed to enumerate windows: " + enumerated.error().message);
    std::vector<WindowFacts> facts;
    facts.reserve(collected.size());
    for (const auto h : collected) {
        WindowFacts f;
        f.handle = h;
        if (const size_t n = windows.text_length(h); n > 0) f.title = windows.text(h, n + 1);
        // Width and height from two separate reads of the rectangle.
        if (const auto for_width = windows.window_rect(h)) {
            const auto for_height = windows.window_rect(h);
            f.rect_read = bool(for_height);
            if (f.rect_read) {
                f.width = static_cast<int32_t>(int64_t{for_width->right} - for_width->left);
                f.height = static_cast<int32_t>(int64_t{for_height->bottom} - for_height->top);
            }
        }
        if (windows.process_id(h) != 0) f.image_name = windows.process_image_name(h);
        facts.push_back(std::move(f));
    }
    return window_list(facts);
}

}  // namespace tw::recording
