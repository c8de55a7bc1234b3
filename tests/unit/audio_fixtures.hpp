// Small WAV fixtures made by the tests of the system-audio recorder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/wav.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_samples.hpp"

namespace tw::testing {

// The names of the folder's files, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline void write_wav(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                      const std::vector<int16_t>& samples) {
    auto w = recording::WavWriter::create(path, recording::WavSpec{channels, rate, 16, false});
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(w->write_samples(samples));
    (void)w->finalize();  // an odd count still gets its sizes
}

struct WavContent {
    recording::WavSpec spec;
    std::vector<int16_t> samples;
};

inline WavContent read_wav_file(const std::filesystem::path& path) {
    WavContent c;
    c.samples = read_wav_samples(path, &c.spec);
    return c;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 32-bit float WAV (format tag 3) with the given samples: readable headers, samples that are not 16-bit.
inline void write_float_wav(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                            const std::vector<float>& samples) {
    std::string b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<uint32_t>(samples.size() * 4);
    b += "RIFF";
    put(36 + data, 4);
    b += "WAVEfmt ";
    put(16, 4);
    put(3, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 4u, 4);
    put(channels * 4u, 2);
    put(32, 2);
    b += "data";
    put(data, 4);
    for (float f : samples) put(std::bit_cast<uint32_t>(f), 4);
    std::ofstream(path, std::ios::binary) << b;
}

}  // namespace tw::testing
