#include "recording/screen_crop.hpp"

#include <algorithm>
#include <cstring>

namespace tw::recording {

CropFit crop_fit(const CropRegion& crop, uint32_t frame_width, uint32_t frame_height) {
    const uint32_t right = crop.x + crop.width;  // wraps on overflow, as the region's edges do
    const uint32_t bottom = crop.y + crop.height;
    if (right > frame_width || bottom > frame_height) return CropFit::Outside;
    if (crop.x >= right || crop.y >= bottom) return CropFit::Invalid;
    return CropFit::Fits;
}

void copy_rows_bottom_up(std::span<const uint8_t> mapped, size_t row_pitch, uint32_t width, uint32_t height,
                         std::vector<uint8_t>& out) {
    const size_t row_bytes = size_t{width} * 4;
    const size_t total = row_bytes * height;
    if (out.size() != total) out.resize(total);
    const size_t readable = std::min(mapped.size(), row_pitch * height);
    for (size_t r = 0; r < height; ++r) {
        const size_t from = r * row_pitch;
        if (from >= readable) break;
        const size_t n = std::min(row_bytes, readable - from);
        std::memcpy(out.data() + (height - 1 - r) * row_bytes, mapped.data() + from, n);
    }
}

}  // namespace tw::recording
