// Tones for tests that play or record sound: a sine written as a WAV file, and the amplitude of one
// frequency in recorded samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace tw::testing {

inline void put_le(std::string& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 16-bit WAV of a sine of that amplitude on every channel.
inline void write_tone(const std::filesystem::path& path, uint16_t channels, uint32_t rate, double hz,
                       double amplitude, double seconds) {
    const auto frames = static_cast<uint32_t>(rate * seconds);
    std::string b = "RIFF";
    const uint32_t data = frames * channels * 2;
    put_le(b, 36 + data, 4);
    b += "WAVEfmt ";
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, rate * channels * 2u, 4);
    put_le(b, channels * 2u, 2);
    put_le(b, 16, 2);
    b += "data";
    put_le(b, data, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        const double v = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * f / rate);
        for (uint16_t c = 0; c < channels; ++c)
            put_le(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))), 2);
    }
    std::ofstream(path, std::ios::binary) << b;
}

// The amplitude of one frequency in the samples (Goertzel over the whole span).
inline double amplitude_at(const std::vector<float>& x, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

// The strongest amplitude within `spread` Hz of `hz` (in 0.5 Hz steps): a recording's reader of a device may be
// taking up a small offset by reading up to 0.5 % fast or slow, which moves a tone by that much (2.2 Hz at
// 440 Hz), and over a quarter second that alone would halve what `amplitude_at` finds at the tone itself.
inline double amplitude_near(const std::vector<float>& x, double hz, double rate, double spread = 3.0) {
    double best = 0;
    for (double f = hz - spread; f <= hz + spread + 1e-9; f += 0.5) best = std::max(best, amplitude_at(x, f, rate));
    return best;
}

}  // namespace tw::testing
