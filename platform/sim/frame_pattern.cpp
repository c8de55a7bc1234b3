#include "sim/frame_pattern.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tw::platform::sim {

namespace {

constexpr uint32_t kCellsAcross = kPatternTileWidth / kPatternCell;  // 8
constexpr uint32_t kBits = 16;

uint32_t* row_at(std::byte* data, uint32_t pitch, uint32_t y) {
    return reinterpret_cast<uint32_t*>(data + size_t{y} * pitch);
}

Bgra pixel(const std::byte* data, uint32_t pitch, uint32_t x, uint32_t y) {
    Bgra v;
    std::memcpy(&v, data + size_t{y} * pitch + size_t{x} * 4, 4);
    return v;
}

int luma(Bgra c) { return (int((c >> 16) & 0xFF) * 77 + int((c >> 8) & 0xFF) * 150 + int(c & 0xFF) * 29) >> 8; }

// The first tile origin at or after `from` (in frame coordinates), as an offset into the picture.
uint32_t first_tile(uint32_t from, uint32_t tile) { return (tile - from % tile) % tile; }

}  // namespace

void fill_rect(std::byte* data, uint32_t width, uint32_t height, uint32_t pitch, int64_t left, int64_t top,
               int64_t right, int64_t bottom, Bgra colour) {
    int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
    int64_t r = std::min<int64_t>(right, width), b = std::min<int64_t>(bottom, height);
    if (l >= r || t >= b) return;
    for (int64_t y = t; y < b; ++y) {
        uint32_t* row = row_at(data, pitch, static_cast<uint32_t>(y));
        std::fill(row + l, row + r, colour);
    }
}

void paint_counter(std::byte* data, uint32_t width, uint32_t height, uint32_t pitch, uint32_t counter) {
    for (uint32_t ty = 0; ty < height; ty += kPatternTileHeight)
        for (uint32_t tx = 0; tx < width; tx += kPatternTileWidth)
            for (uint32_t bit = 0; bit < kBits; ++bit) {
                bool one = (counter >> (kBits - 1 - bit)) & 1;
                int64_t x = tx + (bit % kCellsAcross) * kPatternCell, y = ty + (bit / kCellsAcross) * kPatternCell;
                fill_rect(data, width, height, pitch, x, y, x + kPatternCell, y + kPatternCell,
                          one ? 0xFFFFFFFF : 0xFF000000);
            }
}

std::optional<uint32_t> read_counter(const std::byte* data, uint32_t width, uint32_t height, uint32_t pitch,
                                     uint32_t x0, uint32_t y0) {
    uint32_t ox = first_tile(x0, kPatternTileWidth), oy = first_tile(y0, kPatternTileHeight);
    if (ox + kPatternTileWidth > width || oy + kPatternTileHeight / 2 > height) return std::nullopt;
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < kBits; ++bit) {
        uint32_t x = ox + (bit % kCellsAcross) * kPatternCell + kPatternCell / 2;
        uint32_t y = oy + (bit / kCellsAcross) * kPatternCell + kPatternCell / 2;
        int l = luma(pixel(data, pitch, x, y));
        if (l > 60 && l < 195) return std::nullopt;
        value = (value << 1) | (l >= 195 ? 1u : 0u);
    }
    return value;
}

std::optional<Bgra> read_marker(const std::byte* data, uint32_t width, uint32_t height, uint32_t pitch,
                                uint32_t x0, uint32_t y0) {
    uint32_t ox = first_tile(x0, kPatternTileWidth), oy = first_tile(y0, kPatternTileHeight);
    if (ox + kPatternTileWidth > width || oy + kPatternTileHeight > height) return std::nullopt;
    return pixel(data, pitch, ox + kPatternTileWidth / 2, oy + kPatternTileHeight * 3 / 4);
}

Bgra monitor_colour(size_t index) {
    static constexpr Bgra kColours[] = {0xFF2060C0, 0xFF20A040, 0xFFC04020, 0xFF8040A0};
    return kColours[index % std::size(kColours)];
}

Bgra window_colour(int64_t handle) {
    static constexpr Bgra kColours[] = {0xFFE0A020, 0xFF20C0C0, 0xFFC02080, 0xFF808080};
    return kColours[static_cast<uint64_t>(handle / 16) % std::size(kColours)];
}

}  // namespace tw::platform::sim
