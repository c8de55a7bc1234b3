// Conversion of a finished mono capture to 16 kHz, the rate at which speech is recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tw::dictate {

inline constexpr std::uint32_t kSpeechRate = 16000;

// Windowed-sinc converter for one finished buffer of mono samples, taken as a single chunk.
//
// Filter: a sinc of 256 taps under a squared 4-term Blackman-Harris window, cut off at 0.95 of the Nyquist
// frequency of the lower of the two rates, tabulated at 256 points per tap and interpolated linearly between
// neighbouring points. The input before the buffer is silence; the filter's tail is not flushed.
//
// Length: with n input samples and t = 1 / ratio, a running input index starts at -128 and, while it is below
// n - 257 - ceil(t), grows by t (in double precision) and yields one frame from the 256 samples that begin at
// it. That is the smallest k >= 1 with k * t >= n - 129 - ceil(t) frames, or none when that bound is <= 0.
// Its window centred 128 samples after the index, frame j (from 0) stands for the input instant (j + 1) * t.
class SincResampler {
public:
    // ratio = output rate / input rate; fails when it is not a positive finite number.
    static Result<SincResampler> create(double ratio);

    // Converts the whole buffer at once. Keeps nothing between calls.
    std::vector<float> process(std::span<const float> input) const;

private:
    struct FreeTable {
        void operator()(float* table) const;
    };
    using Table = std::unique_ptr<float[], FreeTable>;

    SincResampler(double ratio, Table table) : ratio_(ratio), table_(std::move(table)) {}

    double ratio_;
    // The tabulated filter, aligned for vector loads: the 257 rows of 256 taps for fractional positions of
    // p / 256 (p = 0..256), or, for a step of whole samples, row 0 alone in the forms the frame loop reads.
    Table table_;
};

// The converter's frame loops, one per instruction set ("avx512", "avx2", and "portable", the one every
// processor runs). Every converter uses the widest one this processor runs, unless a test or a benchmark has
// chosen another: the names this processor runs (widest first), the one in use, and the choice ("" goes back
// to the widest), refused for a name that is unknown or that this processor cannot run.
std::vector<std::string_view> resample_kernels();
std::string_view resample_kernel();
Result<void> use_resample_kernel(std::string_view name);

// The captured buffer at 16 kHz: empty when there are no samples or the rate is 0, the buffer itself (not a
// copy) at 16000 Hz, otherwise a new converter's output (the captured buffer is released). Fails with
// "Resampling failed: " and the converter's description.
Result<std::vector<float>> resample_to_16k(std::vector<float> samples, std::uint32_t sample_rate);

// One live chunk at another rate by linear interpolation, with no filtering and nothing carried between chunks:
// floor(n / ratio) positions i * ratio; a position on or past the last sample repeats it.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace tw::dictate
