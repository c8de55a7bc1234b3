#include "config/window_icon.hpp"

#include <array>

namespace tw::assets {
namespace {

constexpr int k_n = k_window_icon_size;

// A red "T": a bar across rows 2-4 and a stem down columns 6-9.
constexpr bool is_logo(int x, int y) {
    const bool bar = y >= 2 && y <= 4 && x >= 2 && x <= 13;
    const bool stem = y >= 5 && y <= 13 && x >= 6 && x <= 9;
    return bar || stem;
}

constexpr std::array<std::uint8_t, 4 * k_n * k_n> draw() {
    std::array<std::uint8_t, 4 * k_n * k_n> px{};
    for (int y = 0; y < k_n; ++y) {
        for (int x = 0; x < k_n; ++x) {
            const auto i = static_cast<std::size_t>(4 * (y * k_n + x));
            const bool red = is_logo(x, y);
            px[i] = red ? 0xd7 : 0xff;
            px[i + 1] = red ? 0x26 : 0xff;
            px[i + 2] = red ? 0x2d : 0xff;
            px[i + 3] = 0xff;
        }
    }
    return px;
}

constexpr std::array<std::uint8_t, 4 * k_n* k_n> k_icon = draw();

}  // namespace

std::span<const std::uint8_t, 1024> default_window_icon() {
    return k_icon;
}

}  // namespace tw::assets
