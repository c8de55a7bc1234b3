#include "recording/screen_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tw::recording {

uint32_t round_saturating_u32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halfway cases away from zero
    if (r <= 0.0) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

Result<RegionTarget> resolve_region_target(const std::vector<platform::MonitorInfo>& displays,
                                           const std::optional<platform::MonitorInfo>& primary,
                                           const RegionRect& rect) {
    const double cx = rect.x + 0.5 * rect.width;
    const double cy = rect.y + 0.5 * rect.height;
    const platform::MonitorInfo* chosen = nullptr;
    for (const auto& d : displays) {
        const double s = d.scale_factor;
        const double left = d.x / s, top = d.y / s;
        const double right = left + d.width / s, bottom = top + d.height / s;
        if (left <= cx && cx < right && top <= cy && cy < bottom) {
            chosen = &d;
            break;
        }
    }
    if (!chosen && primary) chosen = &*primary;
    if (!chosen && !displays.empty()) chosen = &displays.front();
    if (!chosen) return err(kNoDisplays);

    const double s = chosen->scale_factor;
    RegionTarget out;
    if (!chosen->device_name.empty()) out.monitor_name = chosen->device_name;
    out.x = round_saturating_u32((rect.x - chosen->x / s) * s);
    out.y = round_saturating_u32((rect.y - chosen->y / s) * s);
    out.width = round_saturating_u32(s * rect.width);
    out.height = round_saturating_u32(rect.height * s);
    return out;
}

Result<CropRegion> clamp_region(const RegionTarget& region, uint32_t display_width, uint32_t display_height,
                                bool even_size) {
    const uint32_t max_x = display_width >= 2 ? display_width - 2 : 0;
    const uint32_t max_y = display_height >= 2 ? display_height - 2 : 0;
    const uint32_t x = std::min(region.x, max_x);
    const uint32_t y = std::min(region.y, max_y);
    // x <= W - 2 < W unless W < 2, where x is 0 and W - x is W.
    const uint32_t w = std::min(region.width, display_width - x);
    const uint32_t h = std::min(region.height, display_height - y);
    if (w < kMinRegionSide || h < kMinRegionSide) return err(kRegionTooSmall);
    if (!even_size) return CropRegion{true, x, y, w, h};
    return CropRegion{true, x, y, even(w), even(h)};
}

}  // namespace tw::recording
