// Busy screen content for the encoder benchmarks: a document whose text scrolls by 3 pixels a frame, a video
// playing in a window beside it (moving waves over a moving texture), and a pointer going round, over a still
// desktop. Every frame is a function of its number alone, so the same frames can be made again for a
// comparison.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tw::bench {

class BusyDesktop {
  public:
    BusyDesktop(uint32_t width, uint32_t height) : w_(width), h_(height) {
        doc_w_ = std::min<uint32_t>(1000, w_ * 52 / 100);
        doc_h_ = h_ > 180 ? h_ - 180 : h_;
        vid_w_ = std::min<uint32_t>(640, w_ - doc_w_ - 120);
        vid_h_ = vid_w_ * 9 / 16;
        desktop_.resize(size_t{w_} * h_);
        for (uint32_t y = 0; y < h_; ++y)
            for (uint32_t x = 0; x < w_; ++x)
                desktop_[size_t{y} * w_ + x] = rgb(40 + y * 60 / h_, 70 + x * 40 / w_, 120 + y * 50 / h_);
        make_glyphs();
        make_document();
        for (int i = 0; i < 1024; ++i) sine_[i] = std::sin(2 * M_PI * i / 1024.0);
    }

    // Frame `n` as BGRA rows of `pitch` bytes.
    void render(uint32_t n, std::byte* out, size_t pitch) const {
        for (uint32_t y = 0; y < h_; ++y)
            std::memcpy(out + y * pitch, &desktop_[size_t{y} * w_], size_t{w_} * 4);
        // The document window, its text scrolled by 3 pixels a frame.
        const uint32_t dx = 60, dy = 90, scroll = n * 3;
        for (uint32_t y = 0; y < doc_h_ && dy + y < h_; ++y) {
            const uint32_t row = (y + scroll) % kDocRows;
            std::memcpy(out + (dy + y) * pitch + dx * 4, &document_[size_t{row} * doc_w_],
                        size_t{doc_w_} * 4);
        }
        // The video: waves that travel over a texture that moves.
        const uint32_t vx = dx + doc_w_ + 60, vy = 120;
        for (uint32_t y = 0; y < vid_h_ && vy + y < h_; ++y) {
            auto* px = reinterpret_cast<uint32_t*>(out + (vy + y) * pitch) + vx;
            for (uint32_t x = 0; x < vid_w_; ++x) {
                const double a = sine_[(x * 13 + n * 29) & 1023], b = sine_[(y * 17 - n * 23) & 1023];
                const double c = sine_[((x + y) * 7 + n * 11) & 1023];
                const uint32_t grain = hash(x + n * 2, y + n) & 31;
                px[x] = rgb(clamp(120 + 70 * a + 30 * c + grain), clamp(110 + 60 * b + 20 * a + grain),
                            clamp(100 + 50 * c + 40 * b + grain));
            }
        }
        // The pointer, going round.
        const int cx = int(w_ / 2 + (w_ / 4) * sine_[(n * 4 + 256) & 1023]);
        const int cy = int(h_ / 2 + (h_ / 4) * sine_[(n * 4) & 1023]);
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x <= y / 2; ++x) {
                const int px = cx + x, py = cy + y;
                if (px < 0 || py < 0 || px >= int(w_) || py >= int(h_)) continue;
                const uint32_t v = (x == y / 2 || y == 21) ? rgb(0, 0, 0) : rgb(255, 255, 255);
                std::memcpy(out + size_t(py) * pitch + size_t(px) * 4, &v, 4);
            }
    }

  private:
    static constexpr uint32_t kGlyphW = 9, kGlyphH = 16, kLine = 22, kDocRows = 4096;

    static uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }
    static uint32_t clamp(double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); }
    static uint32_t hash(uint32_t x, uint32_t y) {
        uint32_t h = x * 374761393u + y * 668265263u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return h ^ (h >> 16);
    }

    // 64 glyph-like shapes: strokes on a 5 x 8 grid drawn at 9 x 16 pixels with soft edges.
    void make_glyphs() {
        glyphs_.assign(64 * kGlyphW * kGlyphH, 0);
        for (uint32_t g = 0; g < 64; ++g) {
            uint8_t* out = &glyphs_[g * kGlyphW * kGlyphH];
            for (uint32_t y = 0; y < kGlyphH; ++y)
                for (uint32_t x = 0; x < kGlyphW; ++x) {
                    const uint32_t cx = x * 5 / kGlyphW, cy = y * 8 / kGlyphH;
                    const bool stroke = (cx == 0 || cx == 4 || cy == 0 || cy == 4 || cy == 7) &&
                                        (hash(g * 97 + cx, cy) % 100 < 55);
                    const bool edge = (x * 5) % kGlyphW < 2 || (y * 8) % kGlyphH < 2;
                    out[y * kGlyphW + x] = stroke ? (edge ? 140 : 255) : 0;
                }
        }
    }

    // Lines of words over 4096 rows: body text, headings and links.
    void make_document() {
        document_.assign(size_t{doc_w_} * kDocRows, rgb(255, 255, 255));
        for (uint32_t line = 0; line * kLine + kGlyphH < kDocRows; ++line) {
            const uint32_t kind = hash(line, 7) % 10;
            const uint32_t ink = kind == 0   ? rgb(20, 20, 120)
                                 : kind == 1 ? rgb(30, 90, 200)
                                             : rgb(35, 35, 35);
            const uint32_t end = 40 + hash(line, 3) % (doc_w_ - 80);
            uint32_t x = 24;
            for (uint32_t word = 0; x + kGlyphW < end; ++word) {
                const uint32_t letters = 2 + hash(line, word) % 8;
                for (uint32_t l = 0; l < letters && x + kGlyphW < doc_w_; ++l, x += kGlyphW)
                    draw_glyph(hash(line * 31 + word, l) % 64, x, line * kLine + 3, ink);
                x += kGlyphW;
            }
        }
    }

    void draw_glyph(uint32_t g, uint32_t x0, uint32_t y0, uint32_t ink) {
        const uint8_t* shape = &glyphs_[g * kGlyphW * kGlyphH];
        for (uint32_t y = 0; y < kGlyphH; ++y)
            for (uint32_t x = 0; x < kGlyphW; ++x) {
                const uint32_t a = shape[y * kGlyphW + x];
                if (!a) continue;
                uint32_t& px = document_[size_t{y0 + y} * doc_w_ + x0 + x];
                auto mix = [&](int shift) {
                    return ((px >> shift & 255) * (255 - a) + (ink >> shift & 255) * a) / 255;
                };
                px = rgb(mix(16), mix(8), mix(0));
            }
    }

    uint32_t w_, h_, doc_w_ = 0, doc_h_ = 0, vid_w_ = 0, vid_h_ = 0;
    std::vector<uint32_t> desktop_, document_;
    std::vector<uint8_t> glyphs_;
    double sine_[1024] = {};
};

}  // namespace tw::bench
