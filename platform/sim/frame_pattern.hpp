// What the simulated capture paints into its frames, and how a test reads it back from a decoded picture.
//
// The frame is cut into tiles of 128 x 64 pixels from its top-left corner. The top half of every tile carries the
// frame counter (16 bits, most significant first, as 8 x 2 cells of 16 x 16 pixels: white for 1, black for 0);
// the bottom half shows what lies there, the captured item's marker colour (a monitor's background, or a window
// drawn over it). Cells of 16 pixels on a 16-pixel grid survive H.264 at the recorder's bit rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tw::platform::sim {

inline constexpr uint32_t kPatternTileWidth = 128;
inline constexpr uint32_t kPatternTileHeight = 64;
inline constexpr uint32_t kPatternCell = 16;

// 0xAARRGGBB.
using Bgra = uint32_t;

// Fills a rectangle of a BGRA picture (clipped to it) with a colour.
void fill_rect(std::byte* data, uint32_t width, uint32_t height, uint32_t pitch, int64_t left, int64_t top,
               int64_t right, int64_t bottom, Bgra colour);
// Paints the counter cells of every tile.
void paint_counter(std::byte* data, uint32_t width, uint32_t height, uint32_t pitch, uint32_t counter);

// Reads the counter from a BGRA picture (top row first) that shows the part of a frame starting at (x0, y0) of
// the frame: from the first whole tile in it; none when no whole tile fits or a cell is neither light nor dark.
std::optional<uint32_t> read_counter(const std::byte* data, uint32_t width, uint32_t height, uint32_t pitch,
                                     uint32_t x0 = 0, uint32_t y0 = 0);
// The colour at the middle of the bottom half of the first whole tile (the marker colour there).
std::optional<Bgra> read_marker(const std::byte* data, uint32_t width, uint32_t height, uint32_t pitch,
                                uint32_t x0 = 0, uint32_t y0 = 0);

// The default marker colours: of the n-th monitor, of a window by its handle.
Bgra monitor_colour(size_t index);
Bgra window_colour(int64_t handle);

}  // namespace tw::platform::sim
