// A small synthetic speech model in whisper.cpp's ggml file format, for tests and benchmarks.
//
// The model has the English-only vocabulary layout (51864 tokens) and every tensor the library's loader
// expects, with the shapes it expects. Its weights are arranged so that greedy decoding always writes the
// scripted words, whatever the audio and whatever the initial prompt:
// - every attention and cross-attention output projection of the decoder is zero, and so is the second MLP
//   matrix of every decoder block after the first, so those blocks pass their input through;
// - the first decoder block's MLP maps the direction of each scripted token to the direction of the token
//   that follows it: start of transcript -> first timestamp -> the words in order -> the 30.00 s timestamp ->
//   end of text;
// - the token embedding (which is also the output projection) of each scripted token is a one-hot in its own
//   direction; every other token's embedding, and the decoder's positional embedding, is zero.
// The closing timestamp covers any audio of up to 30 s, so one recognition yields one segment: the words,
// each after a space (" hello world"). Everything else (encoder, attention projections) holds small
// deterministic pseudo-random values, so the arithmetic costs what a trained model of that size costs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::synth_model {

inline constexpr std::int32_t k_n_vocab = 51864;
inline constexpr std::int32_t k_token_eot = 50256;
inline constexpr std::int32_t k_token_sot = 50257;
inline constexpr std::int32_t k_token_no_timestamps = 50362;
inline constexpr std::int32_t k_token_first_timestamp = 50363;
inline constexpr std::int32_t k_token_last_timestamp = k_n_vocab - 1;  // 30.00 s
inline constexpr std::int32_t k_n_audio_ctx = 1500;
inline constexpr std::int32_t k_n_mels = 80;
inline constexpr std::int32_t k_n_fft_bins = 201;

struct Options {
    std::int32_t width = 64;  // audio and text state
    std::int32_t heads = 1;   // audio and text heads; divides the width
    std::int32_t audio_layers = 1;
    std::int32_t text_layers = 1;
    std::int32_t text_ctx = 448;
    std::vector<std::string> words = {"hello", "world"};  // distinct, without white space
    // Writes one tensor (the first encoder block's first MLP matrix) with its two dimensions swapped: same
    // size, wrong shape, which the loader refuses.
    bool broken = false;
};

// The reason `options` cannot make a model that decodes to its words, or an empty text when it can.
std::string check(const Options& options);

// Writes the model file (through a temporary file beside it, renamed at the end).
Result<void> write_model(const Options& options, const std::filesystem::path& path);

}  // namespace tw::synth_model
