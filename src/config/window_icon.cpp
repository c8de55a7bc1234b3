#include "config/window_icon.hpp"

#include <array>
#include <string_view>

namespace tw::assets {
namespace {

constexpr int k_n = k_window_icon_size;

// The logo's microphone (interface/scripts/make-logo.mjs draws the logo) at 16 px: '#' is red.
constexpr std::array<std::string_view, k_n> k_drawing = {
    "................",
    "......####......",
    "......####......",
    "......####......",
    "......####......",
    "......####......",
    "......####......",
    "...#..####..#...",
    "...#..####..#...",
    "...##.####.##...",
    "....##....##....",
    ".....######.....",
    ".......##.......",
    ".......##.......",
    ".....######.....",
    "................",
};

constexpr bool is_logo(int x, int y) {
    return k_drawing[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#';
}

constexpr std::array<std::uint8_t, 4 * k_n * k_n> draw() {
    std::array<std::uint8_t, 4 * k_n * k_n> px{};
    for (int y = 0; y < k_n; ++y) {
        for (int x = 0; x < k_n; ++x) {
            const auto i = static_cast<std::size_t>(4 * (y * k_n + x));
            const bool red = is_logo(x, y);
            px[i] = red ? 0xb7 : 0xff;
            px[i + 1] = red ? 0x10 : 0xff;
            px[i + 2] = red ? 0x2a : 0xff;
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
