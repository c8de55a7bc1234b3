#include "model_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <set>
#include <span>
#include <system_error>
#include <utility>

namespace tw::synth_model {
namespace {

static_assert(std::endian::native == std::endian::little, "the ggml file format is written little-endian");

constexpr std::uint32_t k_magic = 0x67676d6c;  // "ggml"
constexpr std::int32_t k_ftype_f16 = 1;
constexpr std::int32_t k_type_f32 = 0;
constexpr std::int32_t k_type_f16 = 1;
constexpr std::int32_t k_first_word_token = 256;  // after the 256 single-byte tokens

// The weights that script the decoder (see the header). The first decoder block's MLP unit for a transition
// reads its source direction with weight 1 and a bias of -3, so it is off (GELU of about -3) for every other
// token; its output, times 20, outweighs the token's own embedding (4) in the final layer norm.
constexpr float k_embedding = 4.0F;
constexpr float k_unit_gain = 1.0F;
constexpr float k_unit_bias = -3.0F;
constexpr float k_unit_out = 20.0F;

// IEEE binary16 from binary32, rounding to nearest even.
std::uint16_t to_f16(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
    const std::uint32_t raw_exponent = (bits >> 23) & 0xffU;
    std::uint32_t mantissa = bits & 0x7fffffU;
    if (raw_exponent == 0xffU)
        return static_cast<std::uint16_t>(sign | 0x7c00U | (mantissa != 0 ? 0x200U : 0U));
    const int exponent = static_cast<int>(raw_exponent) - 127 + 15;
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00U);
    if (exponent <= 0) {
        if (exponent < -10) return sign;
        mantissa |= 0x800000U;
        const auto shift = static_cast<std::uint32_t>(14 - exponent);
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1U << shift) - 1U);
        const std::uint32_t halfway = 1U << (shift - 1U);
        if (rest > halfway || (rest == halfway && (half & 1U) != 0)) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffU;
    if (rest > 0x1000U || (rest == 0x1000U && (half & 1U) != 0)) ++half;  // a carry rounds up the exponent
    return static_cast<std::uint16_t>(sign | half);
}

// xorshift64*: the same values on every run and machine.
class Random {
  public:
    // Uniform in [-scale, scale).
    float next(float scale) {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const std::uint64_t r = state_ * 0x2545F4914F6CDD1DULL;
        const float unit = static_cast<float>(r >> 40) / 16777216.0F;  // [0, 1)
        return (2.0F * unit - 1.0F) * scale;
    }

  private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Slaney-normalised triangular filters on the mel scale, 0 to 8 kHz, over the 201 bins of a 400-point FFT.
std::vector<float> mel_filters() {
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::array<double, k_n_mels + 2> edges{};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = hz(mel(8000.0) * static_cast<double>(i) / static_cast<double>(k_n_mels + 1));
    }
    std::vector<float> filters(static_cast<std::size_t>(k_n_mels) * k_n_fft_bins, 0.0F);
    for (int m = 0; m < k_n_mels; ++m) {
        const auto index = static_cast<std::size_t>(m);
        const double lower = edges[index], centre = edges[index + 1], upper = edges[index + 2];
        const double norm = 2.0 / (upper - lower);
        for (int bin = 0; bin < k_n_fft_bins; ++bin) {
            const double f = 8000.0 * bin / (k_n_fft_bins - 1);
            const double rise = (f - lower) / (centre - lower);
            const double fall = (upper - f) / (upper - centre);
            const double weight = std::max(0.0, std::min(rise, fall));
            filters[index * k_n_fft_bins + static_cast<std::size_t>(bin)] = static_cast<float>(weight * norm);
        }
    }
    return filters;
}

class TensorWriter {
  public:
    TensorWriter(std::ofstream& out, const Options& options) : out_(out), options_(options) {}

    void i32(std::int32_t value) { raw(&value, sizeof value); }

    void f32(const std::string& name, std::initializer_list<std::int32_t> shape,
             std::span<const float> data) {
        header(name, shape, k_type_f32);
        raw(data.data(), data.size_bytes());
    }

    void f16(const std::string& name, std::initializer_list<std::int32_t> shape,
             std::span<const float> data) {
        header(name, shape, k_type_f16);
        std::vector<std::uint16_t> halves(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) halves[i] = to_f16(data[i]);
        raw(halves.data(), halves.size() * sizeof(std::uint16_t));
    }

    // Layer-norm weights (ones) and biases (zeros) of width `n`.
    void norm(const std::string& prefix, std::int32_t n) {
        f32(prefix + ".weight", {n}, std::vector<float>(static_cast<std::size_t>(n), 1.0F));
        zeros(prefix + ".bias", n);
    }

    void zeros(const std::string& name, std::int32_t n) {
        f32(name, {n}, std::vector<float>(static_cast<std::size_t>(n), 0.0F));
    }

    // A [cols, rows] matrix (cols inputs, rows outputs) of pseudo-random values scaled for `cols` inputs.
    void random_matrix(const std::string& name, std::int32_t cols, std::int32_t rows) {
        f16(name, {cols, rows}, random_values(static_cast<std::size_t>(cols) * rows, cols));
    }

    void zero_matrix(const std::string& name, std::int32_t cols, std::int32_t rows) {
        f16(name, {cols, rows}, std::vector<float>(static_cast<std::size_t>(cols) * rows, 0.0F));
    }

    std::vector<float> random_values(std::size_t count, std::int32_t fan_in) {
        const float scale = 1.0F / std::sqrt(static_cast<float>(fan_in));
        std::vector<float> values(count);
        for (auto& v : values) v = random_.next(scale);
        return values;
    }

    bool failed() const { return !out_; }

  private:
    void header(const std::string& name, std::initializer_list<std::int32_t> shape, std::int32_t type) {
        std::vector<std::int32_t> dims(shape);
        if (options_.broken && dims.size() == 2 && name == "encoder.blocks.0.mlp.0.weight") std::swap(dims[0], dims[1]);
        i32(static_cast<std::int32_t>(dims.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(type);
        for (const std::int32_t d : dims) i32(d);
        raw(name.data(), name.size());
    }

    void raw(const void* data, std::size_t size) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::ofstream& out_;
    const Options& options_;
    Random random_;
};

std::string block(const char* part, int index, const char* rest) {
    return std::string(part) + ".blocks." + std::to_string(index) + "." + rest;
}

void write_encoder(TensorWriter& w, const Options& o) {
    const std::int32_t s = o.width;
    w.f32("encoder.positional_embedding", {s, k_n_audio_ctx},
          w.random_values(static_cast<std::size_t>(s) * k_n_audio_ctx, 100));
    w.f16("encoder.conv1.weight", {3, k_n_mels, s},
          w.random_values(static_cast<std::size_t>(3) * k_n_mels * s, 3 * k_n_mels));
    w.f32("encoder.conv1.bias", {1, s}, std::vector<float>(static_cast<std::size_t>(s), 0.0F));
    w.f16("encoder.conv2.weight", {3, s, s}, w.random_values(static_cast<std::size_t>(3) * s * s, 3 * s));
    w.f32("encoder.conv2.bias", {1, s}, std::vector<float>(static_cast<std::size_t>(s), 0.0F));
    w.norm("encoder.ln_post", s);
    for (int i = 0; i < o.audio_layers; ++i) {
        w.norm(block("encoder", i, "mlp_ln"), s);
        w.random_matrix(block("encoder", i, "mlp.0.weight"), s, 4 * s);
        w.zeros(block("encoder", i, "mlp.0.bias"), 4 * s);
        w.random_matrix(block("encoder", i, "mlp.2.weight"), 4 * s, s);
        w.zeros(block("encoder", i, "mlp.2.bias"), s);
        w.norm(block("encoder", i, "attn_ln"), s);
        w.random_matrix(block("encoder", i, "attn.query.weight"), s, s);
        w.zeros(block("encoder", i, "attn.query.bias"), s);
        w.random_matrix(block("encoder", i, "attn.key.weight"), s, s);
        w.random_matrix(block("encoder", i, "attn.value.weight"), s, s);
        w.zeros(block("encoder", i, "attn.value.bias"), s);
        w.random_matrix(block("encoder", i, "attn.out.weight"), s, s);
        w.zeros(block("encoder", i, "attn.out.bias"), s);
    }
}

void write_decoder(TensorWriter& w, const Options& o) {
    const std::int32_t s = o.width;
    const auto width = static_cast<std::size_t>(s);

    // The scripted tokens in decoding order; token chain[i] owns direction i.
    std::vector<std::int32_t> chain = {k_token_sot, k_token_first_timestamp};
    for (std::size_t i = 0; i < o.words.size(); ++i)
        chain.push_back(k_first_word_token + static_cast<std::int32_t>(i));
    chain.push_back(k_token_last_timestamp);
    chain.push_back(k_token_eot);

    w.f32("decoder.positional_embedding", {s, o.text_ctx},
          std::vector<float>(width * static_cast<std::size_t>(o.text_ctx), 0.0F));
    std::vector<float> embedding(width * k_n_vocab, 0.0F);
    for (std::size_t i = 0; i < chain.size(); ++i)
        embedding[static_cast<std::size_t>(chain[i]) * width + i] = k_embedding;
    w.f16("decoder.token_embedding.weight", {s, k_n_vocab}, embedding);
    w.norm("decoder.ln", s);

    for (int i = 0; i < o.text_layers; ++i) {
        w.norm(block("decoder", i, "mlp_ln"), s);
        if (i == 0) {
            // Unit u (one per transition) reads direction u and writes direction u + 1.
            std::vector<float> in(width * 4 * width, 0.0F), out(4 * width * width, 0.0F);
            for (std::size_t u = 0; u + 1 < chain.size(); ++u) {
                in[u * width + u] = k_unit_gain;
                out[(u + 1) * 4 * width + u] = k_unit_out;
            }
            w.f16(block("decoder", i, "mlp.0.weight"), {s, 4 * s}, in);
            w.f32(block("decoder", i, "mlp.0.bias"), {4 * s}, std::vector<float>(4 * width, k_unit_bias));
            w.f16(block("decoder", i, "mlp.2.weight"), {4 * s, s}, out);
        } else {
            w.random_matrix(block("decoder", i, "mlp.0.weight"), s, 4 * s);
            w.zeros(block("decoder", i, "mlp.0.bias"), 4 * s);
            w.zero_matrix(block("decoder", i, "mlp.2.weight"), 4 * s, s);
        }
        w.zeros(block("decoder", i, "mlp.2.bias"), s);
        for (const char* attn : {"attn", "cross_attn"}) {
            const std::string name = attn;
            w.norm(block("decoder", i, (name + "_ln").c_str()), s);
            w.random_matrix(block("decoder", i, (name + ".query.weight").c_str()), s, s);
            w.zeros(block("decoder", i, (name + ".query.bias").c_str()), s);
            w.random_matrix(block("decoder", i, (name + ".key.weight").c_str()), s, s);
            w.random_matrix(block("decoder", i, (name + ".value.weight").c_str()), s, s);
            w.zeros(block("decoder", i, (name + ".value.bias").c_str()), s);
            w.zero_matrix(block("decoder", i, (name + ".out.weight").c_str()), s, s);
            w.zeros(block("decoder", i, (name + ".out.bias").c_str()), s);
        }
    }
}

}  // namespace

std::string check(const Options& o) {
    if (o.width <= 0 || o.heads <= 0 || o.width % o.heads != 0)
        return "the width must be a positive multiple of the heads";
    if (o.audio_layers <= 0 || o.text_layers <= 0) return "the layer counts must be positive";
    // The library takes a two-layer decoder for a distilled model and switches timestamps off, which the
    // script relies on.
    if (o.text_layers == 2) return "two decoder layers are not supported";
    if (o.words.empty()) return "the text needs at least one word";
    std::set<std::string> seen;
    for (const auto& word : o.words) {
        if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos)
            return "a word is empty or holds white space";
        if (!seen.insert(word).second) return "the word \"" + word + "\" appears twice";
    }
    const auto chain = static_cast<std::int32_t>(o.words.size()) + 4;
    if (chain > o.width)
        return "a width of " + std::to_string(o.width) + " scripts at most " + std::to_string(o.width - 4) +
               " words";
    // One segment holds at most text_ctx / 2 - 4 tokens.
    if (o.text_ctx / 2 - 4 < chain) return "the text context is too short for the words";
    if (k_first_word_token + static_cast<std::int32_t>(o.words.size()) > k_token_eot) return "too many words";
    return {};
}

Result<void> write_model(const Options& o, const std::filesystem::path& path) {
    if (auto reason = check(o); !reason.empty()) return err(reason);
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return err("cannot create " + partial.string());
        TensorWriter w(out, o);

        w.i32(static_cast<std::int32_t>(k_magic));
        for (const std::int32_t v : {k_n_vocab, k_n_audio_ctx, o.width, o.heads, o.audio_layers, o.text_ctx,
                                     o.width, o.heads, o.text_layers, k_n_mels, k_ftype_f16}) {
            w.i32(v);
        }

        const std::vector<float> filters = mel_filters();
        w.i32(k_n_mels);
        w.i32(k_n_fft_bins);
        out.write(reinterpret_cast<const char*>(filters.data()),
                  static_cast<std::streamsize>(filters.size() * sizeof(float)));

        // Every single byte (so that any prompt tokenizes, one byte at a time where nothing longer matches),
        // then the words. The library names the remaining ids up to the vocabulary size itself.
        w.i32(k_first_word_token + static_cast<std::int32_t>(o.words.size()));
        for (int byte = 0; byte < k_first_word_token; ++byte) {
            w.i32(1);
            const char c = static_cast<char>(byte);
            out.write(&c, 1);
        }
        for (const auto& word : o.words) {
            const std::string token = " " + word;
            w.i32(static_cast<std::int32_t>(token.size()));
            out.write(token.data(), static_cast<std::streamsize>(token.size()));
        }

        write_encoder(w, o);
        write_decoder(w, o);
        if (!out.flush() || w.failed()) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return err("cannot write " + partial.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) return err("cannot write " + path.string() + ": " + ec.message());
    return {};
}

}  // namespace tw::synth_model
