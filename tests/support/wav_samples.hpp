// Every sample of a WAV file through our reader, with test failures for what the reader refuses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "recording/wav.hpp"

namespace tw::testing {

// The samples in file order, and the header's format through `format` when given. The count must match the
// data chunk's size.
inline std::vector<int16_t> read_wav_samples(const std::filesystem::path& p,
                                             recording::WavSpec* format = nullptr) {
    auto r = recording::WavReader::open(p);
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    if (format) *format = r->spec();
    std::vector<int16_t> out;
    for (;;) {
        auto s = r->next_sample();
        EXPECT_TRUE(s) << s.error();
        if (!s || !*s) break;
        out.push_back(**s);
    }
    EXPECT_EQ(out.size(), r->total_samples());
    return out;
}

}  // namespace tw::testing
