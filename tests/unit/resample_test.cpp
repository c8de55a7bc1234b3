#include "dictate/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace tw::dictate {
namespace {

std::vector<float> tone(std::uint32_t rate, std::size_t n, double hz, double amplitude) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return s;
}

std::vector<float> convert(std::vector<float> samples, std::uint32_t rate) {
    auto out = resample_to_16k(std::move(samples), rate);
    EXPECT_TRUE(out) << out.error();
    return out ? std::move(out).value() : std::vector<float>{};
}

// Frames whose windows lie wholly inside the buffer, away from the silence before it.
std::size_t first_whole_frame(std::uint32_t rate) {
    return static_cast<std::size_t>(256.0 * 16000 / rate) + 1;
}

struct LengthCase {
    std::uint32_t rate;
    std::size_t samples;
    std::size_t frames;
};

class ResampleLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ResampleLength, FollowsTheRunningIndex) {
    const auto& c = GetParam();
    EXPECT_EQ(convert(std::vector<float>(c.samples, 0.25f), c.rate).size(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleLength,
    ::testing::Values(
        LengthCase{48000, 48000, 15956}, LengthCase{44100, 88200, 31953}, LengthCase{8000, 8000, 15740},
        LengthCase{22050, 16000, 11515},
        // Whole steps of 6 samples, and half steps whose windows all start on a sample or halfway.
        LengthCase{96000, 96000, 15978}, LengthCase{24000, 24000, 15913},
        // The shortest buffers that give anything, down and up.
        LengthCase{48000, 132, 0}, LengthCase{48000, 133, 1}, LengthCase{8000, 130, 0},
        LengthCase{8000, 131, 2},
        // Five minutes, the most a capture holds.
        LengthCase{48000, 300 * 48000, 4799956},
        // Nothing to convert, no rate, or already at 16 kHz.
        LengthCase{48000, 0, 0}, LengthCase{0, 1000, 0}, LengthCase{16000, 7, 7}));

TEST(Resample, SixteenKilohertzComesBackAsItWasWithoutACopy) {
    const std::vector<float> original = {0.5f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0f,
                                         1e-30f};
    std::vector<float> samples = original;
    const float* storage = samples.data();
    auto out = resample_to_16k(std::move(samples), 16000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data(), storage);
    ASSERT_EQ(out->size(), original.size());
    EXPECT_EQ(std::memcmp(out->data(), original.data(), original.size() * sizeof(float)), 0);
}

// A 1 kHz tone comes out as the same tone: frame j carries the input at (j + 1) * t samples, which is
// (j + 1) / 16000 seconds whatever the device rate, with the same amplitude.
TEST(Resample, ToneInThePassBandKeepsFrequencyAmplitudeAndTiming) {
    for (std::uint32_t rate : {48000u, 44100u, 22050u, 96000u, 11025u, 8000u}) {
        SCOPED_TRACE(rate);
        const auto out = convert(tone(rate, rate, 1000.0, 0.5), rate);
        ASSERT_GT(out.size(), 15000u);
        double worst = 0.0;
        for (std::size_t j = first_whole_frame(rate); j < out.size(); ++j) {
            const double expected =
                0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(j + 1) / 16000);
            worst = std::max(worst, std::abs(out[j] - expected));
        }
        EXPECT_LT(worst, 2e-6);
    }
}

double rms_db(const std::vector<float>& out, std::uint32_t rate, double amplitude) {
    double energy = 0.0;
    std::size_t count = 0;
    for (std::size_t j = first_whole_frame(rate); j < out.size(); ++j, ++count) energy += out[j] * out[j];
    return 20.0 *
           std::log10(std::sqrt(energy / static_cast<double>(count)) / (amplitude / std::numbers::sqrt2));
}

// The cut-off lies at 0.95 of the lower Nyquist frequency, where a windowed sinc passes half the amplitude.
TEST(Resample, CutOffHalvesTheAmplitude) {
    struct Case {
        std::uint32_t rate;
        double hz;
    };
    for (const auto& c : {Case{48000, 7600}, Case{44100, 7600}, Case{8000, 3800}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_NEAR(rms_db(convert(tone(c.rate, c.rate, c.hz, 0.5), c.rate), c.rate, 0.5), -6.02, 0.1);
    }
}

// What lies above 8 kHz would fold back into the speech band; the squared window keeps it below -130 dB.
TEST(Resample, TonesAbove8kHzAreRemoved) {
    struct Case {
        std::uint32_t rate;
        double hz;
    };
    for (const auto& c : {Case{48000, 9500}, Case{48000, 12000}, Case{48000, 20000}, Case{44100, 9000},
                          Case{44100, 21000}, Case{22050, 9000}}) {
        SCOPED_TRACE(c.hz);
        SCOPED_TRACE(c.rate);
        EXPECT_LT(rms_db(convert(tone(c.rate, c.rate, c.hz, 0.5), c.rate), c.rate, 0.5), -130.0);
    }
}

TEST(Resample, ConstantStaysConstant) {
    for (std::uint32_t rate : {48000u, 44100u, 24000u, 22050u, 96000u, 8000u}) {
        SCOPED_TRACE(rate);
        const auto out = convert(std::vector<float>(rate / 2, -0.75f), rate);
        ASSERT_GT(out.size(), first_whole_frame(rate));
        for (std::size_t j = first_whole_frame(rate); j < out.size(); ++j)
            ASSERT_NEAR(out[j], -0.75f, 1e-6) << j;
    }
}

// Before the buffer lies silence: prepending silence that lasts a whole number of output frames moves the
// output by that many frames and changes nothing else, from the first frame to the last.
TEST(Resample, LeadingSilenceOnlyDelaysTheOutput) {
    struct Case {
        std::uint32_t rate;
        std::size_t silence;  // input samples
        std::size_t frames;   // output frames they last
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const auto& c : {Case{48000, 150, 50}, Case{48000, 3, 1}, Case{96000, 1200, 200},
                          Case{44100, 441, 160}, Case{8000, 1, 2}}) {
        SCOPED_TRACE(c.rate);
        std::vector<float> signal(3000);
        for (auto& v : signal) v = noise(rng);
        std::vector<float> delayed(c.silence, 0.0f);
        delayed.insert(delayed.end(), signal.begin(), signal.end());

        const auto plain = convert(signal, c.rate);
        const auto later = convert(delayed, c.rate);
        ASSERT_FALSE(plain.empty());
        ASSERT_EQ(later.size(), plain.size() + c.frames);
        for (std::size_t j = 0; j < plain.size(); ++j) ASSERT_NEAR(later[j + c.frames], plain[j], 1e-6) << j;
    }
}

TEST(Resample, ConverterRefusesRatiosThatAreNotPositiveAndFinite) {
    for (double ratio :
         {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto converter = SincResampler::create(ratio);
        ASSERT_FALSE(converter) << ratio;
        EXPECT_EQ(converter.error().rfind("the ratio must be a positive finite number, not ", 0), 0u);
    }
    EXPECT_TRUE(SincResampler::create(16000.0 / 4294967295.0));
}

// Each frame loop the processor runs, forced in turn, gives the portable loop's frames to within the rounding
// of a different order of addition: for whole and fractional steps, down and up, on noise.
TEST(Resample, EveryKernelGivesThePortableKernelsFrames) {
    const auto kernels = resample_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.back(), "portable");
    EXPECT_EQ(resample_kernel(), kernels.front()) << "the widest kernel is the default";
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(30000);
    for (auto& v : input) v = noise(random);
    for (std::uint32_t rate : {48000u, 44100u, 96000u, 22050u, 8000u}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(use_resample_kernel("portable"));
        const auto reference = convert(input, rate);
        ASSERT_FALSE(reference.empty());
        for (auto kernel : kernels) {
            SCOPED_TRACE(kernel);
            ASSERT_TRUE(use_resample_kernel(kernel));
            EXPECT_EQ(resample_kernel(), kernel);
            const auto out = convert(input, rate);
            ASSERT_EQ(out.size(), reference.size());
            float worst = 0.0f;
            for (std::size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::abs(out[i] - reference[i]));
            EXPECT_LT(worst, 1e-5f);
        }
    }
    EXPECT_EQ(use_resample_kernel("mmx").error(), "no resampler kernel is named mmx");
    ASSERT_TRUE(use_resample_kernel(""));
    EXPECT_EQ(resample_kernel(), kernels.front());
}

}  // namespace
TEST(LinearResample, LiveChunksAreInterpolatedOnTheirOwn) {
    struct Case {
        std::vector<float> in;
        uint32_t rate;
        std::vector<float> want;
    } cases[] = {
        {{0, 1, 2, 3}, 8000, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}},
        {{0, 1, 2, 3, 4, 5}, 48000, {0, 3}},
        {{0.25f, 0.5f}, 48000, {}},
        {{0.1f, 0.2f, 0.3f}, 16000, {0.1f, 0.2f, 0.3f}},
        {{}, 44100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::dictate::resample_linear(c.in, c.rate, 16000), c.want) << c.rate;
}

}  // namespace tw::dictate
