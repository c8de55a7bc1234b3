// The icon of windows that set none of their own.
#pragma once

#include <cstdint>
#include <span>

namespace tw::assets {

inline constexpr int k_window_icon_size = 16;

// 16 x 16 raw RGBA (red, green, blue, alpha; rows top to bottom), fully opaque: the logo in red on white.
std::span<const std::uint8_t, 1024> default_window_icon();

}  // namespace tw::assets
