// Conversion of a 300-second capture to 16 kHz: our windowed-sinc converter against soxr at its high-quality
// setting, both single-threaded, and the signal-to-noise ratio of a 1 kHz sine through each, measured against
// the exact sine at the instants their frames stand for.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dictate/resample.hpp"

namespace {

constexpr double kSeconds = 300.0;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;

double tone_at(double seconds) {
    // The phase reduced to one period first, so that five minutes of samples lose no precision.
    const double cycles = kToneHz * seconds;
    return kAmplitude * std::sin(2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
}

const std::vector<float>& capture(std::uint32_t rate) {
    static std::vector<float> at_48k, at_44k;
    auto& buf = rate == 48000 ? at_48k : at_44k;
    if (buf.empty()) {
        buf.resize(static_cast<std::size_t>(kSeconds * rate));
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<float>(tone_at(static_cast<double>(i) / rate));
    }
    return buf;
}

std::vector<float> ours(std::uint32_t rate) {
    auto converter = tw::dictate::SincResampler::create(16000.0 / rate);
    return converter->process(capture(rate));
}

std::vector<float> soxr_hq(std::uint32_t rate) {
    const auto& in = capture(rate);
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(in.size()) * 16000.0 / rate + 1.0));
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    soxr_error_t e = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                                  &done, &io, &quality, &runtime);
    if (e) std::fprintf(stderr, "soxr: %s\n", e);
    out.resize(done);
    return out;
}

// Signal-to-noise ratio in dB of out against the tone, frame j standing for the input sample instant(j). The
// first and last 100 ms are left out: both converters see silence beyond the buffer.
template <class Instant>
double snr_db(const std::vector<float>& out, std::uint32_t rate, Instant instant) {
    double signal = 0.0, noise = 0.0;
    for (std::size_t j = 1600; j + 1600 < out.size(); ++j) {
        const double ref = tone_at(instant(j) / rate);
        signal += ref * ref;
        noise += (out[j] - ref) * (out[j] - ref);
    }
    return 10.0 * std::log10(signal / noise);
}

// The input instants our frames stand for as the converter's running index reaches them: 128 samples past
// -128 plus (j + 1) additions of t in double precision.
std::vector<double> index_instants(std::size_t frames, std::uint32_t rate) {
    const double t = 1.0 / (16000.0 / rate);
    std::vector<double> at(frames);
    double index = -128.0;
    for (auto& a : at) a = (index += t) + 128.0;
    return at;
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_sinc_48k(benchmark::State& state) {
    capture(48000);
    for (auto _ : state) benchmark::DoNotOptimize(ours(48000));
}
void BM_soxr_hq_48k(benchmark::State& state) {
    capture(48000);
    for (auto _ : state) benchmark::DoNotOptimize(soxr_hq(48000));
}
void BM_sinc_44k(benchmark::State& state) {
    capture(44100);
    for (auto _ : state) benchmark::DoNotOptimize(ours(44100));
}
void BM_soxr_hq_44k(benchmark::State& state) {
    capture(44100);
    for (auto _ : state) benchmark::DoNotOptimize(soxr_hq(44100));
}

// The fastest of five repetitions of each, so that other work on the machine weighs less on the ratio.
#define TW_CONVERSION_BENCHMARK(fn)        \
    BENCHMARK(fn)                          \
        ->Unit(benchmark::kMillisecond)    \
        ->Repetitions(5)                   \
        ->ComputeStatistics("min", min_of) \
        ->ReportAggregatesOnly()

TW_CONVERSION_BENCHMARK(BM_sinc_48k);
TW_CONVERSION_BENCHMARK(BM_soxr_hq_48k);
TW_CONVERSION_BENCHMARK(BM_sinc_44k);
TW_CONVERSION_BENCHMARK(BM_soxr_hq_44k);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tw::bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (std::uint32_t rate : {48000u, 44100u}) {
        const std::string k = rate == 48000 ? "48k" : "44k";
        const double t_ours = reporter.times["BM_sinc_" + k + "/repeats:5_min"];
        const double t_ref = reporter.times["BM_soxr_hq_" + k + "/repeats:5_min"];
        const auto y_ours = ours(rate);
        const auto y_ref = soxr_hq(rate);
        const auto at = index_instants(y_ours.size(), rate);
        const double t = rate / 16000.0;
        // Our frame j stands for the input instant (j + 1) * t, soxr's for j * t.
        const double snr_ours =
            snr_db(y_ours, rate, [t](std::size_t j) { return static_cast<double>(j + 1) * t; });
        const double snr_index = snr_db(y_ours, rate, [&at](std::size_t j) { return at[j]; });
        const double snr_ref = snr_db(y_ref, rate, [t](std::size_t j) { return static_cast<double>(j) * t; });
        if (t_ours > 0 && t_ref > 0)
            std::printf("%u Hz -> 16 kHz, 300 s: sinc / soxr HQ time: %.2f (goal <= 1.0)\n", rate,
                        t_ours / t_ref);
        std::printf(
            "  1 kHz sine SNR: sinc %.1f dB (%.1f dB at the instants its running index reaches), "
            "soxr HQ %.1f dB\n",
            snr_ours, snr_index, snr_ref);
    }
    benchmark::Shutdown();
    return 0;
}
