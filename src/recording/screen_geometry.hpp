// The geometry of a screen recording: what is recorded (`CaptureTarget`), the mapping of a region given in
// logical desktop coordinates onto the physical pixels of one display, the clamp of that region to the
// display's current mode, and the even sizes the encoder takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "platform/monitors.hpp"
#include "platform/windows.hpp"
#include "recording/types.hpp"

namespace tw::recording {

inline constexpr const char* kNoDisplays = "No displays available";
inline constexpr const char* kRegionTooSmall = "That region is too small to record";
// The smallest width and height of a clamped region.
inline constexpr uint32_t kMinRegionSide = 16;

// The whole primary display.
struct DisplayTarget {
    bool operator==(const DisplayTarget&) const = default;
};
// A window by its handle, as the window list gave it (passed on unchecked).
struct WindowTarget {
    platform::WindowHandle window = 0;
    bool operator==(const WindowTarget&) const = default;
};
// A rectangle of one display in that display's physical pixels, from its top-left corner.
struct RegionTarget {
    std::optional<std::string> monitor_name;  // absent when the display has no name
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const RegionTarget&) const = default;
};
using CaptureTarget = std::variant<DisplayTarget, WindowTarget, RegionTarget>;

// The crop of a region recording, in physical pixels of the captured display; width and height even.
struct CropRegion {
    bool enabled = false;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CropRegion&) const = default;
};

// Rounds half away from zero and saturates into 0 .. 4,294,967,295 (NaN gives 0).
uint32_t round_saturating_u32(double v);

// The display under the region's centre (the first in list order whose logical rectangle holds it), else the
// primary one, else the first; "No displays available" for an empty list. The region in that display's
// physical pixels: offsets round((x - px / s) * s), sizes round(s * width); no clamping. `primary` is the
// primary display as the system names it, when it can tell.
Result<RegionTarget> resolve_region_target(const std::vector<platform::MonitorInfo>& displays,
                                           const std::optional<platform::MonitorInfo>& primary,
                                           const RegionRect& rect);

// The region clamped to a display of `display_width` x `display_height` physical pixels: x to at most W - 2
// and y to at most H - 2 (each stopping at 0), the size cut to what is left; "That region is too small to
// record" when less than 16 remains either way. The crop's size has its lowest bit cleared (the encoder's
// even size) unless `even_size` is false; x and y stay as clamped.
Result<CropRegion> clamp_region(const RegionTarget& region, uint32_t display_width, uint32_t display_height,
                                bool even_size = true);

// The size with its lowest bit cleared: the encoder takes even sizes.
constexpr uint32_t even(uint32_t v) { return v & ~uint32_t{1}; }

}  // namespace tw::recording
