// The crop of a region recording: the region cut out of a captured frame into a tightly packed BGRA buffer
// whose rows run bottom-up, as the encoder's buffer form takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recording/screen_geometry.hpp"

namespace tw::recording {

inline constexpr const char* kInvalidCropSize = "Invalid crop size";

enum class CropFit { Fits, Outside, Invalid };

// Whether the crop fits into a frame of that size: Outside when its right or bottom edge (as wrapping 32-bit
// sums) lies beyond the frame's (the frame is dropped), Invalid for an empty or wrapped region. A region that
// ends exactly at the frame's edge fits.
CropFit crop_fit(const CropRegion& crop, uint32_t frame_width, uint32_t frame_height);

// Copies the crop's rows out of `mapped` (a copy of the region with `row_pitch` bytes from one row to the next,
// the region's top row first) into `out`, bottom row first: out is made exactly width x height x 4 bytes
// (kept when it already has that length). Reads nothing past height x row_pitch bytes of `mapped`; rows that
// the mapped data does not hold stay as they were.
void copy_rows_bottom_up(std::span<const uint8_t> mapped, size_t row_pitch, uint32_t width, uint32_t height,
                         std::vector<uint8_t>& out);

}  // namespace tw::recording
