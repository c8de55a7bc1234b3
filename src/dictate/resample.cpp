#include "dictate/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <numeric>
#include <utility>

namespace tw::dictate {
namespace {

constexpr std::size_t kTaps = 256;
constexpr std::ptrdiff_t kHalf = kTaps / 2;
constexpr std::size_t kPhases = 256;
constexpr double kCutoff = 0.95;

// Squared 4-term Blackman-Harris window over the filter's span, at tau samples from its centre.
double window(double tau) {
    if (tau <= -static_cast<double>(kHalf) || tau >= static_cast<double>(kHalf)) return 0.0;
    const double c = std::cos(2.0 * std::numbers::pi * (tau + kHalf) / kTaps);
    // cos 2a and cos 3a from cos a.
    const double c2 = 2.0 * c * c - 1.0;
    const double c3 = (4.0 * c * c - 3.0) * c;
    const double w = 0.35875 - 0.48829 * c + 0.14128 * c2 - 0.01168 * c3;
    return w * w;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a;
}

// Table rows start on cache-line boundaries, so that no vector load of the filter straddles two lines.
constexpr std::size_t kLine = 64 / sizeof(float);
constexpr std::align_val_t kTableAlignment{64};

// A window read from the cache line that holds its first sample: up to 15 samples before it, the 256 of the
// window and the rest of its last line.
constexpr std::size_t kSpan = kTaps + kLine;

// A step of a whole number of samples starts every window on a sample, so row 0 alone serves. The table then
// holds it 16 times, shifted by 0..15 samples inside a span of 272 taps, so that a window can be read from an
// aligned address with the row that matches its offset. A fractional step needs the 257 rows.
bool whole_step(double step) { return step == std::floor(step); }
std::size_t table_size(double step) { return whole_step(step) ? kLine * kSpan : (kPhases + 1) * kTaps; }

// The taps for a window whose first sample lies p / 256 of a sample before the index, normalised to a sum of
// 1 so that a constant signal keeps its level at every position.
std::array<double, kTaps> taps(double cutoff, std::size_t p) {
    std::array<double, kTaps> row{};
    double sum = 0.0;
    for (std::size_t n = 0; n < kTaps; ++n) {
        const double tau = static_cast<double>(n) - kHalf - static_cast<double>(p) / kPhases;
        row[n] = window(tau) * sinc(cutoff * tau);
        sum += row[n];
    }
    for (auto& v : row) v /= sum;
    return row;
}

void fill_table(float* table, double cutoff, double step) {
    std::fill(table, table + table_size(step), 0.0f);
    if (whole_step(step)) {
        const auto row = taps(cutoff, 0);
        for (std::size_t shift = 0; shift < kLine; ++shift)
            for (std::size_t n = 0; n < kTaps; ++n)
                table[shift * kSpan + shift + n] = static_cast<float>(row[n]);
    } else {
        for (std::size_t p = 0; p <= kPhases; ++p) {
            const auto row = taps(cutoff, p);
            for (std::size_t n = 0; n < kTaps; ++n) table[p * kTaps + n] = static_cast<float>(row[n]);
        }
    }
}

// Vectors of W floats (GCC's vector extension). They never cross a function boundary: everything that uses
// them is inlined into one frame loop per instruction set.
template <std::size_t W>
using Floats [[gnu::vector_size(W * sizeof(float))]] = float;

// Four independent partial sums keep the vector units busy; their order of addition is fixed.
constexpr std::size_t kChains = 4;

template <std::size_t W>
[[gnu::always_inline]] inline float sum_lanes(const Floats<W>& v) {
    if constexpr (W == 4) {
        return (v[0] + v[2]) + (v[1] + v[3]);
    } else {
        Floats<W / 2> lo, hi;
        std::memcpy(&lo, &v, sizeof lo);
        std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
        const Floats<W / 2> s = lo + hi;
        return sum_lanes<W / 2>(s);
    }
}

// One output frame: the window x (256 samples) against row h0, or against h0 and the next row blended by w.
template <std::size_t W>
[[gnu::always_inline]] inline float frame(const float* x, const float* h0, float w) {
    using V = Floats<W>;
    V s;
    if (w == 0.0f) {
        V a[kChains] = {};
        for (std::size_t i = 0; i < kTaps; i += W * kChains) {
#pragma GCC unroll 4
            for (std::size_t c = 0; c < kChains; ++c) {
                V xv, hv;
                std::memcpy(&xv, x + i + W * c, sizeof xv);
                std::memcpy(&hv, h0 + i + W * c, sizeof hv);
                a[c] += xv * hv;
            }
        }
        s = (a[0] + a[1]) + (a[2] + a[3]);
    } else {
        // (1 - w) * x.h0 + w * x.h1, in one pass over the window.
        const float* h1 = h0 + kTaps;
        V a[kChains] = {};
        V b[kChains] = {};
        for (std::size_t i = 0; i < kTaps; i += W * kChains) {
#pragma GCC unroll 4
            for (std::size_t c = 0; c < kChains; ++c) {
                V xv, hv0, hv1;
                std::memcpy(&xv, x + i + W * c, sizeof xv);
                std::memcpy(&hv0, h0 + i + W * c, sizeof hv0);
                std::memcpy(&hv1, h1 + i + W * c, sizeof hv1);
                a[c] += xv * hv0;
                b[c] += xv * hv1;
            }
        }
        const V sa = (a[0] + a[1]) + (a[2] + a[3]);
        const V sb = (b[0] + b[1]) + (b[2] + b[3]);
        s = sa + (sb - sa) * w;
    }
    return sum_lanes<W>(s);
}

// Four frames whose windows start at the same offset inside their cache lines, x + q * stride for q = 0..3
// with x aligned, against the shifted row h: each load of the row serves the four windows. Writes y[q * m].
template <std::size_t W>
[[gnu::always_inline]] inline void frame_group(const float* x, std::size_t stride, const float* h, float* y,
                                               std::size_t m) {
    using V = Floats<W>;
    constexpr std::size_t kFrames = 4;
    V a[kFrames][2] = {};
    std::size_t v = 0;
    for (; v + 2 * W <= kSpan; v += 2 * W) {
#pragma GCC unroll 2
        for (std::size_t c = 0; c < 2; ++c) {
            V hv;
            std::memcpy(&hv, h + v + W * c, sizeof hv);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < kFrames; ++q) {
                V xv;
                std::memcpy(&xv, x + q * stride + v + W * c, sizeof xv);
                a[q][c] += xv * hv;
            }
        }
    }
    if constexpr (kSpan % (2 * W) != 0) {
        V hv;
        std::memcpy(&hv, h + v, sizeof hv);
#pragma GCC unroll 4
        for (std::size_t q = 0; q < kFrames; ++q) {
            V xv;
            std::memcpy(&xv, x + q * stride + v, sizeof xv);
            a[q][0] += xv * hv;
        }
    }
#pragma GCC unroll 4
    for (std::size_t q = 0; q < kFrames; ++q) {
        const V s = a[q][0] + a[q][1];
        y[q * m] = sum_lanes<W>(s);
    }
}

struct Frames {
    const float* input;  // the buffer
    std::size_t n;
    const float* head;  // 128 samples of silence, then the buffer's first 256 samples
    const float* table;
    double step;
    double end;
    float* out;
    std::size_t cap;

    // The window that begins at sample `first` (from -128 on).
    const float* window(std::ptrdiff_t first) const {
        return first < 0 ? head + (first + kHalf) : input + first;
    }
};

// A whole number of samples per step: the index takes the exact values -128 + k * t, so the frames are
// counted and placed without running it. The frames whose aligned span lies inside the buffer go four at a
// time.
template <std::size_t W>
[[gnu::always_inline]] inline std::size_t run_whole_steps(const Frames& f) {
    const auto t = static_cast<std::size_t>(f.step);
    // Frames while -128 + k * t < n - 257 - t, that is k * t < n - 129 - t (the caller saw it positive).
    const std::size_t e = f.n - static_cast<std::size_t>(kHalf + 1) - t;
    const std::size_t count = std::min((e + t - 1) / t, f.cap);
    const auto first = [t](std::size_t k) { return static_cast<std::ptrdiff_t>((k + 1) * t) - kHalf; };
    const auto grouped = [&](std::size_t k) {
        const std::ptrdiff_t s = first(k);
        return s >= static_cast<std::ptrdiff_t>(kLine) && static_cast<std::size_t>(s) + kSpan <= f.n;
    };
    std::size_t k = 0;
    for (; k < count && !grouped(k); ++k) f.out[k] = frame<W>(f.window(first(k)), f.table, 0.0f);
    // Windows m frames apart start at the same offset inside their cache lines.
    const std::size_t m = kLine / std::gcd(t, kLine);
    for (; k + 4 * m <= count && grouped(k + 4 * m - 1); k += 4 * m) {
        for (std::size_t i = 0; i < m; ++i) {
            const float* x = f.input + first(k + i);
            const std::size_t shift = (reinterpret_cast<std::uintptr_t>(x) / sizeof(float)) % kLine;
            frame_group<W>(x - shift, m * t, f.table + shift * kSpan, f.out + k + i, m);
        }
    }
    for (; k < count; ++k) f.out[k] = frame<W>(f.window(first(k)), f.table, 0.0f);
    return count;
}

// A fractional step visits the rows in a scattered order. The frames of a block are computed row by row, so
// that each row the block needs comes from memory once rather than once per frame; each frame's value is the
// same as in the index's order.
constexpr std::size_t kBlock = 1024;

// One output frame per step of the index; returns how many were written.
template <std::size_t W>
[[gnu::always_inline]] inline std::size_t run_frames(const Frames& f) {
    if (whole_step(f.step)) return run_whole_steps<W>(f);
    std::size_t k = 0;
    double index = -static_cast<double>(kHalf);
    struct Slot {
        const float* x;
        std::size_t row;
        float w;
    };
    std::array<Slot, kBlock> slots;
    std::array<std::uint16_t, kBlock> order;
    std::array<std::uint16_t, kPhases> at;
    while (index < f.end && k < f.cap) {
        // The block's frames in order of the index, each with its window, row and blend.
        at.fill(0);
        std::size_t n = 0;
        for (; n < kBlock && index < f.end && k + n < f.cap; ++n) {
            index += f.step;
            const double start = std::floor(index);
            const double pos = (index - start) * kPhases;
            const auto p = static_cast<std::size_t>(pos);
            slots[n] = {f.window(static_cast<std::ptrdiff_t>(start)), p,
                        static_cast<float>(pos - static_cast<double>(p))};
            ++at[p];
        }
        // Counting sort by row.
        std::uint16_t next = 0;
        for (auto& a : at) next = static_cast<std::uint16_t>(next + std::exchange(a, next));
        for (std::size_t i = 0; i < n; ++i) order[at[slots[i].row]++] = static_cast<std::uint16_t>(i);
        for (std::size_t j = 0; j < n; ++j) {
            const Slot& s = slots[order[j]];
            f.out[k + order[j]] = frame<W>(s.x, f.table + s.row * kTaps, s.w);
        }
        k += n;
    }
    return k;
}

// The frame loop for each instruction set, widest first; the widest one the processor has is chosen once,
// unless a test or a benchmark asks for another (use_resample_kernel).
using FrameLoop = std::size_t (*)(const Frames&);

std::size_t frames_portable(const Frames& f) {
    return run_frames<4>(f);
}

struct Kernel {
    std::string_view name;
    FrameLoop loop;
    bool (*runs_here)();
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target("arch=x86-64-v3")]] std::size_t frames_avx2(const Frames& f) { return run_frames<8>(f); }
[[gnu::target("arch=x86-64-v4")]] std::size_t frames_avx512(const Frames& f) { return run_frames<16>(f); }

bool has_v4() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v4");
}
bool has_v3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3");
}

constexpr Kernel kKernels[] = {
    {"avx512", frames_avx512, has_v4},
    {"avx2", frames_avx2, has_v3},
    {"portable", frames_portable, [] { return true; }},
};
#else
constexpr Kernel kKernels[] = {{"portable", frames_portable, [] { return true; }}};
#endif

const Kernel& widest_kernel() {
    static const Kernel& widest = *std::find_if(std::begin(kKernels), std::end(kKernels),
                                                [](const Kernel& k) { return k.runs_here(); });
    return widest;
}

std::atomic<const Kernel*>& chosen_kernel() {
    static std::atomic<const Kernel*> chosen{&widest_kernel()};
    return chosen;
}

std::size_t convert_frames(const Frames& f) {
    return chosen_kernel().load(std::memory_order_relaxed)->loop(f);
}

}  // namespace

void SincResampler::FreeTable::operator()(float* table) const { ::operator delete[](table, kTableAlignment); }

Result<SincResampler> SincResampler::create(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0.0)
        return err(fmt::format("the ratio must be a positive finite number, not {}", ratio));
    const double step = 1.0 / ratio;
    const double cutoff = kCutoff * std::min(1.0, ratio);
    Table table(static_cast<float*>(::operator new[](table_size(step) * sizeof(float), kTableAlignment)));
    fill_table(table.get(), cutoff, step);
    return SincResampler(ratio, std::move(table));
}

std::vector<float> SincResampler::process(std::span<const float> input) const {
    const std::size_t n = input.size();
    const double step = 1.0 / ratio_;
    const double end = static_cast<double>(n) - static_cast<double>(kTaps + 1) - std::ceil(step);
    if (!(end > -static_cast<double>(kHalf))) return {};
    // Room for every frame the index can reach; cut to what was produced at the end.
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(n) * ratio_ + 10.0));

    // Windows that begin before the buffer read from a copy of its start behind 128 samples of silence. Every
    // window ends inside the buffer, so nothing is ever read past it.
    std::array<float, kHalf + kTaps> head{};
    for (std::size_t i = 0; i < kTaps && i < n; ++i) head[kHalf + i] = input[i];

    out.resize(
        convert_frames({input.data(), n, head.data(), table_.get(), step, end, out.data(), out.size()}));
    return out;
}

std::vector<std::string_view> resample_kernels() {
    std::vector<std::string_view> names;
    for (const auto& k : kKernels)
        if (k.runs_here()) names.push_back(k.name);
    return names;
}

std::string_view resample_kernel() {
    return chosen_kernel().load()->name;
}

Result<void> use_resample_kernel(std::string_view name) {
    if (name.empty()) {
        chosen_kernel().store(&widest_kernel());
        return {};
    }
    for (const auto& k : kKernels) {
        if (k.name != name) continue;
        if (!k.runs_here())
            return err(fmt::format("this processor cannot run the {} resampler kernel", name));
        chosen_kernel().store(&k);
        return {};
    }
    return err(fmt::format("no resampler kernel is named {}", name));
}

Result<std::vector<float>> resample_to_16k(std::vector<float> samples, std::uint32_t sample_rate) {
    if (samples.empty() || sample_rate == 0) return std::vector<float>{};
    if (sample_rate == kSpeechRate) return samples;
    auto converter =
        SincResampler::create(static_cast<double>(kSpeechRate) / static_cast<double>(sample_rate));
    if (!converter) return err("Resampling failed: " + converter.error());
    return converter->process(samples);
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
    const size_t n = samples.size();
    if (n == 0) return {};
    if (from_rate == to_rate || to_rate == 0) return std::vector<float>(samples.begin(), samples.end());
    const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    const auto length = static_cast<size_t>(static_cast<double>(n) / ratio);
    std::vector<float> out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const double p = static_cast<double>(i) * ratio;
        const auto k = static_cast<size_t>(p);
        if (k + 1 < n) {
            const auto f = static_cast<float>(p - static_cast<double>(k));
            const float a = samples[k], b = samples[k + 1];
            out.push_back(a + (b - a) * f);
        } else if (k == n - 1) {
            out.push_back(samples[n - 1]);
        }
    }
    return out;
}

}  // namespace tw::dictate
