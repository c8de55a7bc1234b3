// A picture written as a PNG file: 8-bit RGB from BGRA rows (the fourth byte is not kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace tw::recording {

// `height` rows of `width` BGRA pixels, top row first, `row_pitch` bytes apart. The error names what failed
// (the system's text when the file cannot be opened or written).
Result<void> write_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           const uint8_t* bgra, size_t row_pitch);

}  // namespace tw::recording
