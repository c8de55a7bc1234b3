// A PNG file read back as 8-bit RGB, for tests of screenshots.
#pragma once

#include <png.h>

#include <array>
#include <filesystem>
#include <vector>

namespace tw::testing {

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> at(unsigned x, unsigned y) const {
        const size_t i = (size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// An empty picture when the file cannot be read.
inline Picture read_png(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return {};
    p.width = image.width;
    p.height = image.height;
    return p;
}

}  // namespace tw::testing
