// Records of the recording subsystem shared with the command surface.
#pragma once

#include <cstdint>
#include <tuple>

#include "base/json_write.hpp"

namespace tw::recording {

// A region of the desktop in logical coordinates.
struct RegionRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    static constexpr const char* json_name = "RegionRect";
    static constexpr auto json_fields() {
        return std::tuple{json::field("x", &RegionRect::x), json::field("y", &RegionRect::y),
                          json::field("width", &RegionRect::width), json::field("height", &RegionRect::height)};
    }
    bool operator==(const RegionRect&) const = default;
};

}  // namespace tw::recording
