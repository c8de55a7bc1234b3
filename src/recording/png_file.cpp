#include "recording/png_file.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tw::recording {

namespace {

void on_png_error(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text && text->empty()) *text = message ? message : "the PNG encoder failed";
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

Result<void> write_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           const uint8_t* bgra, size_t row_pitch) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return err(std::strerror(errno));
    std::string failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<unsigned char> row(size_t{width} * 3);
    if (!png || !info) {
        failure = "the PNG encoder could not be made";
    } else if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* src = bgra + size_t{y} * row_pitch;
            for (uint32_t x = 0; x < width; ++x) {
                row[x * 3] = src[x * 4 + 2];
                row[x * 3 + 1] = src[x * 4 + 1];
                row[x * 3 + 2] = src[x * 4];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    const bool closed = std::fclose(f) == 0;
    if (!failure.empty()) return err(failure);
    if (!closed) return err(std::strerror(errno));
    return {};
}

}  // namespace tw::recording
